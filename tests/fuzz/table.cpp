// Any bytes as a QB file for the table command: it copies a stretch from the
// end of the file, never bytes from outside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "table/extract.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::Bytes bytes(data, data + size);
  bool warned = false;
  const std::size_t start = qb::table_start_offset(bytes, warned);
  FUZZ_CHECK(start <= size || (warned && start == 2));

  qbfuzz::write_file("in.qb", data, size);
  qb::Console con;
  FUZZ_CHECK(qb::extract_table("in.qb", con) == 0);
  const qb::Bytes copy = qbfuzz::read_file("in.qb.tab");
  const std::size_t from = start <= size ? start : size;
  FUZZ_CHECK(copy == qb::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()));
  return 0;
}
