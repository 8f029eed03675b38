// Decompiled text compiles back to the very bytes it came from, for every
// stream the generator can make, in both dialects; names without a table
// entry print in the bracket form and compile back to their checksums.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "hex.hpp"
#include "scratch.hpp"
#include "stream_generator.hpp"

namespace {

using qbtest::hex;

TEST(RoundTrip, CompileDecompileCompile) {
  qbtest::ScratchDir dir;  // the decompiled text includes its table file from here
  constexpr std::uint64_t seeds = 1500;
  int with_unnamed = 0;  // decompiled texts that print a checksum in the bracket form
  for (const bool thug1 : {false, true}) {
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (thug1 ? " -thug1" : ""));
      const qbtest::GeneratedStream gen = qbtest::StreamGenerator(seed, thug1).generate();

      // The hand-written text compiles to the generator's own encoding.
      qb::Console con1;
      const qb::CompileOutput first = qb::compile_text(gen.text, thug1, con1);
      ASSERT_EQ(first.status, 0) << con1.text() << "\n--- text:\n" << gen.text;
      ASSERT_EQ(hex(first.bytes), hex(gen.bytes)) << gen.text;

      // Decompiling and compiling again gives back exactly those bytes.
      qb::Console con2;
      std::string table;
      ASSERT_EQ(qb::decompile_bytes(first.bytes, "gen.qb", thug1, false, con2, table), 0);
      qbtest::write_text("gen.qb_table.qbi", table);
      qb::Console con3;
      const qb::CompileOutput second = qb::compile_text(con2.text(), thug1, con3);
      ASSERT_EQ(second.status, 0) << con3.text() << "\n--- decompiled:\n" << con2.text();
      ASSERT_EQ(hex(second.bytes), hex(first.bytes)) << con2.text();
      if (con2.text().find("$[") != std::string::npos) ++with_unnamed;
    }
  }
  // Names without a table entry are among what the property covers.
  EXPECT_GT(with_unnamed, static_cast<int>(seeds) / 4);
}

}  // namespace
