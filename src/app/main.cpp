#include <cstdio>

#include "app/frontend.hpp"

int main(int argc, char** argv) {
  qb::Console con(stdout);
  const int status = qb::run_command_line(argc, argv, con);
  con.flush();
  return status;
}
