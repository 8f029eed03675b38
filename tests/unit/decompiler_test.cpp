#include "decompiler/decompiler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.hpp"
#include "hex.hpp"

namespace {

using qb::Bytes;

// --- a tiny assembler for test streams ---

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes u16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes f32(float v) {
  return u32(std::bit_cast<std::uint32_t>(v));
}
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes cstr(std::string_view s) {
  return cat({text(s), {0}});
}
Bytes name(std::uint32_t checksum) {
  return cat({{0x16}, u32(checksum)});
}
Bytes entry(std::uint32_t checksum, std::string_view s) {
  return cat({{0x2B}, u32(checksum), cstr(s)});
}
Bytes jump(std::int32_t offset) {
  return cat({{0x2E}, u32(static_cast<std::uint32_t>(offset))});
}

const std::string header = "#/ QB Script version 2\n%include \"t.qb_table.qbi\"   #/ Table file\n";
const std::string footer = "\n\n#/ END\n";

struct Outcome {
  int status;
  std::string out;
  std::string table;
};

Outcome run(const Bytes& data, bool thug1 = false, bool debug = false) {
  qb::Console con;
  Outcome r;
  r.status = qb::decompile_bytes(data, "t.qb", thug1, debug, con, r.table);
  r.out = con.text();
  return r;
}

// The printed records alone, between header and footer. A run that reads to
// the end has status 0; one that stops short (`status` 1) writes no table.
std::string body(const Bytes& data, bool thug1 = false, bool debug = false, int status = 0) {
  const Outcome r = run(data, thug1, debug);
  EXPECT_EQ(r.status, status);
  if (status != 0) {
    EXPECT_EQ(r.table, "");
  }
  const bool framed =
      r.out.size() >= header.size() + footer.size() && r.out.starts_with(header) && r.out.ends_with(footer);
  EXPECT_TRUE(framed) << r.out;
  if (!framed) return r.out;
  return r.out.substr(header.size(), r.out.size() - header.size() - footer.size());
}

struct Case {
  Bytes data;
  std::string expected;
};

void check_cases(std::initializer_list<Case> cases, bool thug1 = false, bool debug = false, int status = 0) {
  for (const Case& c : cases) {
    EXPECT_EQ(body(c.data, thug1, debug, status), c.expected) << "stream " << qbtest::hex(c.data);
  }
}

TEST(DecompilerText, EveryToken) {
  check_cases({
      {{}, ""},
      {{0x01}, "\n:i "},
      {cat({{0x02}, u32(0x12345678)}), "\n:u(02:12345678)"},
      {{0x03}, ":s{"},
      {{0x04}, ":s}"},
      {{0x05}, ":a{"},
      {{0x06}, ":a}"},
      {{0x07}, " = "},
      {{0x08}, "->"},
      {{0x09}, ";"},
      {{0x0A}, " - "},
      {{0x0B}, " + "},
      {{0x0C}, " / "},
      {{0x0D}, " * "},
      {{0x0E}, " ("},
      {{0x0F}, ") "},
      {{0x12}, " < "},
      {{0x14}, " > "},
      {{0x16, 0x12, 0x34, 0x56, 0x78}, "$[12345678]$"},
      {cat({{0x17}, u32(0xFFFFFFFF)}), "%i(4294967295,ffffffff)"},
      {cat({{0x17}, u32(5)}), "%i(5,00000005)"},
      {cat({{0x1A}, f32(1.0f)}), "%f(1.000000)"},
      {cat({{0x1A}, f32(-2.0f)}), "%f(-2.000000)"},
      {cat({{0x1B}, u32(1), cstr("")}), "%s(0,\"\")"},
      {cat({{0x1C}, u32(3), cstr("hi")}), "%sc(2,\"hi\")"},
      // no escaping: quotes and line breaks are printed as they are
      {cat({{0x1B}, u32(4), cstr("a\"\n")}), "%s(3,\"a\"\n\")"},
      {cat({{0x1E}, f32(1.0f), f32(-0.5f), f32(2.0f)}), "%vec3(1.000000,-0.500000,2.000000)"},
      {cat({{0x1F}, f32(1.0f), f32(-0.5f)}), "%vec2(1.000000,-0.500000)"},
      {{0x20}, "while\n\t"},
      {{0x21}, "loop_to "},
      {{0x22}, "continue\n"},
      {{0x23}, "function "},
      {{0x24}, "endfunction"},
      {{0x25}, "doIf "},
      {{0x26}, "doElse"},
      {{0x28}, "endif"},
      {{0x29}, "return\n"},
      {entry(1, "x"), ""},
      {{0x2C}, " isNull "},
      {{0x2D}, "%GLOBAL%"},
      {jump(0), "\n:BREAKTO(0)\n"},
      // both targets lie inside the select itself or at the end: no position marks
      {cat({{0x2F}, u32(2), {0x01, 0x00, 0x02, 0x00}, u32(0), u32(0)}),
       "select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(1)\n\t"},
      {cat({{0x37}, u32(0)}), "select(37,0,) \n\t"},
      {cat({{0x40}, u32(0xFFFFFFFF)}), "select(40,-1,) \n\t"},
      {cat({{0x41}, u32(1), {0xab, 0xcd}, u32(0)}), "select(41,1, ab cd) :OFFSET(0)\n\t"},
      {{0x32}, " OR "},
      {{0x33}, " AND "},
      {{0x39}, "NOT "},
      {{0x3C}, "switch "},
      {{0x3D}, "end_switch\n"},
      {{0x3E, 0x49, 0x00, 0x00}, "case "},
      {{0x3F, 0x49, 0x00, 0x00}, "default "},
      {{0x42}, "."},
      {cat({{0x47}, u16(3)}), "if "},
      {cat({{0x48}, u16(3)}), "else "},
      {cat({{0x49}, u16(3)}), "endcase\n"},
      {{0x00}, ":end\n"},
      {{0x00, 0x07}, ":end\n"},  // nothing after the end-of-file token is read
  });
  // An unknown opcode stops the reading: the run fails after the text.
  check_cases(
      {
          {{0x2A, 0x07}, "Unknown instruction at 00000000:2a"},
          {{0x07, 0xFF, 0x07}, " = Unknown instruction at 00000001:ff"},
          // the text runs to the NUL, the read position moves by L (here into the text)
          {cat({{0x1B}, u32(0), cstr("a")}), "%s(-1,\"a\")Unknown instruction at 00000005:61"},
          {cat({{0x1B}, u32(2), cstr("abc")}), "%s(1,\"abc\")Unknown instruction at 00000007:63"},
      },
      false, false, 1);
}

TEST(DecompilerText, FloatsPrintAsPrintfDoes) {
  // Halfway cases (odd multiples of 1/128 end in a 5 in the seventh
  // decimal), values that round to zero with either sign, subnormals, the
  // edges of the exact integer range, infinities and NaNs; then random bits.
  std::vector<std::uint32_t> values;
  for (float f : {0.0f, -0.0f, 1.0f / 128, 3.0f / 128, -5.0f / 128, 0.0000005f, -0.0000004f, 1e-45f, -1e-40f,
                  0.9999995f, 999999.94f, 16777215.0f, 9.2233715e18f, 9.223372e18f, 1.8446743e19f, 3.4028235e38f,
                  -3.4028235e38f, 1.0f / 0.0f, -1.0f / 0.0f})
    values.push_back(std::bit_cast<std::uint32_t>(f));
  values.push_back(0x7FC00000);
  values.push_back(0xFFC00001);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Half over the whole range, half among the exponents that print digits.
    values.push_back(i % 2 == 0 ? static_cast<std::uint32_t>(x)
                                : (static_cast<std::uint32_t>(x) & 0x87FFFFFF) | 0x38000000);
  }
  Bytes data;
  std::string expected;
  char buf[64];
  for (std::uint32_t v : values) {
    data.push_back(0x1A);
    const Bytes operand = u32(v);
    data.insert(data.end(), operand.begin(), operand.end());
    std::snprintf(buf, sizeof buf, "%%f(%f)", static_cast<double>(std::bit_cast<float>(v)));
    expected += buf;
  }
  EXPECT_EQ(body(data), expected);
}

