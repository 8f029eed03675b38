// Any bytes as script text, in both dialects. The scratch directory holds a
// small table file that the text may include by name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiler/compiler.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::string_view table_text =
    "#/ names for the fuzz input\n"
    "#addx 0x11111111 \"Test\"\n"
    "#addx 0x22222222 \"x\"\n"
    "#addx 0x33333333 \"Print\"\n"
    "#addx 0x22222222 \"y\"\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto& dir = qbfuzz::scratch_dir();
  qbfuzz::write_file(dir / "table.qbi", reinterpret_cast<const std::uint8_t*>(table_text.data()), table_text.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool thug1 : {false, true}) {
    qb::Console con;
    const qb::CompileOutput out = qb::compile_text(text, thug1, con);
    // 99 marks an internal fault of the compiler, never an input error.
    FUZZ_CHECK(out.status >= 0 && out.status <= 6);
    FUZZ_CHECK(out.status != 0 || (!out.bytes.empty() && out.bytes.back() == 0x00));
  }
  return 0;
}
