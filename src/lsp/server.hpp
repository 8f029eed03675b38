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

#include "common/system.hpp"
#include "lsp/document.hpp"
#include "lsp/features.hpp"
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
  // The files the open documents read from the disk (their included texts and
  // names files), by normal path, as they stood when last looked at.
  std::map<std::string, FileStamp> watched;
  // The editor tells of changes to the files it was asked to watch (`registered`);
  // without it the server looks at them itself.
  bool client_watches = false;
  std::set<std::string> registered;
  long long next_request = 0;        // the id of the server's next request to the editor
  double last_analysis_seconds = 0;  // how long the slowest analysis of the last round took
  // The symbols of the files below the workspace's root, by path, as they stood when last read.
  struct FileSymbols {
    FileStamp stamp;
    std::vector<WorkspaceSymbol> symbols;
  };
  std::map<std::string, FileSymbols> file_symbols;
};

// Handles one frame from the editor and analyses what it changed; answers and
// notifications go to the outbox.
void handle_frame(Server& server, const Frame& frame);
void handle_message(Server& server, std::string_view json);

// The same, with changed documents only marked stale: a batch of changes is
// received first, then analysed once by `settle`.
void receive_frame(Server& server, const Frame& frame);
// The same, taking the frame's body rather than a copy of it.
void receive_frame(Server& server, Frame&& frame);
// Analyses every stale document and publishes diagnostics that differ from
// those last sent; true when it analysed anything.
bool settle(Server& server);
// Looks at every watched file on the disk and marks the documents that read a
// changed one stale; true when any changed.
bool check_files(Server& server);

// Reads frames from `in` and writes answers to `out` until "exit" or the end
// of the input; returns the exit status.
int run_server(std::FILE* in, std::FILE* out);

}  // namespace qb::lsp
