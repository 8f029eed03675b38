// The decompile command: load the file, run the reading pass, print the
// header, the records in chunks and the footer, and write the table file.
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/system.hpp"
#include "decompiler/decompiler.hpp"
#include "decompiler/state.hpp"

namespace qb {

namespace decompiler {

std::string table_file_text(const DecompileState& st) {
  std::string out;
  for (const QB_NAME& name : st.name_table) append_addx_line(out, name.checksum, name.text);
  return out;
}

}  // namespace decompiler

int decompile_bytes(const Bytes& data, const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                    std::string& table_text) {
  table_text.clear();
  // Offsets are 32-bit in this format; a larger file cannot be addressed.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return 2;
  try {
    decompiler::DecompileState st;
    st.source_text = data.data();
    st.source_size = static_cast<std::uint32_t>(data.size());
    st.thug1_mode = thug1_mode;
    st.debug_mode = debug_mode;
    st.marks.start(st.source_size);

    decompiler::collect_pass(st, con);

    con.write("#/ QB Script version 2\n%include \"");
    con.write(file_name);
    con.write("_table.qbi\"   #/ Table file\n");
    decompiler::restart_reading(st);
    decompiler::PrintState ps;
    constexpr std::size_t chunk = 4096;
    st.instructions.reserve(chunk + 1);  // a token adds at most two records
    for (bool more = true; more;) {
      more = decompiler::read_instructions(st, con, chunk);
      decompiler::print_instructions(st, ps, con);
      st.instructions.clear();
    }
    con.write("\n\n#/ END\n");
    // A file that could not be read to its end is no QB file to trust (often
    // not one at all): the run fails, and a table file made from it would
    // replace a good one.
    if (st.reading_failed) return 1;
    table_text = decompiler::table_file_text(st);
    return 0;
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    table_text.clear();
    return 2;
  }
}

int decompile_file(const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                   const std::string& text_file) {
  Bytes data;
  try {
    data = load_input(con, file_name);
  } catch (const FatalError& e) {
    return e.status;
  }
  std::string table_text;
  if (text_file.empty()) {
    const int status = decompile_bytes(data, file_name, thug1_mode, debug_mode, con, table_text);
    if (status != 0) return status;
    // The script text is out before the table file is touched; when it could
    // not be written the run has failed and an old table file stays as it was.
    con.flush();
    if (con.failed()) return 2;
  } else {
    // The text is held until the run is known to have succeeded: a failed run
    // shows what it would have printed, and an old text file stays as it was.
    Console text;
    const int status = decompile_bytes(data, file_name, thug1_mode, debug_mode, text, table_text);
    if (status != 0) {
      // In pieces: a sink's buffer would otherwise grow to the whole text.
      for (std::string_view rest = text.view(); !rest.empty();) {
        const std::string_view piece = rest.substr(0, std::size_t{1} << 16);
        con.write(piece);
        rest.remove_prefix(piece.size());
      }
      return status;
    }
    if (!write_file_atomic(text_file, text.view().data(), text.view().size())) {
      con.print("Couldn't create file '%s'!\n", text_file.c_str());
      return 2;
    }
  }
  const std::string table_name = file_name + "_table.qbi";
  if (!write_file_atomic(table_name, table_text.data(), table_text.size())) {
    con.print("Couldn't create table file '%s'!\n", table_name.c_str());
    return 2;
  }
  return 0;
}

}  // namespace qb
