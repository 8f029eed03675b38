// Any bytes as a QB file: the decompiler prints or gives up with a status,
// in both dialects, with and without -debug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decompiler/decompiler.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::Bytes bytes(data, data + size);
  for (const bool thug1 : {false, true}) {
    for (const bool debug : {false, true}) {
      qb::Console con;
      std::string table;
      const int status = qb::decompile_bytes(bytes, "fuzz.qb", thug1, debug, con, table);
      FUZZ_CHECK(status == 0 || status == 1);
      if (status != 0) FUZZ_CHECK(table.empty());
    }
  }
  return 0;
}
