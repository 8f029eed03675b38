#include <cstdio>
#include <cstring>

#include "app/frontend.hpp"

int main(int argc, char** argv) {
  qb::Console con(stdout);
  int status = qb::run_command_line(argc, argv, con);
  con.flush();
  if (con.failed()) {
    // Standard output is what broke, so this one message goes to standard
    // error. A run whose output was lost never reports success.
    std::fprintf(stderr, "Couldn't write to standard output: %s\n", std::strerror(con.error()));
    if (status == 0) status = 2;
  }
  return status;
}
