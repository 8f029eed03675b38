#include "decompiler/decompiler.hpp"

namespace qb {

int decompile_file(const std::string&, bool, bool, Console& con) {
  con.write("Decompiling is not available yet\n");
  return 1;
}

}  // namespace qb
