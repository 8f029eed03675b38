// The language server: documents the editor has open, what the compiler and
// the scanner make of them, and the answers to the editor's requests. Messages
// in and out are JSON texts; framing them is the caller's business.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/frames.hpp"
#include "lsp/scan.hpp"
#include "lsp/text.hpp"

namespace qb::lsp {

// One edit of a quick fix.
struct Fix {
  std::string title;
  std::string uri;
  Range range;
  std::string new_text;
};

// A diagnostic and the fixes that answer it.
struct Finding {
  Range range;
  int severity = 1;  // 1 error, 2 warning, 3 information
  std::string code;
  std::string message;
  std::vector<Fix> fixes;
};

// A name the document can see: declared in it or in a text it includes.
struct VisibleName {
  std::string name;
  std::uint32_t checksum = 0;
  std::string uri;         // where it is declared
  std::string where;       // that place for people: "file line n"
  Range range;             // of its "#addx" line in that text
  long long include = -1;  // the document's include that brought it, -1 for its own
};

struct Document {
  std::string uri;
  std::string path;  // "" when the URI is not a file
  std::string text;
  LineIndex lines;
  Scan scan;
  std::vector<VisibleName> names;           // in declaration order
  std::vector<std::string> included_paths;  // every text read through its includes
  std::vector<Finding> findings;
};

struct Server {
  bool initialized = false;
  bool shut_down = false;
  bool exited = false;
  int exit_code = 0;
  bool thug1_mode = false;
  std::string root;                           // the workspace folder: includes are looked up from it first
  std::map<std::string, Document> documents;  // by URI
  std::vector<std::string> outbox;            // JSON texts to send, in order
};

// Handles one frame from the editor; answers and notifications go to the outbox.
void handle_frame(Server& server, const Frame& frame);
void handle_message(Server& server, std::string_view json);

// Reads frames from `in` and writes answers to `out` until "exit" or the end
// of the input; returns the exit status.
int run_server(std::FILE* in, std::FILE* out);

}  // namespace qb::lsp
