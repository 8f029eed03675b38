/*
 * Loads one script text, has format_source lay it out in memory, and only when that succeeds sends
 * the result to the console or to a file, so a text that cannot be formatted leaves the output
 * file as it was.
 */
#include "app/format_command.hpp"

#include <new>
#include <string_view>

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/system.hpp"
#include "format/format.hpp"

namespace qb {

int format_file(const std::string& file, bool thug1_mode, Console& con, const std::string& out_file) {
  FormatOutput result;
  try {
    const Bytes text = load_input(con, file);
    FormatRequest request;
    request.text = std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
    request.name = file;
    request.path = file;
    request.thug1_mode = thug1_mode;
    // `result` is declared outside the try because it is read after `text` and `request` are gone.
    result = format_source(request);
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (result.status != 0) {
    con.write(result.message);
    return result.status;
  }
  if (out_file.empty()) {
    con.write(result.text);
    return 0;
  }
  // A failed read, as when the file does not exist yet, counts as different and goes on to the
  // write.
  Bytes old;
  if (read_whole_file(out_file, old) == ReadStatus::ok &&
      std::string_view(reinterpret_cast<const char*>(old.data()), old.size()) == result.text)
    return 0;
  if (!write_file_atomic(out_file, result.text.data(), result.text.size())) {
    con.print("Couldn't create file '%s'!\n", out_file.c_str());
    return 2;
  }
  return 0;
}

}  // namespace qb
