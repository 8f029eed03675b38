#include "table/extract.hpp"

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/system.hpp"
#include "qb/tokens.hpp"

namespace qb {

std::size_t table_start_offset(const Bytes& data, bool& warned) {
  const std::size_t n = data.size();
  warned = false;
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (data[i] == tok_end_of_line && data[i + 1] != tok_name && data[i + 2] == tok_end_of_line &&
        data[i + 3] == tok_name_entry)
      return i + 1;
  }
  warned = true;
  for (std::size_t i = 0; i + 2 <= n; ++i) {
    if (data[i] == tok_end_of_line && data[i + 1] == tok_name_entry) return i + 1;
  }
  return 2;
}

int extract_table(const std::string& file_name, Console& con) {
  Bytes data;
  try {
    // Here running out of memory fails with status 1, as every failure of -t does.
    data = load_input(con, file_name, 1, false);
  } catch (const FatalError& e) {
    return e.status;
  }
  bool warned = false;
  std::size_t start = table_start_offset(data, warned);
  if (warned) con.write("#/ Warning: This file might have a crappy table\n");
  // A file shorter than two bytes with no match has its start beyond its end:
  // the copy is then empty, never bytes from outside the file.
  if (start > data.size()) start = data.size();
  const std::string out_name = file_name + ".tab";
  if (!write_file_atomic(out_name, data.data() + start, data.size() - start)) {
    con.write("Couldn't create table file!\n");
    return 1;
  }
  return 0;
}

}  // namespace qb
