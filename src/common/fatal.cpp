/*
 * Formats the message once and writes it before the throw moves the string into FatalError.
 */
#include "common/fatal.hpp"

#include <cstdarg>
#include <utility>

namespace qb {

void fail(Console& con, int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = format_list(format, args);
  va_end(args);
  con.write(message);
  throw FatalError{status, std::move(message)};
}

}  // namespace qb
