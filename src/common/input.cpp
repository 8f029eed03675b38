/*
 * Turns the outcome of read_whole_file into either the loaded bytes or a thrown FatalError.
 */
#include "common/input.hpp"

#include "common/fatal.hpp"
#include "common/system.hpp"

namespace qb {

Bytes load_input(Console& con, const std::string& name, int no_memory_status, bool name_missing) {
  Bytes data;
  switch (read_whole_file(name, data)) {
    case ReadStatus::ok:
      break;
    case ReadStatus::cannot_open:
      if (name_missing) fail(con, 1, "Couldn't open file '%s'!\n", name.c_str());
      // fail() does not return, so control cannot run on into the next case.
      fail(con, 1, "Couldn't open file!");
    case ReadStatus::no_memory:
      fail_silently(no_memory_status);
  }
  return data;
}

}  // namespace qb
