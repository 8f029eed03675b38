// The input steers the test generator to a QB stream the compiler could have
// written (the first byte picks the dialect). Its hand-written text compiles
// to it, and its decompiled text compiles back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "fuzz_support.hpp"
#include "stream_generator.hpp"

namespace {

void report(const char* what, const std::string& text, const qb::Console& con) {
  std::fprintf(stderr, "%s\n--- text:\n%s\n--- messages:\n%s\n", what, text.c_str(), con.text().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::scratch_dir();  // the decompiled text includes its table file from here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool thug1 = (data[0] & 1) != 0;
  const qbtest::GeneratedStream gen = qbtest::StreamGenerator(data + 1, size - 1, thug1).generate();

  qb::Console con1;
  const qb::CompileOutput first = qb::compile_text(gen.text, thug1, con1);
  if (first.status != 0 || first.bytes != gen.bytes) report("generated text", gen.text, con1);
  FUZZ_CHECK(first.status == 0 && first.bytes == gen.bytes);

  qb::Console con2;
  std::string table;
  FUZZ_CHECK(qb::decompile_bytes(first.bytes, "gen.qb", thug1, false, con2, table) == 0);
  qbfuzz::write_file("gen.qb_table.qbi", reinterpret_cast<const std::uint8_t*>(table.data()), table.size());
  qb::Console con3;
  const qb::CompileOutput second = qb::compile_text(con2.text(), thug1, con3);
  if (second.status != 0 || second.bytes != first.bytes) report("decompiled text", con2.text(), con3);
  FUZZ_CHECK(second.status == 0 && second.bytes == first.bytes);
  return 0;
}
