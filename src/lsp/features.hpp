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
  enum class Kind { name, keyword, form };
  Kind kind = Kind::name;
};

struct Symbol {
  enum class Kind { function, name };
  std::string name;
  Range range;
  Range selection;
  Kind kind = Kind::function;
};

// A symbol of some file of the workspace.
struct WorkspaceSymbol {
  std::string name;
  Symbol::Kind kind = Symbol::Kind::function;
  Location location;
};

// A fold from one line to another (lines from 0).
struct Fold {
  long long start = 0;
  long long end = 0;
};

struct InlayHint {
  Position position;
  std::string label;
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
// The functions the document defines, then the names its own "#addx" lines declare.
std::vector<Symbol> document_symbols(const Document& doc);
// Every symbol of the document's own text, with its URI, for a workspace-wide search.
std::vector<WorkspaceSymbol> workspace_symbols(const Document& doc);
// The same of a file on disk that no editor has open: compiled with an index, its includes not read.
std::vector<WorkspaceSymbol> file_symbols(const std::string& path, std::string text, bool thug1_mode);

// The kinds of semantic tokens, in the order the legend gives them.
const std::vector<std::string>& semantic_token_types();
// The document's tokens in the protocol's relative encoding: five numbers each
// (line step, start column step, length, type, no modifiers).
std::vector<long long> semantic_tokens(const Document& doc);
// Blocks, functions and runs of lines that open and close in the document's own text.
std::vector<Fold> folding_ranges(const Document& doc);
// The game's checksum after every name written as a word, and the line a jump lands on, within `range`.
std::vector<InlayHint> inlay_hints(const Document& doc, const Range& range);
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
