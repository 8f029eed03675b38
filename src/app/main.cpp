#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend.hpp"
#include "common/system.hpp"

int main(int argc, char** argv) {
  qb::prepare_process();
  // The arguments as UTF-8 (on Windows from the wide command line).
  const std::vector<std::string> args = qb::process_arguments(argc, argv);
  std::vector<const char*> arg_pointers;
  for (const std::string& a : args) arg_pointers.push_back(a.c_str());
  arg_pointers.push_back(nullptr);

  qb::Console con(stdout);
  int status = qb::run_command_line(static_cast<int>(args.size()), arg_pointers.data(), con);
  con.flush();
  if (con.failed()) {
    // Standard output is what broke, so this one message goes to standard
    // error. A run whose output was lost never reports success.
    std::fprintf(stderr, "Couldn't write to standard output: %s\n", std::strerror(con.error()));
    if (status == 0) status = 2;
  }
  return status;
}
