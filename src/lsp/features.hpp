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

}  // namespace qb::lsp
