// The decompile command: load the file, run the reading pass, print the
// header, the records in chunks and the footer, and write the table file.
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/paths.hpp"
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

namespace {

// The header's word on a table file that is kept: the text includes it all the same.
constexpr std::string_view kept_table_note =
    "#/ Table file kept as it was: it differs from this file's names (move it away for a new one)\n";

// The failed run's held text, in pieces: a sink's buffer would otherwise grow
// to the whole text.
void show_failed_text(std::string_view rest, Console& con) {
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, std::size_t{1} << 16);
    con.write(piece);
    rest.remove_prefix(piece.size());
  }
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The bytes of the file at `name`, when there is one to read.
std::optional<std::string> file_text(const std::string& name) {
  Bytes bytes;
  if (read_whole_file(name, bytes) != ReadStatus::ok) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// The same bytes are there already: leaving them is not overwriting.
bool same_bytes(const std::optional<std::string>& old, std::string_view text) {
  return old && *old == text;
}

}  // namespace

DecompileResult decompile(const Bytes& data, const DecompileRequest& request, Console& con) {
  DecompileResult result;
  // Offsets are 32-bit in this format; a larger file cannot be addressed.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
    result.status = 2;
    return result;
  }
  try {
    decompiler::DecompileState st;
    st.source_text = data.data();
    st.source_size = static_cast<std::uint32_t>(data.size());
    st.thug1_mode = request.thug1_mode;
    st.debug_mode = request.debug_mode;
    if (request.dictionary != nullptr && !request.dictionary->empty()) st.dictionary = request.dictionary;
    st.marks.start(st.source_size);

    decompiler::collect_pass(st, con);
    // The names are all known now, before the header is out.
    std::string table = decompiler::table_file_text(st);
    const bool keep_table = !st.reading_failed && request.existing_table && *request.existing_table != table;

    con.write("#/ QB Script version 2\n%include \"");
    con.write(request.table_name);
    con.write("\"   #/ Table file\n");
    if (keep_table) con.write(kept_table_note);
    decompiler::restart_reading(st);
    decompiler::PrintState ps;
    constexpr std::size_t chunk = 4096;
    st.instructions.reserve(chunk + 1);  // a token adds at most two records
    for (bool more = true; more;) {
      more = decompiler::read_instructions(st, con, chunk);
      // The reading stops at its last record: the message of a failed run.
      if (!more && st.reading_failed && !st.instructions.empty()) {
        Console stop;
        decompiler::put_stop_text(st.instructions.back(), stop);
        result.stop = stop.text();
      }
      decompiler::print_instructions(st, ps, con);
      st.instructions.clear();
    }
    decompiler::put_note(ps, con);
    con.write("\n\n#/ END\n");
    // A file that could not be read to its end is no QB file to trust (often
    // not one at all): the run fails, and a table file made from it would
    // replace a good one.
    if (st.reading_failed) {
      result.status = 1;
      return result;
    }
    result.table_text = std::move(table);
    result.table_kept = keep_table;
    result.pooled_names = ps.pooled_names;
    return result;
  } catch (const FatalError& e) {
    result.status = e.status;
    result.stop = without_line_end(e.message);
  } catch (const std::bad_alloc&) {
    result.status = 2;
  }
  result.table_text.clear();
  return result;
}

int decompile_bytes(const Bytes& data, const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                    std::string& table_text) {
  table_text.clear();
  DecompileResult r = decompile(data, DecompileRequest{file_name + "_table.qbi", thug1_mode, debug_mode, {}}, con);
  table_text = std::move(r.table_text);
  return r.status;
}

namespace {

// Writes the table file unless it is kept or holds these bytes already.
bool write_table(const std::string& name, const DecompileResult& r, const std::optional<std::string>& old) {
  if (r.table_kept || same_bytes(old, r.table_text)) return true;
  return write_file_atomic(name, r.table_text.data(), r.table_text.size());
}

}  // namespace

DecompileFileOutcome decompile_to_file(const std::string& file_name, const std::string& text_file, bool thug1_mode,
                                       bool debug_mode, bool keep_text, Console& con,
                                       const NameDictionary* dictionary) {
  DecompileFileOutcome out;
  Bytes data;
  try {
    data = load_input(con, file_name);
  } catch (const FatalError& e) {
    out.status = e.status;
    out.message = without_line_end(e.message);
    return out;
  }
  const std::string table_name = file_name + "_table.qbi";
  const std::optional<std::string> old_table = file_text(table_name);
  // The text is compiled from where it lies: its include line names the table
  // file from there.
  DecompileRequest request{path_from_folder(folder_of(text_file), table_name), thug1_mode, debug_mode, {}, dictionary};
  if (old_table) request.existing_table = *old_table;
  // The text is held until the run is known to have succeeded: a failed run
  // shows what it would have written, and an old text file stays as it was.
  Console text;
  const DecompileResult r = decompile(data, request, text);
  if (r.status != 0) {
    show_failed_text(text.view(), con);
    out.status = r.status;
    out.message = r.stop;
    return out;
  }
  out.table_kept = r.table_kept;
  out.pooled_names = r.pooled_names;
  const std::optional<std::string> old_text = file_text(text_file);
  if (same_bytes(old_text, text.view())) {
    out.text = TextFate::unchanged;
  } else if (keep_text && old_text) {
    out.text = TextFate::kept;
  } else if (!write_file_atomic(text_file, text.view().data(), text.view().size())) {
    out.message = format_text("Couldn't create file '%s'!", text_file.c_str());
    con.print("%s\n", out.message.c_str());
    out.status = 2;
    return out;
  }
  if (!write_table(table_name, r, old_table)) {
    out.message = format_text("Couldn't create table file '%s'!", table_name.c_str());
    con.print("%s\n", out.message.c_str());
    out.status = 2;
  }
  return out;
}

int decompile_file(const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                   const std::string& text_file, const NameDictionary* dictionary) {
  if (!text_file.empty())
    return decompile_to_file(file_name, text_file, thug1_mode, debug_mode, false, con, dictionary).status;
  Bytes data;
  try {
    data = load_input(con, file_name);
  } catch (const FatalError& e) {
    return e.status;
  }
  const std::string table_name = file_name + "_table.qbi";
  const std::optional<std::string> old_table = file_text(table_name);
  DecompileRequest request{table_name, thug1_mode, debug_mode, {}, dictionary};
  if (old_table) request.existing_table = *old_table;
  const DecompileResult r = decompile(data, request, con);
  if (r.status != 0) return r.status;
  // The script text is out before the table file is touched; when it could
  // not be written the run has failed and an old table file stays as it was.
  con.flush();
  if (con.failed()) return 2;
  if (!write_table(table_name, r, old_table)) {
    con.print("Couldn't create table file '%s'!\n", table_name.c_str());
    return 2;
  }
  return 0;
}

std::vector<std::string> entry_names(const Bytes& data) {
  std::vector<std::string> names;
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return names;
  decompiler::DecompileState st;
  st.source_text = data.data();
  st.source_size = static_cast<std::uint32_t>(data.size());
  st.marks.start(st.source_size);
  Console quiet;
  try {
    decompiler::collect_pass(st, quiet);
  } catch (const FatalError&) {
  } catch (const std::bad_alloc&) {
  }
  names.reserve(st.name_table.size());
  for (QB_NAME& n : st.name_table) names.push_back(std::move(n.text));
  return names;
}

}  // namespace qb
