#include "common/input.hpp"

#include "common/system.hpp"

namespace qb {

int load_input(Console& con, const std::string& name, Bytes& data, int no_memory_status) {
  switch (read_whole_file(name, data)) {
    case ReadStatus::ok:
      return 0;
    case ReadStatus::cannot_open:
      con.write("Couldn't open file!");
      return 1;
    case ReadStatus::no_memory:
      return no_memory_status;
  }
  return 1;
}

}  // namespace qb
