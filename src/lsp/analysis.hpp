// What the server makes of one document: the compile with an index, read
// through a reader that serves the editor's open documents, and the findings
// and names built from that index.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiler.hpp"
#include "lsp/document.hpp"

namespace qb::lsp {

// Reads an included text the way the command line does (the workspace folder
// first, then the including text's folder), serving texts open in the editor
// from the editor.
SourceFile read_for_editor(const Workspace& workspace, const std::string& name, const std::string& including_path);

// The compile of the document's text, exactly as -c would run it, into its
// index (nothing else of the document is touched).
CompileOutput compile_document(const Workspace& workspace, Document& doc);

// Compiles the document's current text and fills in its index, names and
// findings. The names file nearest the document (its folder or one above,
// else the workspace's root) is read the first time one needs it.
void analyse(Workspace& workspace, Document& doc);

// The "#addx" line that declares `name` with the game's checksum, as the edit
// that puts it into the document's first included table file (or at its top).
Fix declare_fix(const Document& doc, const std::string& name);

// The first name the document can see by that name, or nullptr.
const VisibleName* find_name(const Document& doc, std::string_view name);

// A text of the document's compile (0: the document's own) and where a place in it stands.
std::string_view text_of(const Document& doc, std::size_t text);
// The name a use stands for, as written (the bracket form's eight digits).
std::string_view name_word(const Document& doc, const NameUse& use);
std::string uri_of(const Document& doc, std::size_t text);
Range range_in(const Document& doc, const TextSpan& span);

}  // namespace qb::lsp