TEST(DecompilerText, DebugNumbering) {
  // if counts up first, endif prints and then counts down (also for doIf), else and return show the count
  check_cases({{cat({{0x47}, u16(0), {0x48}, u16(0), {0x29, 0x28, 0x25, 0x28, 0x47}, u16(0)}),
                "if[1] else[1] return[1]\n\tendif[1] doIf endif[0] if[0] "}},
              false, true);
}

TEST(DecompilerText, Thug1Dialect) {
  check_cases({{{0x3E}, "case "},
               {{0x3F, 0x07}, "default  = "},
               {cat({{0x2F}, u32(0)}), "select(2f,0,) \n"},
               {{0x3C, 0x3D}, "switch end_switch\n"}},
              true);
}

TEST(DecompilerText, Thug1ShortJumpAbandonsTheRun) {
  // a default-dialect switch read as THUG1 meets the embedded short-jump
  for (const Bytes& data : {Bytes{0x01, 0x3C, 0x01, 0x3E, 0x49, 0x00, 0x00}, Bytes{0x49}}) {
    const Outcome r = run(cat({entry(1, "x"), data}), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
              "Maybe this file doesn't work with -thug1?\n");
    EXPECT_EQ(r.table, "");
  }
}

TEST(DecompilerLayout, CallForm) {
  const Bytes names = cat({entry(1, "f"), entry(2, "x")});
  check_cases({
      // arguments one level deeper; the next end-of-line comes back
      {cat({{0x01}, name(1), name(2), {0x07, 0x17}, u32(5), {0x01, 0x29}, names}),
       "\n:i call $f$ arguments \n\t$x$ = %i(5,00000005)\n:i return\n"},
      // inside a call, a name followed by a name is plain
      {cat({{0x01}, name(1), name(2), name(1), {0x01}, names}), "\n:i call $f$ arguments \n\t$x$$f$\n:i "},
  });
}

