#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend.hpp"
#include "app/help.hpp"
#include "common/system.hpp"
#include "lsp/server.hpp"

int main(int argc, char** argv) {
  qb::prepare_process();
  // The arguments as UTF-8 (on Windows from the wide command line).
  const std::vector<std::string> args = qb::process_arguments(argc, argv);
  std::vector<const char*> arg_pointers;
  for (const std::string& a : args) arg_pointers.push_back(a.c_str());
  arg_pointers.push_back(nullptr);

  qb::Console con(stdout);
  // Started from Explorer (a double-click, a drop), the window would close
  // before its messages could be read: show them until Enter. Never for the
  // language server, never with a redirected stream.
  const bool language_server = args.size() >= 2 && args[1] == "--lsp";
  const bool keep_window = qb::owns_console() && !language_server;
  int status = 0;
  if (language_server) {
    // It talks on standard input and output until the editor ends it.
    status = qb::lsp::run_server(stdin, stdout);
  } else if (keep_window && args.size() == 1) {
    con.write(qb::help_text);  // a bare double-click: what the program is for
  } else {
    status = qb::run_command_line(static_cast<int>(args.size()), arg_pointers.data(), con);
  }
  con.flush();
  if (con.failed()) {
    // Standard output is what broke, so this one message goes to standard
    // error. A run whose output was lost never reports success.
    std::fprintf(stderr, "Couldn't write to standard output: %s\n", std::strerror(con.error()));
    if (status == 0) status = 2;
  }
  if (keep_window) qb::wait_for_enter();
  return status;
}
