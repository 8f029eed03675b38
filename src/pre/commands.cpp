#include "pre/commands.hpp"

namespace qb {

int pre_command(int, const char* const*, Console& con) {
  con.write("Archives are not available yet\n");
  return 1;
}

}  // namespace qb
