// What the server knows of one document: the compile's verdict, the scanner's
// items, the names it can see and the warnings with their fixes.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiler.hpp"
#include "lsp/server.hpp"

namespace qb::lsp {

// Reads an included text the way the command line does (the workspace folder
// first, then the including text's folder), serving texts open in the editor
// from the editor.
SourceFile read_for_editor(const Server& server, const std::string& name, const std::string& including_path);

// Compiles and scans the document's current text and fills in its names and findings.
void analyse(const Server& server, Document& doc);

// The "#addx" line that declares `name` with the game's checksum, as the edit
// that puts it into the document's first included table file (or at its top).
Fix declare_fix(const Server& server, const Document& doc, const std::string& name);

// The first name the document can see by that name, or nullptr.
const VisibleName* find_name(const Document& doc, std::string_view name);

}  // namespace qb::lsp