TEST(DecompilerLayout, JumpMarks) {
  check_cases({
      // forward jump out of a while loop to the token after loop_to
      {cat({{0x01, 0x20, 0x01}, jump(2), {0x01, 0x21, 0x01, 0x00}}),
       "\n:i while\n\t\n\t:i \n:BREAKTO(0)\n\t\n:i loop_to  :POS(0) \n:i :end\n"},
      // two jumps to one target share a mark; a backward jump gets one too,
      // numbered when the jump is read
      {cat({jump(5), jump(0), {0x01}, jump(-16)}),
       " :POS(1) \n:BREAKTO(0)\n\n:BREAKTO(0)\n :POS(0) \n:i \n:BREAKTO(1)\n"},
      // a jump to itself
      {cat({{0x01}, jump(-5)}), "\n:i  :POS(0) \n:BREAKTO(0)\n"},
      // a backward select branch, and one into the select's own operands
      {cat({{0x01, 0x2F},
            u32(2),
            {0x01, 0x00, 0x02, 0x00},
            u32(static_cast<std::uint32_t>(-14)),
            u32(static_cast<std::uint32_t>(-12))}),
       " :POS(0) \n:i select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(1)\n\t"},
      // targets inside operands, forwards, backwards or in the token itself,
      // get none, and the marks of token starts after them still stand
      {cat({jump(-2), {0x01}}), "\n:BREAKTO(0)\n\n:i "},
      {cat({{0x17}, u32(0), {0x01}, jump(-10), jump(-11), jump(-14), jump(1), {0x01}}),
       "%i(0,00000000) :POS(1) \n:i \n:BREAKTO(0)\n\n:BREAKTO(1)\n\n:BREAKTO(2)\n\n:BREAKTO(3)\n\n:i "},
      // two select branches to one target share a mark
      {cat({{0x2F}, u32(2), {0x01, 0x00, 0x02, 0x00}, u32(4), u32(0), {0x01}}),
       "select(2f,2, 01 00 02 00) :OFFSET(0):OFFSET(0)\n\t :POS(0) \n\t:i "},
      // a target past the end of the file is numbered among the others, in
      // the order of the jumps, and two jumps to it share its number
      {cat({jump(100), jump(0), jump(90)}), "\n:BREAKTO(0)\n\n:BREAKTO(1)\n :POS(1) \n:BREAKTO(0)\n"},
  });
  // a mark in front of a truncated token
  check_cases({{cat({jump(0), {0x17, 0x01}}), "\n:BREAKTO(0)\n :POS(0) Truncated instruction at 00000005:17"}}, false,
              false, 1);
}

