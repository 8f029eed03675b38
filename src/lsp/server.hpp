// The language server's protocol: JSON-RPC messages in and out, the
// documents kept in step with the editor, and the features' plain answers
// written as messages. Framing them is the caller's business.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/document.hpp"
#include "lsp/frames.hpp"

namespace qb::lsp {

// The protocol's side of a session: its state and the messages to send. What
// the documents hold and mean is the workspace's.
struct Server {
  bool initialized = false;
  bool shut_down = false;
  bool exited = false;
  int exit_code = 0;
  Workspace workspace;
  std::vector<std::string> outbox;  // JSON texts to send, in order
  // Documents whose text the server lost, by URI, with why: a message that
  // opened or changed one was refused. Not open until the editor opens them again.
  std::map<std::string, std::string> lost;
  std::set<std::string> told;  // the kinds of failure the user has been shown already
};

// Handles one frame from the editor; answers and notifications go to the outbox.
void handle_frame(Server& server, const Frame& frame);
void handle_message(Server& server, std::string_view json);

// Reads frames from `in` and writes answers to `out` until "exit" or the end
// of the input; returns the exit status.
int run_server(std::FILE* in, std::FILE* out);

}  // namespace qb::lsp
