#include "compiler/compiler.hpp"

namespace qb {

int compile_file(const std::string&, bool, Console& con) {
  con.write("Compiling is not available yet\n");
  return 1;
}

}  // namespace qb