TEST(DecompilerLayout, Indentation) {
  check_cases({
      // two end-of-lines in a row at level 2: the second prints one tab and leaves level 1
      {{0x03, 0x03, 0x01, 0x01, 0x07, 0x01}, ":s{:s{\n\t\t:i \n\t:i  = \n\t:i "},
      // below level 0 no tabs are printed, but the level keeps counting
      {{0x01, 0x01, 0x01, 0x07, 0x03, 0x01, 0x03, 0x03, 0x01}, "\n:i \n:i \n:i  = :s{\n:i :s{:s{\n\t:i "},
      // closing keywords pull their line out; array-close, end_switch, endcase, case and default do not
      {{0x03, 0x01, 0x04}, ":s{\n:i :s}"},
      {{0x03, 0x01, 0x21}, ":s{\n:i loop_to "},
      {{0x03, 0x01, 0x24}, ":s{\n:i endfunction"},
      {{0x03, 0x01, 0x26}, ":s{\n:i doElse"},
      {{0x03, 0x01, 0x28}, ":s{\n:i endif"},
      {{0x03, 0x01, 0x48, 0, 0}, ":s{\n:i else "},
      {{0x03, 0x01, 0x06}, ":s{\n\t:i :a}"},
      {{0x03, 0x01, 0x3D}, ":s{\n\t:i end_switch\n"},
      {{0x03, 0x01, 0x49, 0, 0}, ":s{\n\t:i endcase\n"},
      {{0x03, 0x01, 0x3E, 0x49, 0, 0}, ":s{\n\t:i case "},
      {{0x03, 0x01, 0x3F, 0x49, 0, 0}, ":s{\n\t:i default "},
      // the look-ahead of a numbered end-of-line is the byte after its operand
      {cat({{0x03, 0x02}, u32(1), {0x04}}), ":s{\n:u(02:00000001):s}"},
      {cat({{0x02}, u32(1), {0x01}}), "\n:u(02:00000001)\n:i "},
      // a name entry between two end-of-lines: the second no longer follows one
      {cat({{0x03, 0x01}, entry(1, "f"), {0x01, 0x07}}), ":s{\n\t:i \n\t:i  = "},
  });
}

TEST(DecompilerLayout, IndentationDeeperThanOneCopyOfTabs) {
  // Each if and endif on its own line, 70 deep: the lines run from 0 to 69
  // tabs and back, past the 31 of one line break and the 32 of one run of tabs.
  constexpr int depth = 70;
  std::string script;
  std::string expected;
  const auto line = [&](int tabs, std::string_view written, std::string_view printed) {
    script += written;
    expected += '\n';
    expected.append(static_cast<std::size_t>(tabs), '\t');
    expected += printed;
  };
  for (int k = 0; k < depth; ++k) line(k, ":i if ", ":i if ");
  for (int k = depth - 1; k >= 0; --k) line(k, ":i endif ", ":i endif");
  expected += ":end\n";  // the compiled stream's last token
  qb::Console con;
  const qb::CompileOutput compiled = qb::compile_text(script, false, con);
  ASSERT_EQ(compiled.status, 0) << con.text();
  EXPECT_EQ(body(compiled.bytes), expected);
}

TEST(DecompilerLayout, Switches) {
  const Bytes jump16 = {0x49, 0x00, 0x00};
  check_cases({{cat({{0x01, 0x3C, 0x01, 0x3E},
                     jump16,
                     {0x01, 0x07, 0x01},
                     jump16,
                     {0x01, 0x3F},
                     jump16,
                     {0x01, 0x07, 0x01, 0x3D, 0x01}}),
                "\n:i switch \n\t:i case \n\t\t:i  = \n\t\t:i endcase\n\t\n\t:i default \n\t\t:i  = "
                "\n\t\t:i end_switch\n\n:i "}});
  check_cases({{{0x01, 0x3C, 0x01, 0x3E, 0x01, 0x07, 0x01, 0x3F, 0x01, 0x07, 0x01, 0x3D, 0x01},
                "\n:i switch \n\t:i case \n\t:i  = \n\t:i default \n\t:i  = \n\t:i end_switch\n\n:i "}},
              true);
}

