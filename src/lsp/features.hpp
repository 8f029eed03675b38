// The editor's requests over an analysed document, answered as plain values
// from the compile's index; the protocol layer writes them as messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lsp/document.hpp"

namespace qb::lsp {

struct Hover {
  std::string markdown;
  Range range;
};

struct Location {
  std::string uri;
  Range range;
};

struct CompletionItem {
  std::string label;
  std::string detail;
  std::string documentation;
  std::string insert_text;  // empty: the label
};

struct Symbol {
  std::string name;
  Range range;
  Range selection;
};

// A quick fix and the finding it answers (nullptr: a name the compile did not reach).
struct Action {
  Fix fix;
  const Finding* finding = nullptr;
};

// What stands at byte `offset` of the document's text.
std::optional<Hover> hover(const Document& doc, std::size_t offset);
std::optional<Location> definition(const Document& doc, std::size_t offset);
// The names the document can see, when `offset` follows a "$" (and part of a
// word); inside '$"' the names of its names file, closed with '"$'.
std::vector<CompletionItem> completion(const Document& doc, std::size_t offset);
// The functions the document defines.
std::vector<Symbol> document_symbols(const Document& doc);
// The fixes for the findings on the lines of `range`, and a declaration for
// every name there that the document cannot see.
std::vector<Action> code_actions(const Document& doc, const Range& range);

// ---- Names across the workspace: references, highlights, rename ----

struct Highlight {
  Range range;
  bool write = false;  // a declaration
};

// Where a rename may start: the name's range and its text, or why not.
struct RenameStart {
  bool ok = false;
  Range range;
  std::string placeholder;
  std::string refusal;
};

// The edits of a rename, or why there are none.
struct RenameEdits {
  std::vector<Fix> edits;
  std::string refusal;
};

// Every use (and with `declarations` every "#addx" line) of the checksum of
// the name at `offset`, in the open documents, the texts they include and
// the script and table files under the workspace's root. Files read from the
// disk are kept in the workspace, read again when they change.
std::vector<Location> references(Workspace& workspace, const Document& doc, std::size_t offset, bool declarations);
// The uses of the name at `offset` in the document itself.
std::vector<Highlight> highlights(const Document& doc, std::size_t offset);
RenameStart prepare_rename(Workspace& workspace, const Document& doc, std::size_t offset);
RenameEdits rename(Workspace& workspace, const Document& doc, std::size_t offset, const std::string& new_name);

// The document formatted: one edit of the whole text (none when it is
// formatted already), or why it is left alone.
struct Formatting {
  std::optional<Fix> edit;
  std::string refusal;
};
Formatting format_document(const Workspace& workspace, const Document& doc);

}  // namespace qb::lsp
