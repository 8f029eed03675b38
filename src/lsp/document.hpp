// What the language server knows of the documents an editor has open: each
// document's text, the compile's index of it, and the findings shown for it.
// Plain values: the protocol layer turns them into messages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/system.hpp"
#include "compiler/compiler.hpp"
#include "lsp/text.hpp"
#include "qb/dictionary.hpp"

namespace qb::lsp {

// One edit of a quick fix.
struct Fix {
  std::string title;
  std::string uri;
  Range range;
  std::string new_text;
};

// Another place a diagnostic points at, and what stands there.
struct RelatedPlace {
  std::string uri;
  Range range;
  std::string message;
};

// A diagnostic and the fixes that answer it.
struct Finding {
  Range range;
  int severity = 1;  // 1 error, 2 warning, 3 information
  std::string code;
  std::string message;
  std::vector<Fix> fixes;
  std::vector<RelatedPlace> related;
};

// A name the document can see: declared in it or in a text it includes.
struct VisibleName {
  std::string name;
  std::uint32_t checksum = 0;
  std::string uri;                 // where it is declared
  std::string where;               // that place for people: "file line n"
  Range range;                     // of its "#addx" line in that text
  std::size_t include = no_index;  // the document's include that brought it (CompileIndex::includes)
  std::string origin;              // "seen in ...", "found by search" or "typed by hand"
};

// A names file ("qbtool-names.txt") as read.
struct NamesFile {
  std::string path;
  NameDictionary names;
};

struct Document {
  std::string uri;
  std::string path;                    // "" when the URI is not a file
  std::string text;                    // the bytes the file has (or would have) on disk
  Encoding encoding = Encoding::utf8;  // how the editor reads them
  LineIndex lines;
  CompileIndex index;                       // the compile of `text`
  std::vector<Encoding> encodings;          // how the editor reads each text of the index
  std::vector<VisibleName> names;           // in declaration order
  std::vector<std::string> included_paths;  // every text read through its includes
  std::vector<Finding> findings;
  std::shared_ptr<const NamesFile> names_file;  // the one nearest the document, or none
  bool stale = false;                           // changed since it was last analysed
  bool published = false;                       // diagnostics were sent for it ...
  std::size_t published_hash = 0;               // ... and these were their bytes
};

// A name's use or declaration somewhere: what references and rename work on.
struct NamePlace {
  std::string uri;
  std::uint32_t checksum = 0;
  Range range;  // the use from "$" to "$", or the whole "#addx" line
  Range word;   // the name, the bracket's digits, the quoted text; for a declaration its name
  NameForm form = NameForm::word;
  bool declaration = false;
  bool game = false;  // a declaration the game's tables gave (a "-d" table file or "#/ seen in")
  std::string name;   // as written (empty for the bracket form)
};

// The names of a file of the workspace that no open document reads, as last read from the disk.
struct DiskNames {
  FileStamp stamp;
  std::vector<NamePlace> places;
};

// The open documents and what decides how they compile.
struct Workspace {
  bool thug1_mode = false;
  std::string root;                           // includes are looked up from it first
  std::vector<Encoding> read_as;              // how the editor reads files, as it said (empty: the one reading)
  std::map<std::string, Document> documents;  // by URI
  std::map<std::string, std::shared_ptr<const NamesFile>> names_files;  // by path, read once
  std::vector<std::string> log;                                         // lines for the editor's log, not yet sent
  std::map<std::string, DiskNames> disk_names;  // by normal path, for references and rename
  // Where includes come from where there is no disk (the page): unset, they
  // are read as -c reads them, the open documents served from the editor.
  SourceReader read_include;
};

}  // namespace qb::lsp