TEST(DecompilerLayout, LongStreamsKeepTheirState) {
  // Enough tokens that records are printed in several batches: the call mode,
  // the level and the marks, forwards and backwards, carry over.
  constexpr int reps = 3000;
  const Bytes rep = cat({{0x01}, name(1), name(2)});
  Bytes data = jump(reps * 11);
  std::string expected = " :POS(1) \n:BREAKTO(0)\n";
  for (int i = 0; i < reps; ++i) {
    data.insert(data.end(), rep.begin(), rep.end());
    expected += "\n:i call $[01000000]$ arguments \n\t$[02000000]$";
  }
  data.push_back(0x01);
  const Bytes back = jump(-static_cast<std::int32_t>(data.size() + 5));
  data.insert(data.end(), back.begin(), back.end());
  expected += " :POS(0) \n:i \n:BREAKTO(1)\n";
  EXPECT_EQ(body(data), expected);
}

TEST(DecompilerNames, FirstEntryWinsAndTableKeepsAll) {
  const Outcome r = run(cat({name(0xABCD),
                             entry(0xABCD, "one"),
                             entry(0xABCD, "two"),
                             entry(7, "say \"hi\""),
                             name(7),
                             name(8),
                             {0x00},
                             entry(8, "late")}));
  EXPECT_EQ(r.status, 0);
  // names resolve after the whole file is read; an entry after the end token is never seen
  EXPECT_EQ(r.out, header + "$one$call $say \"hi\"$ arguments \n\t$[08000000]$:end\n\t" + footer);
  EXPECT_EQ(r.table, "#addx 0x0000abcd \"one\"\n#addx 0x0000abcd \"two\"\n#addx 0x00000007 \"say \"hi\"\"\n");
}

TEST(DecompilerNames, DictionaryNamesWhatTheTableDoesNot) {
  qb::NameDictionary names;
  // a table file's line counts by its name alone; later spellings that fold alike are the same name
  names.add_text(
      "#addx 0x00000000 \"X\" #/ seen in a.pre:b.qb\n# a comment\n  x  \r\ny\nn2683599\nN10000060\n"
      "own\nsay \"hi\"\n");
  const Bytes data = cat({name(0x7323e97c),
                          {0x01},
                          name(0xb28d4415),
                          name(5),
                          {0x01},
                          name(0x0424d9ea),
                          name(0xb28d4415),
                          name(9),
                          {0x01},
                          entry(5, "own")});
  qb::Console con;
  const qb::DecompileResult r =
      qb::decompile(data, qb::DecompileRequest{"t.qb_table.qbi", false, false, {}, &names}, con);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(con.text(), header +
                            "$\"X\"$\n"
                            ":i call $[15448db2]$ arguments  #/ $[15448db2]$ could be \"n2683599\" or \"N10000060\"\n"
                            "\t$own$\n"
                            ":i call $\"y\"$ arguments \n"
                            "\t$[15448db2]$$[09000000]$ #/ $[15448db2]$ could be \"n2683599\" or \"N10000060\"\n"
                            ":i " +
                            footer);
  EXPECT_EQ(r.table_text, "#addx 0x00000005 \"own\"\n");  // the list adds nothing to the table
}

TEST(DecompilerNames, LongAndShortNamesPrintWhole) {
  // lengths around what fits in one slot of the name lookup
  for (std::size_t length : {1, 20, 21, 22, 23, 64, 300}) {
    const std::string text(length, 'n');
    const Bytes data = cat({name(5), name(5), {0x01}, name(5), entry(5, text)});
    EXPECT_EQ(body(data), "call $" + text + "$ arguments \n\t$" + text + "$\n:i $" + text + "$") << length;
  }
}

