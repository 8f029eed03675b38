// Decompiled text compiles back to the very bytes it came from, for every
// stream the generator can make, in both dialects, with and without a name
// list; names without a table entry print in the bracket form, or by their
// text when the list names them, and compile back to their checksums.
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
  int with_unnamed = 0;     // decompiled texts that print a checksum in the bracket form
  int with_listed = 0;      // ... a name of the list by its text
  int with_candidates = 0;  // ... the list's names that share a checksum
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
      qb::NameDictionary names;
      names.add_text(gen.names);
      for (const qb::NameDictionary* dictionary :
           {static_cast<const qb::NameDictionary*>(nullptr), static_cast<const qb::NameDictionary*>(&names)}) {
        qb::Console con2;
        const qb::DecompileResult r =
            qb::decompile(first.bytes, qb::DecompileRequest{"gen.qb_table.qbi", thug1, false, {}, dictionary}, con2);
        ASSERT_EQ(r.status, 0);
        qbtest::write_text("gen.qb_table.qbi", r.table_text);
        qb::Console con3;
        const qb::CompileOutput second = qb::compile_text(con2.text(), thug1, con3);
        ASSERT_EQ(second.status, 0) << con3.text() << "\n--- decompiled:\n" << con2.text();
        ASSERT_EQ(hex(second.bytes), hex(first.bytes)) << con2.text();
        if (dictionary == nullptr) {
          with_unnamed += con2.text().find("$[") != std::string::npos;
        } else {
          with_listed += con2.text().find("$\"") != std::string::npos;
          with_candidates += con2.text().find("could be") != std::string::npos;
        }
      }
    }
  }
  // Names without a table entry, named by the list or not, are among what the property covers.
  EXPECT_GT(with_unnamed, static_cast<int>(seeds) / 4);
  EXPECT_GT(with_listed, static_cast<int>(seeds) / 8);
  EXPECT_GT(with_candidates, static_cast<int>(seeds) / 16);
}

}  // namespace