TEST(DecompilerTruncation, NeverReadsPastTheData) {
  check_cases(
      {
          {{0x02, 1, 2, 3}, "Truncated instruction at 00000000:2"},
          {{0x16, 1, 2}, "Truncated instruction at 00000000:16"},
          {{0x17}, "Truncated instruction at 00000000:17"},
          {{0x1A, 0, 0, 0}, "Truncated instruction at 00000000:1a"},
          {cat({{0x1E}, Bytes(11, 0)}), "Truncated instruction at 00000000:1e"},
          {cat({{0x1F}, Bytes(7, 0)}), "Truncated instruction at 00000000:1f"},
          {{0x2E, 0}, "Truncated instruction at 00000000:2e"},
          {{0x47, 0}, "Truncated instruction at 00000000:47"},
          {{0x48}, "Truncated instruction at 00000000:48"},
          {{0x49, 0}, "Truncated instruction at 00000000:49"},
          {{0x3E, 0x49, 0}, "Truncated instruction at 00000000:3e"},
          {{0x1B, 1, 0, 0}, "Truncated instruction at 00000000:1b"},                    // length cut short
          {cat({{0x1B}, u32(5), cstr("ab")}), "Truncated instruction at 00000000:1b"},  // L beyond the data
          {cat({{0x1C}, u32(2), text("ab")}), "Truncated instruction at 00000000:1c"},  // no NUL in the file
          {cat({{0x1B}, u32(0xFFFFFFFF), cstr("a")}), "Truncated instruction at 00000000:1b"},
          {{0x2B, 1, 0, 0}, "Truncated instruction at 00000000:2b"},
          {cat({{0x2B}, u32(1), text("abc")}), "Truncated instruction at 00000000:2b"},
          {{0x2F, 1, 0, 0}, "Truncated instruction at 00000000:2f"},
          {cat({{0x2F}, u32(0x7FFFFFFF), Bytes(12, 0)}), "Truncated instruction at 00000000:2f"},
          {cat({{0x40}, u32(1), Bytes(5, 0)}), "Truncated instruction at 00000000:40"},
          // the reading stops there, after what came before
          {cat({{0x01}, name(1), entry(1, "x"), {0x17, 0}}), "\n:i $x$Truncated instruction at 0000000d:17"},
          // the name entries read before the cut make no table either
          {cat({entry(1, "x"), {0x01, 0x2B}, u32(2), text("y")}), "\n:i Truncated instruction at 00000008:2b"},
      },
      false, false, 1);
  check_cases({{{0x3E}, "case "}}, true);  // no operands in the THUG1 dialect
}

}  // namespace

TEST(DecompilerRequest, TableAlreadyThereAndWhyARunStopped) {
  const Bytes names = cat({name(5), entry(5, "n"), {0x00}});
  const std::string table = "#addx 0x00000005 \"n\"\n";
  const std::string note =
      "#/ Table file kept as it was: it differs from this file's names (move it away for a new one)\n";
  struct Case {
    Bytes data;
    std::optional<std::string> existing;
    int status;
    bool kept;
    std::string stop;
    std::string head;  // what follows the include line
  };
  const Case cases[] = {
      {names, std::nullopt, 0, false, "", "$n$:end\n"},
      {names, table, 0, false, "", "$n$:end\n"},
      {names, table + "#addx 0x00000006 \"mine\"\n", 0, true, "", note + "$n$:end\n"},
      // the same bytes but one: compared as bytes, whatever their sign as char
      {cat({name(5), entry(5, "\xE9"), {0x00}}), "#addx 0x00000005 \"\xE9\"\n", 0, false, "", "$\xE9$:end\n"},
      {cat({name(5), entry(5, "\xE9"), {0x00}}), "#addx 0x00000005 \"\xE8\"\n", 0, true, "", note + "$\xE9$:end\n"},
      // a failed run keeps whatever is there without a word: nothing is written
      {cat({entry(5, "n"), {0x01, 0xEE}}), "old", 1, false, "Unknown instruction at 00000008:ee",
       "\n:i Unknown instruction at 00000008:ee"},
      {{0x01, 0x17, 0x01},
       std::nullopt,
       1,
       false,
       "Truncated instruction at 00000001:17",
       "\n:i Truncated instruction at 00000001:17"},
  };
  for (const Case& c : cases) {
    qb::Console con;
    qb::DecompileRequest request{"t.qb_table.qbi", false, false, {}};
    if (c.existing) request.existing_table = *c.existing;
    const qb::DecompileResult r = qb::decompile(c.data, request, con);
    EXPECT_EQ(r.status, c.status) << c.stop;
    EXPECT_EQ(r.table_kept, c.kept) << c.stop;
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(con.text(), header + c.head + footer) << c.stop;
    EXPECT_EQ(r.table_text.empty(), c.status != 0) << c.stop;
  }
  // the -thug1 abort says why in both of its lines
  qb::Console con;
  const qb::DecompileResult r =
      qb::decompile(Bytes{0x49}, qb::DecompileRequest{"t.qb_table.qbi", true, false, {}}, con);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stop,
            "GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
            "Maybe this file doesn't work with -thug1?");
}
