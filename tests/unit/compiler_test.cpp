/*
 * Pins down the script compiler's behaviour by running it on small texts and comparing status,
 * console text and output bytes with fixed expectations. The tests move from the reading
 * primitives, called on a bare compile state, through whole texts compiled in memory, to compiles
 * with include files and to the index that records where each item stood in its source. Many of
 * them are tables of cases whose output is compared as a hex string, two characters per byte. A
 * failed compile still hands back the bytes written before it stopped, so the error tables check
 * those as well. Each test builds its own consoles, requests and states, so that no message or
 * name carries over between them.
 */
#include "compiler/compiler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "common/fatal.hpp"
#include "compiler/internal.hpp"
#include "hex.hpp"
#include "scratch.hpp"
#include "stream_generator.hpp"

namespace {

using qb::Bytes;
using qb::Console;
namespace cc = qb::compiler;

using qbtest::hex;

// Expected bytes are written with blanks between groups for reading.
std::string squeeze(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Result of one compile in a form that gtest can compare and print: bytes as hex text, next to the
// status and whatever reached the console.
struct Compiled {
  int status;
  std::string bytes;  // hex
  std::string console;
};

// Starts each compile with a fresh console, so console holds the messages of this one text. On a
// non-zero status bytes is the partial output, which the error tables compare with their dump
// column.
Compiled compile(const std::string& text, bool thug1 = false) {
  Console con;
  qb::CompileOutput out = qb::compile_text(text, thug1, con);
  return {out.status, hex(out.bytes), con.text()};
}

// A reading state over `text` for the primitives.
struct Reader {
  // st receives raw pointers into text_ and a reference point in con, so a Reader has to stay
  // where it was built: a copy or move would leave st looking at the old object's text.
  explicit Reader(std::string text) : text_(std::move(text)), st(con, false) {
    st.source_text = reinterpret_cast<const std::uint8_t*>(text_.c_str());
    st.source_size = text_.size();
  }
  // The order of these members matters. They are built in declaration order, and st is constructed
  // from con, so con has to come before it.
  std::string text_;
  Console con;
  cc::CompileState st;
};

// ---- reading primitives ----

TEST(CompilerReader, ReadNumber) {
  struct Case {
    const char* text;
    bool hex;
    std::int32_t value;
    std::size_t end;  // read_pos afterwards
  };
  // Hex letters turn an unprefixed literal into hex: 12a is 0x12a = 298, while "10 " stays
  // decimal. Minus signs cancel in pairs, so --5 is 5 and ---5 is -5. 4294967295 is 2^32 - 1 and
  // wraps to -1 in the 32-bit result. Blanks and line breaks on both sides are consumed, so "  7\n
  // x" ends at 5, on the x. A capital 0X is no prefix: the read stops on the X after a plain 0.
  const Case cases[] = {
      {"12a", false, 298, 3},   {"0x1f", false, 31, 4},   {"10 ", false, 10, 3},     {"--5", false, 5, 3},
      {"---5", false, -5, 4},   {"-0x10", false, -16, 5}, {"0X10", false, 0, 1},     {"4294967295", false, -1, 10},
      {"  7\n x", false, 7, 5}, {"0x--5", false, 0, 5},   {"ffffffff", true, -1, 8}, {"0x10", true, 16, 1},
      {"7b)", true, 0x7b, 2},   {"", false, 0, 0},        {"-", true, 0, 0},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    const std::int32_t v = c.hex ? cc::read_hex_number(r.st) : cc::read_number(r.st);
    EXPECT_EQ(v, c.value) << c.text;
    // The position matters as much as the value, because the next primitive goes on from there.
    // The hex reader, for instance, yields 16 for "0x10" but is expected to leave read_pos on the
    // x, and a lone "-" consumes nothing.
    EXPECT_EQ(r.st.read_pos, c.end) << c.text;
  }
}

TEST(CompilerReader, ReadString) {
  const std::string long_text(100000, 'q');  // no length limit
  struct Case {
    std::string text;
    std::string value;
    std::size_t end;  // read_pos afterwards
  };
  // In the first case the quotes stand at 0 and 6 and two blanks follow, so an end of 9 means that
  // blanks after the closing quote are consumed too. For the long text the end is its length plus
  // the two quotes.
  const Case cases[] = {
      {"\"a\\b\nc\"  x", "a\\b\nc", 9},  // no escapes; the line feed is kept
      {"\"\"", "", 2},
      {"\"no end", "no end", 8},  // takes the rest and steps one past the end
      {"\"" + long_text + "\"", long_text, long_text.size() + 2},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    cc::read_string(r.st);
    // The failure label is cut to 20 characters, or a failing long case would print 100000
    // letters.
    EXPECT_EQ(r.st.string_buffer, c.value) << c.text.substr(0, 20);
    EXPECT_EQ(r.st.read_pos, c.end) << c.text.substr(0, 20);
    EXPECT_EQ(r.st.line_number, 1) << c.text.substr(0, 20);  // a line feed inside a string is not counted
  }
}

TEST(CompilerReader, ReadWordAndWhitespace) {
  Reader r("\\path\\to_1x9 \r\n\t\n$");
  // Backslashes, digits and underscores belong to a word. The blanks behind it are consumed in the
  // same call, and the line count goes from 1 to 3 for the two line feeds among them; the carriage
  // return adds nothing.
  cc::read_word(r.st);
  EXPECT_EQ(r.st.word_buffer, "\\path\\to_1x9");
  EXPECT_EQ(r.st.line_number, 3);
  EXPECT_EQ(cc::char_at(r.st), '$');

  // A word has no length limit either; the "$" behind it gives the read a definite end.
  const std::string long_word(5000, 'w');
  Reader w(long_word + "$");
  cc::read_word(w.st);
  EXPECT_EQ(w.st.word_buffer, long_word);
}

TEST(CompilerReader, ErrorsStopWithMessageAndStatus) {
  struct Case {
    const char* text;
    int which;  // 0 expect_char('$'), 1 read_string, 2 read_word
    const char* message;
    int status;
  };
  const Case cases[] = {
      {"x", 0, "'$' Expected - line 1\n", 5},
      {"", 0, "'$' Expected - line 1\n", 5},
      {"x\"", 1, "*** error @1: STRING expected!\n", 1},
      {"", 1, "*** error @1: STRING expected!\n", 1},
      {"1abc", 2, "*** error @1: WORD expected!\n", 1},
      {"", 2, "*** error @1: WORD expected!\n", 1},
  };
  for (const Case& c : cases) {
    // Declared outside the try block so that its console outlives the throw: the message is read
    // from r.con in the handler, while the exception is asked for the status.
    Reader r(c.text);
    try {
      // Each case selects exactly one primitive. All of these inputs have to throw, so reaching
      // the line after the three calls is itself a failure.
      if (c.which == 0) cc::expect_char(r.st, '$');
      if (c.which == 1) cc::read_string(r.st);
      if (c.which == 2) cc::read_word(r.st);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const qb::FatalError& e) {
      EXPECT_EQ(e.status, c.status) << c.text;
      EXPECT_EQ(r.con.text(), c.message) << c.text;
    }
  }
}

// ---- whole texts: bytes ----

TEST(CompilerBytes, Examples) {
  // bytes is the expected hex with blanks for reading, or the word "error" for a text that has to
  // fail with any non-zero status. thug1 switches case and default to their bare tokens: the same
  // switch gives 3c 3e 3f 3d with it, but carries 49 skip fields without it.
  struct Case {
    std::string text;
    const char* bytes;
    bool thug1 = false;
  };
  // Each successful output ends in 00. An #addx writes nothing where it stands; its entry (2b,
  // checksum low byte first, text, zero) follows the code, so ":i $a$" yields 01 16 01000000 and
  // then the entries. When a name is declared twice, the reference takes the first checksum, and a
  // name may be used before its #addx. The length given to %s is ignored: %s(5,"abc") stores 4,
  // the text and its zero. In %i an empty decimal half leaves the value to the hex half.
  const Case cases[] = {
      // the driver
      {"", "00"},
      {"#addx 0x00000001 \"a\"", "2b 01000000 6100 00"},
      {"#addx 0x1 \"a\"\n#addx 0x2 \"a\"\n:i $a$", "01 16 01000000 2b 01000000 6100 2b 02000000 6100 00"},
      {"#addx 0x5 \"a b\"", "2b 05000000 612062 00 00"},
      {"#addx0x5 \"a\"", "error"},  // the digits make the word "addx0x5"
      {"#/ comment \"%\n#/\n:i", "01 00"},
      {"#/ last line", "00"},
      // values
      {"%i(123,0000007b)%i(,7b)%i(123,zz)", "17 7b000000 17 7b000000 17 7b000000 00"},
      {"%i(4294967295,ffffffff)%i(-1,0)%i( 12 , c )", "17 ffffffff 17 ffffffff 17 0c000000 00"},
      {"%f(1.5)%f(.5)%f(5.)%f(-.5)%f(.)", "1a 0000c03f 1a 0000003f 1a 0000a040 1a 000000bf 1a 00000000 00"},
      {"%f(1.0000000596046447753906251)", "1a 0000803f 00"},  // through double, then to single
      {"%f(3.4028235e38)", "error"},
      {"%f(340282350000000000000000000000000000000.0)", "1a ffff7f7f 00"},
      {"%f(340282356779733661637539395458142568448.0)", "1a 0000807f 00"},  // rounds to infinity
      {"%f(-1" + std::string(60, '0') + ".0)", "1a 000080ff 00"},
      {"%s(5,\"abc\")%s(0,\"\")%sc(2,\"hi\")", "1b 04000000 61626300 1b 01000000 00 1c 03000000 686900 00"},
      {"%vec2(1.0,-0.5)%vec3( 1. , 2. , -3. )", "1f 0000803f 000000bf 1e 0000803f 00000040 000040c0 00"},
      {"%GLOBAL%", "2d 00"},
      // the statement loop
      {"->- >==", "08 0a 14 07 07 00"},
      {"+*/<>();.", "0b 0d 0c 12 14 0e 0f 09 42 00"},
      {"function endfunction while loop_to continue NOT OR AND isNull return", "23 24 20 21 22 39 32 33 2c 29 00"},
      {"ANDOR", "33 32 00"},
      // a checksum without a name: the digits are its four bytes in file order
      {"$[12345678]$ $ [aBcDeF01]\n$ :i", "16 12345678 16 abcdef01 01 00"},
      {"#addx 0x78563412 \"[12345678]\" $[12345678]$", "16 12345678 2b 12345678 5b31323334353637385d00 00"},
      // a name by its text: the game's checksum of it (case and slashes folded), no name entry
      {"$\"Print\"$ $ \"print\" $\n$\"a/B\"$$\"a\\b\"$ $\"\"$",
       "16 998329ea 16 998329ea 16 d69519fc 16 d69519fc 16 ffffffff 00"},
      {"#addx 0x1 \"x\" $\"x\"$ $x$", "16 7ce92373 16 01000000 2b 01000000 7800 00"},
      {"#addx 0x1 \"a\"#addx 0x2 \"b\"call $ a $\narguments $b$",
       "16 01000000 16 02000000 2b01000000 6100 2b02000000 6200 00"},
      {"switch case default end_switch", "3c 3e 3f 3d 00", true},
      {"switch :i case :i default :i end_switch", "3c 01 3e 01 3f 01 3d 00", true},
      // blocks
      {"if :i else :i endif", "47 0600 01 48 0400 01 28 00"},
      {"if :i endif", "47 0400 01 28 00"},
      {"if endif", "47 0300 28 00"},
      {"if :i else :i else :i endif", "47 0600 01 48 0600 01 48 0400 01 28 00"},
      {"if if :i endif else :i endif", "47 0a00 47 0400 01 28 48 0400 01 28 00"},
      {"doIf :i doElse :i endif", "25 01 26 01 28 00"},
      {"switch :i case :i endcase default :i end_switch", "3c 01 3e 490600 01 490800 3f 490300 01 3d 00"},
      {"switch case end_switch", "3c 3e 490200 3d 00"},
      // a clause without endcase: its skip field leads to the next clause's token
      {"switch case :i case :i end_switch", "3c 3e 490300 01 3e 490300 01 3d 00"},
      {"switch switch case end_switch case end_switch", "3c 3c 3e 490200 3d 3e 490200 3d 00"},
      // colon commands and select
      {":s{ :s} :a{ :a} :i", "03 04 05 06 01 00"},
      {":u(02:0000001a):u(ff:1)", "02 1a000000 ff 01000000 00"},
      {"select(2f,2, 01 00 03 00) :OFFSET(0):OFFSET(1) :POS(0):POS(1)", "2f 02000000 0100 0300 04000000 00000000 00"},
      {"select(40,0,)select(41,0, )select(37,1, ff 00)", "40 00000000 41 00000000 37 01000000 ff00 00"},
      {":POS(0):i:BREAKTO(0)", "01 2e faffffff 00"},
      {":BREAKTO(5):BREAKTO(5):POS(5):POS(5):i", "2e 05000000 2e 00000000 01 00"},
      {":i :end ??? endif", "01 00"},
  };
  for (const Case& c : cases) {
    const Compiled out = compile(c.text, c.thug1);
    // An "error" row checks no message or bytes, as the comparisons below would have nothing to
    // compare with.
    if (std::string(c.bytes) == "error") {
      EXPECT_NE(out.status, 0) << c.text;
      continue;
    }
    EXPECT_EQ(out.status, 0) << c.text << "\n" << out.console;
    // Skip fields after 47, 48 and 49 count from their own first byte. In 47 0600 01 48 0400 01 28
    // the if field at 1 leads to 7, just behind the else field, and the else field at 5 leads to
    // 9, just behind the endif. A clause's 49 field leads to the next clause token or to
    // end_switch; the one that an endcase writes leads past end_switch, as 490800 at 8 does to 16
    // in the row with case and default.
    EXPECT_EQ(out.bytes, squeeze(c.bytes)) << c.text;
    // A successful compile without includes prints nothing.
    EXPECT_EQ(out.console, "") << c.text;
  }
}

TEST(CompilerReader, ExactDecimalsAreStrtods) {
  // Random decimals of every length around the exact way's limits (19 digits,
  // 2^53, 22 decimals): each it takes must be strtod's double, bit for bit,
  // and most of them must take it.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  // A xorshift generator with a fixed start, so each run tries the same literals. The state is
  // captured by reference and must not be zero, since zero would map to itself for good.
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  // Hand-picked edges: 2^53 and one above it, 1 behind 22 and 23 decimals, a negative zero, a
  // missing digit on either side of the dot, and forms with an exponent or a hex prefix. Whole
  // numbers up to 2^53 and powers of ten up to 10^22 are exact doubles, so dividing one by the
  // other rounds just once and gives the nearest double.
  std::vector<std::string> literals = {"9007199254740992.0",
                                       "9007199254740993.0",
                                       "0.0000000000000000000001",
                                       "0.00000000000000000000001",
                                       "-0.0",
                                       "0.1",
                                       "5.",
                                       ".5",
                                       "1.5e3",
                                       "0x1.0",
                                       "-.",
                                       "1.000000059604644775390625"};
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(next());
    // Keeps between 1 and all of the digits, at most 20 for a 64-bit number, so a literal never
    // ends up without a digit.
    digits.resize(1 + next() % digits.size());
    // One more choice than there are digits, so that the dot can also stand before the first or
    // after the last.
    const std::size_t dot = next() % (digits.size() + 1);
    std::string literal;
    if (next() % 2 != 0) literal += '-';
    literal.append(digits, 0, dot);
    literal += '.';
    literal.append(digits, dot);
    // About a quarter of the literals get up to 23 zeros behind the dot, which pushes many of them
    // over the limit of 22 decimals.
    if (next() % 4 == 0) literal.insert(literal.find('.') + 1, std::string(next() % 24, '0'));
    literals.push_back(literal);
  }
  std::size_t taken = 0;
  for (const std::string& literal : literals) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(literal.data());
    // Preset to a value that few literals have, so that a reader which claims success without
    // storing a result gets caught.
    double value = 1.0;
    // Refusing a literal is allowed; a wrong double is not. The count below keeps refusals from
    // becoming the rule.
    if (!cc::read_exact_decimal(p, p + literal.size(), value)) continue;
    ++taken;
    const double expected = std::strtod(literal.c_str(), nullptr);
    std::uint64_t a, b;
    // Compared as bit patterns because == holds 0.0 and -0.0 to be equal, and the sign of "-0.0"
    // has to survive.
    std::memcpy(&a, &value, sizeof a);
    std::memcpy(&b, &expected, sizeof b);
    EXPECT_EQ(a, b) << literal;
  }
  // Without this a reader that refuses everything would pass the loop above without a single
  // comparison.
  EXPECT_GT(taken, literals.size() / 2);
}

TEST(CompilerBytes, OffsetsCountFromTheByteAfterTheField) {
  // A reference field at index 10 whose label stands at 30, and one at 35 pointing back to 5.
  std::string text;
  // Each :i is one byte, while :POS writes none and just marks the current place. These five
  // therefore put label 2 at index 5, and the four after it bring the BREAKTO token to index 9.
  for (int i = 0; i < 5; ++i) text += ":i";
  text += ":POS(2)";
  for (int i = 0; i < 4; ++i) text += ":i";
  text += ":BREAKTO(1)";  // token at 9, field at 10
  for (int i = 0; i < 16; ++i) text += ":i";
  text += ":POS(1):i:BREAKTO(2)";  // label at 30; token at 31, field at 32
  const Compiled out = compile(text);
  // Has to stop the test here: the output of a failed compile may be shorter, and substr throws
  // when it starts behind the end.
  ASSERT_EQ(out.status, 0);
  // Two hex characters stand for one byte, so 20 is byte 10 and 64 is byte 32. The first field
  // ends at 14, and 30 - 14 = 16 = 0x10, stored low byte first.
  EXPECT_EQ(out.bytes.substr(20, 8), "10000000");
  EXPECT_EQ(out.bytes.substr(64, 8), "e1ffffff");  // 5 - 36 = -31
}

TEST(CompilerBytes, ResolveOffsetsFieldWidths) {
  // Only 4-byte references come from script text; 2-byte ones are filled the
  // same way, and any other width is an internal error.
  Console con;
  cc::CompileState st(con, false);
  st.output_bytes.assign(40, 0);
  // Targets are given as place and label, and first_target maps a label to an index in this list.
  // Label 1 is placed twice, at 30 and at 9; the map points to the first, so 9 must not be used.
  // With it the first field would hold 9 - 14 = -5.
  st.offset_targets = {{30, 1, 0}, {5, 2, 0}, {9, 1, 0}};
  st.first_target = {{1, 0}, {2, 1}};
  // Each reference is the index of its field, the label it wants and the width in bytes. The
  // distance is taken from the end of the field, so the width takes part in the sum: the 2-byte
  // field at 34 counts from 36.
  st.offset_references = {{10, 1, 4}, {20, 2, 4}, {34, 2, 2}};
  cc::resolve_offsets(st);
  EXPECT_EQ(hex(Bytes(st.output_bytes.begin() + 10, st.output_bytes.begin() + 14)), "10000000");  // 30 - 14
  EXPECT_EQ(hex(Bytes(st.output_bytes.begin() + 20, st.output_bytes.begin() + 24)), "edffffff");  // 5 - 24
  EXPECT_EQ(hex(Bytes(st.output_bytes.begin() + 34, st.output_bytes.begin() + 36)), "e1ff");      // 5 - 36

  // The width of 3 is the one thing wrong here, since label 2 is known. The message names the
  // label, not the position of the field.
  st.offset_references = {{0, 2, 3}};
  try {
    cc::resolve_offsets(st);
    ADD_FAILURE() << "no error";
  } catch (const qb::FatalError& e) {
    EXPECT_EQ(e.status, 99);
    // The whole console text can be compared because the first call, which succeeded, printed
    // nothing.
    EXPECT_EQ(con.text(), "INTERNAL: data_offset(2) has size 3\n");
  }
}

// ---- whole texts: errors ----

TEST(CompilerErrors, MessageStatusAndDump) {
  struct Case {
    std::string text;
    const char* message;
    int status;
    const char* dump;  // hex of what temp.dump receives
    bool thug1 = false;
  };
  // In these rows a missing single character gives status 5, an unknown name 6 and anything else
  // 1. The dumps show how far writing had come. A percent command puts out its token before
  // reading its arguments, so %f(1) leaves 1a, but a checksum leaves nothing until it is complete
  // and known. Block fields stay 0000 until their target is reached: in 3c 3e 490600 01 490000 the
  // endcase has settled the clause's field, while its own still waits for end_switch. Keywords
  // need no blank behind them, so "returned" yields 29 and then fails on the e.
  const Case cases[] = {
      // reading primitives, through the items that use them
      {"$ab", "'$' Expected - line 1\n", 5, ""},
      {"$ 1$", "*** error @1: WORD expected!\n", 1, ""},
      // the bracket form of a checksum: "[", exactly 8 hex digits, "]"
      {":i $[1234567]$", "*** error @1: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, "01"},
      {"$[123456789]$", "*** error @1: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, ""},
      {":i\n$[1234567g]$", "*** error @2: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, "01"},
      {"$[ 12345678]$", "*** error @1: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, ""},
      {"$[0x345678]$", "*** error @1: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, ""},
      {"$[12345678", "*** error @1: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, ""},
      {"$[", "*** error @1: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n", 1, ""},
      {"$[12345678]", "'$' Expected - line 1\n", 5, ""},
      {":i $\"abc", "'\"' Expected - line 1\n", 5, "01"},
      {"$\"ab\"c$", "'$' Expected - line 1\n", 5, ""},
      {"$[12345678]x$", "'$' Expected - line 1\n", 5, ""},
      {"$12345678$", "*** error @1: WORD expected!\n", 1, ""},
      {"%s(1,abc)", "*** error @1: STRING expected!\n", 1, "1b"},
      {"% i(1,1)", "*** error @1: WORD expected!\n", 1, ""},
      {"# addx", "*** error @1: WORD expected!\n", 1, ""},
      // directives and percent commands
      {":i\n#foo", "Error at line 2\n", 1, "01"},
      {"%f(1)", "Float needs a dot... add it you fool - line 1\n", 1, "1a"},
      {"%f(+1.0)", "Float needs a dot... add it you fool - line 1\n", 1, "1a"},
      {"%f(1.5e3)", "')' Expected - line 1\n", 5, "1a"},
      {"%vec2(1.0,2)", "Float needs a dot... add it you fool - line 1\n", 1, "1f 0000803f"},
      {"%I(1,1)", "Unknown Percent command 'I' at line 1\n", 1, ""},
      {"%i(123)", "',' Expected - line 1\n", 5, "17"},
      {"%GLOBAL", "'%' Expected - line 1\n", 5, "2d"},
      {"%s(3,\"a\"b\")", "')' Expected - line 1\n", 5, "1b"},
      {":i $a$ #addx 0x1 \"a\"", "Name 'a' is unknown - line 1\n", 6, "01"},
      {"#addx 0x1 \"a\"\n$A$", "Name 'A' is unknown - line 2\n", 6, ""},
      // the line of the name itself, not of what follows it
      {"#addx 0x1 \"a\"\n:i switch $moode$\n\n\n\n", "Name 'moode' is unknown - line 2\n", 6, "01 3c"},
      {":i $\n\nb\n$\n", "Name 'b' is unknown - line 3\n", 6, "01"},
      {"%include \"missing.qbi\"",
       "Including: 'missing.qbi'\n...Couldn't open file 'missing.qbi' (looked in 'missing.qbi')!\n", 1, ""},
      // the statement loop
      {"endif", "endif/else without if at line 1\n", 1, ""},
      {"doElse", "endif/else without if at line 1\n", 1, ""},
      {"end_switch", "case/endcase/endswitch without switch at line 1\n", 1, ""},
      {"endcase", "case/endcase/endswitch without switch at line 1\n", 1, "", true},
      {"default", "Unkown how to handle 'd' at line 1\n", 1, ""},
      {"ANDOR returned", "Unkown how to handle 'e' at line 1\n", 1, "33 32 29"},
      {":i\r\n:i\n  ?", "Unkown how to handle '?' at line 3\n", 1, "01 01"},
      // blanks and line breaks before the first item are whitespace like any other
      {"\n\r\n \t\n:i ?", "Unkown how to handle '?' at line 4\n", 1, "01"},
      // a control character shows as an escape, so that the console shows the whole line
      {std::string(":i\0:i", 5), "Unkown how to handle '\\x00' at line 1\n", 1, "01"},
      {":i \x01", "Unkown how to handle '\\x01' at line 1\n", 1, "01"},
      {":i \x7f \x80", "Unkown how to handle '\\x7f' at line 1\n", 1, "01"},
      {":i \x80", "Unkown how to handle '\x80' at line 1\n", 1, "01"},  // other bytes as they are
      {":\x1b", "Unknown Colon command starting with '\\x1b' at line 1\n", 1, ""},
      {"switch case :i endcase \x7f", "Unknown switch command starting with '\\x7f' in line 1\n", 1,
       "3c 3e 490600 01 490000"},
      // blocks
      {"switch end_switch", "Switch without cases??? fuck you??? Line 1\nOr maybe just a foolish syntax error :P\n", 1,
       "3c"},
      {"switch :i", "Switch without cases??? fuck you??? Line 1\nOr maybe just a foolish syntax error :P\n", 1,
       "3c 01"},
      {"switch :i case :i endcase end_switch", "Unknown switch command starting with 'e' in line 1\n", 1,
       "3c 01 3e 490600 01 490000"},
      {"if switch case endif", "Unknown switch command starting with 'e' in line 1\n", 1, "470000 3c 3e 490000"},
      {"switch case default", "Unkown how to handle 'd' at line 1\n", 1, "3c 3e 490000"},
      {"switch case :i\n", "End of text inside a switch at line 2\n", 1, "3c 3e 490000 01"},
      {"if :i\n", "End of text inside an if block at line 2\n", 1, "470000 01"},
      {"doIf :i", "End of text inside a doIf block at line 1\n", 1, "25 01"},
      {"if :i doElse", "'doElse' cannot close an if block at line 1\n", 1, "470000 01"},
      {"doIf :i else", "'else' cannot close a doIf block at line 1\n", 1, "25 01"},
      {"switch case if end_switch", "'end_switch' cannot close an if block at line 1\n", 1, "3c 3e 490000 470000"},
      {"switch case doIf case", "'case' cannot close a doIf block at line 1\n", 1, "3c 3e 490000 25"},
      // colon commands and select
      {"select(2f,2, 01 00)", "Wrong select syntax...\n", 1, "2f 02000000 0100"},
      {"select(2f 2)", "',' Expected - line 1\n", 5, ""},
      {"select(2f,1, 01 00", "')' Expected - line 1\n", 5, "2f 01000000 0100"},
      {":x{", "Unkown :*{ combo at line 1\n", 1, ""},
      {":i}", "Unkown :*} combo at line 1\n", 1, ""},
      {":x", "Unknown Colon command starting with 'x' at line 1\n", 1, ""},
      {":u(02 :1)", "':' Expected - line 1\n", 5, "02"},
      {":OFFSET(-1)", "')' Expected - line 1\n", 5, ""},
      {"if :end endif", ":end within a switch(0) or an if(1) at line 1\n", 1, "470000"},
      {"switch case doIf :end", ":end within a switch(1) or an if(1) at line 1\n", 1, "3c 3e 490000 25"},
      // the driver
      {":OFFSET(3)", "Offset pointint to non-existing offset 3\n", 1, "00000000 00"},
      {"#addx 0x1 \"a\" :POS(8):BREAKTO(7):BREAKTO(8)", "Offset pointint to non-existing offset 7\n", 1,
       "2e 00000000 2e f6ffffff 2b 01000000 6100 00"},
  };
  for (const Case& c : cases) {
    const Compiled out = compile(c.text, c.thug1);
    EXPECT_EQ(out.status, c.status) << c.text;
    // A row with a null message would leave the console unchecked and compare just status and
    // dump.
    if (c.message != nullptr) {
      EXPECT_EQ(out.console, c.message) << c.text;
    }
    // For a missing label the dump is complete, with name entries and final 00, because labels are
    // resolved last. The unresolved field stays zero, and later ones are still filled: in the last
    // row the reference to 8 ends at index 10 and its label is at 0, giving -10, which is
    // f6ffffff.
    EXPECT_EQ(out.bytes, squeeze(c.dump)) << c.text;
  }
}

TEST(CompilerErrors, SixteenBitFieldsRefuseLongJumps) {
  // The if field holds size - field + 1: 65535 fits, 65536 does not.
  const auto text = [](int lines) {
    // With n one-byte statements the output is 47, two field bytes, n bytes and 28. The field at 1
    // has to reach n + 4, just behind the 28, so it holds n + 3: 65532 statements give 65535, the
    // largest 16-bit value, and one more gives 65536.
    std::string t = "if ";
    for (int i = 0; i < lines; ++i) t += ":i";
    return t + " endif";
  };
  EXPECT_EQ(compile(text(65532)).status, 0);
  const Compiled too_long = compile(text(65533));
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.console, "Jump of 65536 bytes does not fit in 16 bits at line 1\n");
}

// ---- nesting ----

std::string nested(const char* open, const char* body, const char* close, int depth) {
  std::string t;
  for (int i = 0; i < depth; ++i) t += open;
  t += body;
  for (int i = 0; i < depth; ++i) t += close;
  return t;
}

TEST(CompilerNesting, DeepBlocksNeverTouchTheCallStack) {
  const Compiled ifs = compile(nested("if ", ":i ", "endif ", 1000));
  EXPECT_EQ(ifs.status, 0);
  // Each level costs four bytes, 47 with its field and 28; the body and the final 00 add two. The
  // factor 2 turns bytes into hex characters.
  EXPECT_EQ(ifs.bytes.size(), 2u * (1000 * 4 + 2));
  // The field reads low byte first: a0 0f is 0x0fa0 = 4000. Counted from index 1 it leads to 4001,
  // the final 00 behind the last endif.
  EXPECT_EQ(ifs.bytes.substr(0, 6), "47a00f");  // the outer field spans the whole nest: 4000 bytes
  EXPECT_EQ(compile(nested("switch case ", ":i ", "end_switch ", 1000)).status, 0);

  // Far deeper than any stack would allow: doIf has no fields and compiles;
  // if fails on its 16-bit field, with a message.
  const Compiled do_ifs = compile(nested("doIf ", "", "endif ", 100000));
  EXPECT_EQ(do_ifs.status, 0);
  // One byte for each doIf and one for its endif, plus the final 00.
  EXPECT_EQ(do_ifs.bytes.size(), 2u * (200000 + 1));
  const Compiled ifs_deep = compile(nested("if ", ":i ", "endif ", 100000));
  EXPECT_EQ(ifs_deep.status, 1);
  // Blocks close from the inside out, and the fields grow by four with each level: 4, 8, 12 and so
  // on. The 16384th endif would need 65536, and there the compile stops.
  EXPECT_EQ(ifs_deep.console, "Jump of 65536 bytes does not fit in 16 bits at line 1\n");
  const Compiled unclosed = compile(nested("if ", "", "", 100000));
  EXPECT_EQ(unclosed.console, "End of text inside an if block at line 1\n");
}

// ---- includes ----

TEST(CompilerIncludes, NestedIncludesShareNamesAndLabels) {
  qbtest::ScratchDir dir;
  // The second include is named relative to this folder, and the label behind it shows that the
  // outer text goes on once the inner one is done.
  qbtest::write_text("a.qbi", "#addx 0x11 \"x\"\n%include \"sub/b.qbi\"\n:POS(1)");
  std::filesystem::create_directory("sub");
  qbtest::write_text("sub/b.qbi", "#addx 0x22 \"y\"");
  Console con;
  // Reads a.qbi twice, before and after its names and label are used, so both the names and the
  // labels exist in duplicate.
  const qb::CompileOutput out =
      qb::compile_text("%include\"a.qbi\"  :BREAKTO(1) $x$ $y$\n%include \"a.qbi\"", false, con);
  // The lines nest as the includes do: the inner "done." appears before the outer one.
  EXPECT_EQ(con.text(),
            "Including: 'a.qbi'\n...Including: 'sub/b.qbi'\n...done.\ndone.\n"
            "Including: 'a.qbi'\n...Including: 'sub/b.qbi'\n...done.\ndone.\n");
  ASSERT_EQ(out.status, 0);
  // The jump is fbffffff = -5: its field ends at 5 and the first label 1 stands at 0. Had the
  // second label counted, at 15, it would be 10. The name entries, in contrast, are written once
  // for each time their #addx was read, four in all.
  EXPECT_EQ(hex(out.bytes), squeeze("2e fbffffff 16 11000000 16 22000000"
                                    "2b 11000000 7800 2b 22000000 7900 2b 11000000 7800 2b 22000000 7900 00"));
}

TEST(CompilerIncludes, LinesAndClosingKeywordsInIncludedText) {
  qbtest::ScratchDir dir;
  // The included text ends at a keyword that closes the including text's
  // block; the rest of it is skipped and the including text goes on.
  qbtest::write_text("inc.qbi", ":i\n:i endif ??? \n");
  qbtest::write_text("bad.qbi", "\n\n?");  // the blank lines at its start count
  Console con;
  qb::CompileOutput out = qb::compile_text("if\n%include \"inc.qbi\"\n:i endif", false, con);
  EXPECT_EQ(out.status, 0);
  // The endif in the included text ends just that text. The block is closed by the including
  // text's own endif, hence three 01 but a single 28, and the if field at 1 holds 6 to reach index
  // 7.
  EXPECT_EQ(hex(out.bytes), squeeze("470600 01 01 01 28 00"));

  Console con2;
  out = qb::compile_text(":i\n\n%include \"bad.qbi\"", false, con2);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(con2.text(), "Including: 'bad.qbi'\n...Unkown how to handle '?' at line 3\n");

  // A block opened in an included text must close there.
  qbtest::write_text("open.qbi", "if :i");
  Console con3;
  out = qb::compile_text("%include \"open.qbi\" endif", false, con3);
  EXPECT_EQ(con3.text(), "Including: 'open.qbi'\n...End of text inside an if block at line 1\n");
}

TEST(CompilerIncludes, ByteOrderMarkAtTheStartIsSkipped) {
  qbtest::ScratchDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  qbtest::write_text("bom.qbi", bom + "#addx 0x1 \"a\"\n");
  // Carries the mark on its second line, where it has to be read as ordinary bytes and rejected.
  qbtest::write_text("late.qbi", "#/ x\n" + bom);
  struct Case {
    std::string text;
    int status;
    const char* bytes;
    std::string console;
  };
  // A rejected mark shows up by its first byte, EF, which stops the compile. The row with two
  // marks proves that one is dropped and not a whole run of them, and the one with EF BB that an
  // incomplete mark is not dropped at all.
  const Case cases[] = {
      {bom, 0, "00", ""},
      {bom + ":i", 0, "01 00", ""},
      {bom + "%include \"bom.qbi\"\n:i $a$", 0, "01 16 01000000 2b 01000000 6100 00",
       "Including: 'bom.qbi'\n...done.\n"},
      // line numbers as without the mark, blank lines behind it included
      {bom + ":i\n?", 1, "01", "Unkown how to handle '?' at line 2\n"},
      {bom + "\n:i\n?", 1, "01", "Unkown how to handle '?' at line 3\n"},
      // anywhere else the bytes are what they are
      {":i " + bom, 1, "01", "Unkown how to handle '\xEF' at line 1\n"},
      {bom + bom, 1, "", "Unkown how to handle '\xEF' at line 1\n"},
      {"\xEF\xBB:i", 1, "", "Unkown how to handle '\xEF' at line 1\n"},
      {"%include \"late.qbi\"", 1, "", "Including: 'late.qbi'\n...Unkown how to handle '\xEF' at line 2\n"},
  };
  for (const Case& c : cases) {
    const Compiled out = compile(c.text);
    EXPECT_EQ(out.status, c.status) << c.text;
    EXPECT_EQ(out.bytes, squeeze(c.bytes)) << c.text;
    EXPECT_EQ(out.console, c.console) << c.text;
  }
}

TEST(CompilerIncludes, RecursiveIncludeStops) {
  qbtest::ScratchDir dir;
  qbtest::write_text("a.qbs", ":i\n%include \"b.qbi\"");
  // Leads back to the first file under another spelling, "./a.qbs" for "a.qbs", so comparing names
  // as written would not notice the loop.
  qbtest::write_text("b.qbi", "#/ b\n\n%include \"./a.qbs\"");
  Console con;
  EXPECT_EQ(qb::compile_file("a.qbs", false, con), 1);
  EXPECT_EQ(con.text(), "Including: 'b.qbi'\n...Including: './a.qbs'\n...Recursive include of './a.qbs' at line 3\n");
  // The single :i of a.qbs was written before the loop was found. It goes to temp.dump, and no
  // output file may appear.
  EXPECT_EQ(qbtest::read_bytes("temp.dump"), (Bytes{1}));
  EXPECT_FALSE(std::filesystem::exists("a.qbs.qb"));

  // The same file twice in a row is no recursion.
  qbtest::write_text("t.qbi", "#/ nothing\n");
  // The first include has ended before the second begins, so the file is not open inside itself.
  Console con2;
  EXPECT_EQ(qb::compile_text("%include \"t.qbi\" %include \"t.qbi\"", false, con2).status, 0);
}

TEST(CompilerIncludes, OnlyRegularFilesAreRead) {
  // A device would be read until memory runs out, a named pipe would wait
  // for a writer for good.
  qbtest::ScratchDir dir;
  std::filesystem::create_directory("dir.qbi");
  // The call must succeed for the case to mean anything: without the pipe the compile would report
  // the same message for a file that does not exist.
  ASSERT_EQ(::mkfifo("pipe.qbi", 0600), 0);
  for (const char* name : {"/dev/zero", "dir.qbi", "pipe.qbi"}) {
    Console con;
    const qb::CompileOutput out = qb::compile_text(std::string("%include \"") + name + "\"", false, con);
    EXPECT_EQ(out.status, 1) << name;
    // These three are reported just like a file that cannot be opened. The single place in the
    // brackets follows from the text being in memory, with no folder of its own to look in.
    EXPECT_EQ(con.text(), std::string("Including: '") + name + "'\n...Couldn't open file '" + name + "' (looked in '" +
                              name + "')!\n")
        << name;
  }
}

TEST(CompilerIncludes, ChainThousandFilesDeep) {
  qbtest::ScratchDir dir;
  const int depth = 1000;
  const auto file = [](int i) { return std::string("f").append(std::to_string(i)).append(".qbi"); };
  for (int i = 0; i < depth; ++i) {
    std::string text = "if ";
    // The last file includes nothing and ends the chain; each of the others opens its block before
    // handing over to the next file.
    if (i + 1 < depth) text.append("%include \"").append(file(i + 1)).append("\" ");
    text.append(":i endif");
    qbtest::write_text(file(i), text);
  }
  Console con;
  const qb::CompileOutput out = qb::compile_text("%include \"f0.qbi\"", false, con);
  // The console gains text with each include, so a failure shows just the last 200 characters,
  // where the error message stands.
  EXPECT_EQ(out.status, 0) << con.text().substr(con.text().size() - 200);
  // Each file adds an if with its field, one statement and an endif, five bytes, and the final 00
  // comes once. The outermost field is about 5000, well within 16 bits.
  EXPECT_EQ(out.bytes.size(), 1000u * 5 + 1);
}

TEST(CompilerIncludes, FoundBesideTheIncludingFile) {
  // The working folder first, then the folder of the text that includes it,
  // at every depth; only what was not found before is found now.
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("mod/sub");
  qbtest::write_text("mod/a.qbs", "%include \"a_table.qbi\" %include \"sub/b.qbi\" :i $a$ $c$ $w$");
  qbtest::write_text("mod/a_table.qbi", "#addx 0x1 \"a\"");
  qbtest::write_text("mod/sub/b.qbi", "%include \"c.qbi\" %include \"w.qbi\"");
  qbtest::write_text("mod/sub/c.qbi", "#addx 0x3 \"c\"");
  qbtest::write_text("mod/sub/w.qbi", "#addx 0x5 \"w\"");
  qbtest::write_text("w.qbi", "#addx 0x4 \"w\"");  // the working folder's wins
  Console con;
  ASSERT_EQ(qb::compile_file("mod/a.qbs", false, con), 0) << con.text();
  // 32 characters are the first 16 bytes: one for :i and five for each of the three checksums. The
  // name entries behind them are left out. w comes out as 4, from the working folder, and not as
  // the 5 that lies beside b.qbi.
  EXPECT_EQ(hex(qbtest::read_bytes("mod/a.qbs.qb")).substr(0, 32), squeeze("01 16 01000000 16 03000000 16 04000000"));

  Console con2;
  // Compiled on its own, b.qbi is the including file, so its folder is mod/sub and c.qbi is found
  // there.
  EXPECT_EQ(qb::compile_file("mod/sub/b.qbi", false, con2), 0);  // c.qbi beside it, w.qbi here
  Console con3;
  EXPECT_EQ(qb::compile_text("%include \"c.qbi\"", false, con3).status, 1);  // text in memory: no folder
}

TEST(CompilerIncludes, LookedUpInOrderThenByLastPiece) {
  using Paths = std::vector<std::string>;
  // The places are tried in order: the name under base (or as it stands when base is empty), the
  // name in the including file's folder, then its last piece in that folder. A place that repeats
  // an earlier one is listed once, so "t.qbi" from mod/a.qbs gives two and not three. An absolute
  // name is not joined to a folder, but its last piece still is. A backslash also separates
  // pieces, and "s/" has no last piece, so it gets no third place.
  const struct {
    const char* name;
    const char* including;
    const char* base;
    Paths paths;
  } cases[] = {
      {"t.qbi", "a.qbs", "", {"t.qbi"}},
      {"t.qbi", "mod/a.qbs", "", {"t.qbi", "mod/t.qbi"}},
      {"s/t.qbi", "mod/a.qbs", "", {"s/t.qbi", "mod/s/t.qbi", "mod/t.qbi"}},
      {"s\\t.qbi", "mod/a.qbs", "", {"s\\t.qbi", "mod/s\\t.qbi", "mod/t.qbi"}},
      {"s/t.qbi", "mod/a.qbs", "mod/", {"mod/s/t.qbi", "mod/t.qbi"}},
      {"s/t.qbi", "x/a.qbs", "mod", {"mod/s/t.qbi", "x/s/t.qbi", "x/t.qbi"}},
      {"/abs/t.qbi", "mod/a.qbs", "mod/", {"/abs/t.qbi", "mod/t.qbi"}},
      {"s/", "mod/a.qbs", "", {"s/", "mod/s/"}},
      {"s/t.qbi", "", "", {"s/t.qbi", "t.qbi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::include_candidates(c.name, c.including, c.base), c.paths) << c.name;

  // Only what was not found before is found by its last piece; the message names every place.
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("mod/s");
  std::filesystem::create_directories("s");
  qbtest::write_text("mod/t.qbi", "#addx 0x1 \"a\"");
  qbtest::write_text("mod/s/t.qbi", "#addx 0x2 \"a\"");
  qbtest::write_text("mod/a.qbs", "%include \"s/t.qbi\" %include \"gone/t.qbi\" :i $a$");
  Console con;
  EXPECT_EQ(qb::compile_file("mod/a.qbs", false, con), 0) << con.text();
  // Twelve characters are six bytes, the :i and the checksum of $a$. The 2 comes from mod/s/t.qbi.
  // "gone/t.qbi" was found as mod/t.qbi and declares the same name with 1, but later, and the
  // first declaration wins.
  EXPECT_EQ(hex(qbtest::read_bytes("mod/a.qbs.qb")).substr(0, 12), squeeze("01 16 02000000"));
  qbtest::write_text("s/t.qbi", "#addx 0x3 \"a\"");
  Console con2;
  EXPECT_EQ(qb::compile_file("mod/a.qbs", false, con2), 0) << con2.text();  // the working folder's wins
  EXPECT_EQ(hex(qbtest::read_bytes("mod/a.qbs.qb")).substr(0, 12), squeeze("01 16 03000000"));
  qbtest::write_text("mod/b.qbs", "%include \"gone/u.qbi\"");
  Console con3;
  EXPECT_EQ(qb::compile_file("mod/b.qbs", false, con3), 1);
  // gone/u.qbi lies in none of the three places, so all of them are listed, in the order in which
  // they were tried.
  EXPECT_EQ(con3.text(),
            "Including: 'gone/u.qbi'\n...Couldn't open file 'gone/u.qbi' (looked in 'gone/u.qbi', 'mod/gone/u.qbi' "
            "and 'mod/u.qbi')!\n");
}

TEST(CompilerIncludes, FromTheTextsOwnFolder) {
  // The folder given instead of the working one: its includes first, and temp.dump there.
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("mod");
  qbtest::write_text("t.qbi", "#addx 0x1 \"a\"");
  qbtest::write_text("mod/t.qbi", "#addx 0x2 \"a\"");
  qbtest::write_text("mod/a.qbs", "%include \"t.qbi\" :i $a$");
  Console con;
  std::vector<std::string> included;
  // The source and output names still count from the working folder; the folder argument steers
  // the includes and the dump. Both t.qbi files exist, so the 2 below proves that mod/ was asked
  // first.
  EXPECT_EQ(qb::compile_in_folder("mod/a.qbs", "mod", false, con, "mod/out.qb", &included), 0) << con.text();
  EXPECT_EQ(hex(qbtest::read_bytes("mod/out.qb")).substr(0, 12), squeeze("01 16 02000000"));
  // Lists the path under which the include was found, not the name written in the script.
  EXPECT_EQ(included, std::vector<std::string>{"mod/t.qbi"});

  qbtest::write_text("mod/bad.qbs", ":i ?");
  Console con2;
  // The folder may be given with or without its trailing slash; the call above passes it without.
  EXPECT_EQ(qb::compile_in_folder("mod/bad.qbs", "mod/", false, con2, "mod/bad.qb"), 1);
  EXPECT_EQ(qbtest::read_bytes("mod/temp.dump"), (Bytes{1}));
  EXPECT_FALSE(std::filesystem::exists("temp.dump"));
}

// ---- the seam for other front ends ----

TEST(CompileSource, TextsFromTheCallerAndWhereTheCompileStopped) {
  const std::map<std::string, std::string> texts = {
      {"t.qbi", "#addx 0x1 \"a\"\n\n?"},
      {"ok.qbi", "#addx 0x2 \"b\""},
  };
  std::vector<std::string> asked;
  qb::CompileRequest request;
  // name and path have separate uses: name is what the stop places show, path is what read_include
  // receives as the including text, as the two expectations on them below confirm.
  request.name = "main.qbs";
  request.path = "folder/main.qbs";
  // Stands in for the file system. It records who asks for what, and gives each text a path and an
  // identity; a name that is not in the map comes back with the status SourceFile starts with.
  request.read_include = [&](const std::string& name, const std::string& including) {
    asked.push_back(name + " from " + including);
    qb::SourceFile f;
    const auto found = texts.find(name);
    if (found == texts.end()) return f;  // cannot_open
    f.status = qb::SourceFile::Status::ok;
    f.text.assign(found->second.begin(), found->second.end());
    f.path = "mem/" + name;
    f.identity = name;
    return f;
  };
  // All runs share one request and exchange just its text, so a replaced read_include stays in
  // force for later runs. request.text is a view and the text behind it has to outlive the call,
  // which the literals passed here do.
  const auto run = [&](std::string_view text) {
    Console con;
    request.text = text;
    qb::CompileOutput out = qb::compile_source(request, con);
    // The message is what the console shows last.
    EXPECT_TRUE(con.text().ends_with(out.message)) << text;
    return out;
  };
  using Places = std::vector<std::pair<std::string, long long>>;
  // Flattens the stop list, which runs from the outermost text to the one where the compile
  // stopped, into pairs that can be compared and printed.
  const auto places = [](const qb::CompileOutput& out) {
    Places p;
    for (const auto& s : out.stop) p.emplace_back(s.text, s.line);
    return p;
  };

  qb::CompileOutput out = run("%include \"ok.qbi\"\n:i $b$");
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.message.empty() && out.stop.empty());
  EXPECT_EQ(asked, std::vector<std::string>{"ok.qbi from folder/main.qbs"});

  out = run(":i\n%include \"t.qbi\"");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.message, "Unkown how to handle '?' at line 3\n");
  EXPECT_EQ(places(out), (Places{{"main.qbs", 2}, {"t.qbi", 3}}));

  out = run(":i\n\n:i $nope$\n");
  EXPECT_EQ(out.status, 6);
  EXPECT_EQ(out.message, "Name 'nope' is unknown - line 3\n");
  EXPECT_EQ(places(out), (Places{{"main.qbs", 3}}));

  // Found after the text: placed at the reference.
  out = run(":i\n:i :BREAKTO(7)\n:i\n");
  EXPECT_EQ(out.message, "Offset pointint to non-existing offset 7\n");
  EXPECT_EQ(places(out), (Places{{"main.qbs", 2}}));

  out = run("%include \"gone.qbi\"");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.message, "Couldn't open file 'gone.qbi'!\n");  // the reader said nowhere
  EXPECT_EQ(places(out), (Places{{"main.qbs", 1}}));

  // A text that includes itself, by the identity the reader gives.
  request.read_include = [](const std::string&, const std::string&) {
    qb::SourceFile f;
    f.status = qb::SourceFile::Status::ok;
    const std::string text = "#/ me\n%include \"self.qbi\"";
    f.text.assign(text.begin(), text.end());
    f.identity = "self";
    return f;
  };
  out = run("%include \"self.qbi\"");
  EXPECT_EQ(out.message, "Recursive include of 'self.qbi' at line 2\n");
  EXPECT_EQ(places(out), (Places{{"main.qbs", 1}, {"self.qbi", 2}}));
}

// ---- the command ----

TEST(CompileFile, LongInputName) {
  qbtest::ScratchDir dir;
  // 606 characters in total, but each piece stays below the usual limit of 255 for one name, even
  // with ".qb" added, so the file system accepts the path.
  const std::string name = std::string(200, 'n') + "/" + std::string(200, 'm') + "/" + std::string(200, 's') + ".qbs";
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  qbtest::write_text(name, ":i");
  Console con;
  EXPECT_EQ(qb::compile_file(name, false, con), 0);
  EXPECT_EQ(qbtest::read_bytes(name + ".qb"), (Bytes{1, 0}));
}

// ---- the index a front end asks for ----

// compile_source of `text` with an index, read where it stands as the language server has it read.
qb::CompileOutput compile_indexed(const std::string& text, qb::CompileIndex& index) {
  qb::CompileRequest request;
  request.text = text;
  // Promises that a zero byte follows the text, which lets it be read without a copy. A
  // std::string guarantees that byte; a view into the middle of a larger buffer would not.
  request.text_ends_in_zero = true;
  request.index = &index;
  Console con;
  return qb::compile_source(request, con);
}

// A text read where it stands compiles as its copy does; UTF-16 is still
// turned into 8 bits (or refused) in a copy, the caller's text left alone.
TEST(CompilerIndex, TextReadInPlaceCompilesAsItsCopy) {
  const std::string script = ":i $[2a000000]$ %i(5,00000005)\n:i";
  std::string le = "\xff\xfe";
  // The braces build a string of two characters, the letter and a zero, which is UTF-16 with the
  // low byte first. With parentheses the same arguments would mean a repeat count.
  for (const char c : script) le += std::string{c, '\0'};
  // The same UTF-16 without the mark at its start, so the encoding has to be recognised from the
  // bytes.
  std::string bare;
  for (const char c : script) bare += std::string{c, '\0'};
  for (const std::string& text : {script, le, bare, std::string(":i $Nope$\n:i")}) {
    // A separate copy to compare with at the end, as any write into the caller's buffer would show
    // in text itself.
    const std::string before = text;
    qb::CompileIndex index;
    const qb::CompileOutput in_place = compile_indexed(text, index);
    qb::CompileIndex copy_index;
    qb::CompileRequest request;
    // text_ends_in_zero is left unset here, so this compile takes the copying way that the other
    // is measured against.
    request.text = text;
    request.index = &copy_index;
    Console con;
    const qb::CompileOutput copied = qb::compile_source(request, con);
    EXPECT_EQ(in_place.status, copied.status) << before;
    EXPECT_EQ(in_place.message, copied.message) << before;
    EXPECT_EQ(in_place.bytes, copied.bytes) << before;
    // Has to hold before the loop below, which uses one index for both lists.
    ASSERT_EQ(index.errors.size(), copy_index.errors.size()) << before;
    for (std::size_t k = 0; k < index.errors.size(); ++k) EXPECT_EQ(index.errors[k].word, copy_index.errors[k].word);
    EXPECT_EQ(text, before);
  }
}

TEST(CompilerIndex, PlacesOfWhatTheCompileRead) {
  qbtest::ScratchDir dir;
  qbtest::write_text("t.qbi", "#/ names\r\n  #addx 0x00000007 \"Seven\"\n");
  const std::string text =
      "#addx 0x0000002a \"Answer\"\n"
      ":i function $Answer$ if $ [2a000000] $\n"
      ":i %i( 7 , 00000008 ) %f(0.5) %s(3, \"ab\")\n"
      "%include \"t.qbi\"\n"
      ":i $Seven$ endif :POS(3) :BREAKTO(3) select(2f,1,01 02) endfunction\n";
  qb::CompileIndex index;
  const qb::CompileOutput out = compile_indexed(text, index);
  ASSERT_EQ(out.status, 0) << out.message;
  // The counts are asserted because the lines below use fixed positions in these lists, which
  // would otherwise reach past their ends.
  ASSERT_EQ(index.declarations.size(), 2u);
  ASSERT_EQ(index.names.size(), 3u);
  ASSERT_EQ(index.integers.size(), 1u);
  ASSERT_EQ(index.jumps.size(), 2u);
  ASSERT_EQ(index.blocks.size(), 2u);
  ASSERT_EQ(index.functions.size(), 1u);
  ASSERT_EQ(index.includes.size(), 1u);
  ASSERT_EQ(index.texts.size(), 2u);
  EXPECT_EQ(index.texts[1].text, "#/ names\r\n  #addx 0x00000007 \"Seven\"\n");
  EXPECT_EQ(index.includes[0].path, "t.qbi");
  EXPECT_EQ(index.includes[0].text, 1u);
  EXPECT_EQ(index.names[1].checksum, 42u);  // the bracket's bytes in file order
  EXPECT_EQ(index.names[2].checksum, 7u);
  EXPECT_EQ(index.integers[0].value, 7);
  EXPECT_EQ(index.integers[0].hex_value, 8u);
  EXPECT_EQ(index.functions[0].name, "Answer");
  EXPECT_TRUE(index.functions[0].closed);
  EXPECT_EQ(index.jumps[1].kind, qb::JumpUse::Kind::break_to);
  EXPECT_EQ(index.blocks[1].kind, qb::BlockUse::Kind::select);

  // Each row pairs a recorded span with the exact characters it has to cover, delimiters included.
  // Items of one kind are listed in reading order, included texts among them, which is why Seven
  // is declaration 1.
  const struct {
    qb::TextSpan span;
    const char* text;
    std::size_t in_text;
    long long line;
  } cases[] = {
      {index.declarations[0].place, "#addx 0x0000002a \"Answer\"", 0, 1},
      {index.declarations[1].place, "#addx 0x00000007 \"Seven\"", 1, 2},
      {index.names[0].place, "$Answer$", 0, 2},
      {index.names[1].place, "$ [2a000000] $", 0, 2},
      {index.names[1].word_place(), "2a000000", 0, 2},
      {index.functions[0].keyword, "function", 0, 2},
      {index.functions[0].name_place, "$Answer$", 0, 2},
      {index.functions[0].end, "endfunction", 0, 5},
      {index.blocks[0].open, "if", 0, 2},
      {index.blocks[0].close, "endif", 0, 5},
      {index.blocks[1].open, "select", 0, 5},
      {index.integers[0].place, "%i( 7 , 00000008 )", 0, 3},
      {index.integers[0].decimal, "7", 0, 3},
      {index.integers[0].hex, "00000008", 0, 3},
      {index.floats[0].place, "%f(0.5)", 0, 3},
      {index.strings[0].place, "%s(3, \"ab\")", 0, 3},
      {index.strings[0].length, "3", 0, 3},
      {index.includes[0].place, "%include \"t.qbi\"", 0, 4},
      {index.names[2].place, "$Seven$", 0, 5},
      {index.jumps[0].place, ":POS(3)", 0, 5},
      {index.jumps[1].place, ":BREAKTO(3)", 0, 5},
  };
  for (const auto& c : cases) {
    // Text 0 is compared with the caller's own string, as it was compiled where it stands; an
    // included text is taken from the copy the index keeps.
    const std::string& in = c.in_text == 0 ? text : index.texts[c.in_text].text;
    const qb::TextSpan& s = c.span;
    EXPECT_EQ(s.text, c.in_text) << c.text;
    // begin is the first byte and end is one past the last, so the difference is the length.
    // Cutting the span out of its text catches a shift that a mere comparison of lengths would
    // miss.
    EXPECT_EQ(in.substr(s.begin, s.end - s.begin), c.text);
    EXPECT_EQ(s.line, c.line) << c.text;
  }
}

TEST(CompilerIndex, GoesOnAtTheNextStatementWithItsBlocksOpen) {
  const std::string text =
      ":i $Nope$ $Other$\n"  // the first error: the rest of the statement is skipped
      ":i if ?\n"            // the if stays open ...
      ":i endif\n"           // ... and closes here
      ":i :BREAKTO(9) $[12]$\n"
      ":i";
  qb::CompileIndex index;
  const qb::CompileOutput out = compile_indexed(text, index);
  Console con;
  const qb::CompileOutput plain = qb::compile_text(text, false, con);
  // The four are the name Nope, the "?", the short bracket checksum and the missing label 9. Other
  // is unknown as well but adds none, because the rest of its statement was skipped.
  ASSERT_EQ(index.errors.size(), 4u);
  EXPECT_EQ(out.status, plain.status);
  EXPECT_EQ(out.message, plain.message);
  EXPECT_EQ(index.errors[0].message, con.text());
  EXPECT_EQ(index.errors[0].status, 6);
  EXPECT_EQ(index.errors[0].fault, qb::CompileError::Fault::unknown_name);
  EXPECT_EQ(index.errors[0].word, "Nope");
  // Position 3 is the dollar sign, so the place of an unknown name starts at the name itself.
  EXPECT_EQ(index.errors[0].place.begin, 4u);
  EXPECT_EQ(index.errors[1].message, "Unkown how to handle '?' at line 2\n");
  EXPECT_EQ(index.errors[1].stop[0].line, 2);
  EXPECT_TRUE(index.errors[1].word.empty());
  // The first line is 18 bytes long with its line feed, so the second starts at offset 18, and the
  // "?" stands six bytes into it.
  EXPECT_EQ(index.errors[1].place.begin, 18u + 6u);  // line 2, column 6
  EXPECT_EQ(index.errors[2].stop[0].line, 4);
  EXPECT_EQ(index.errors[2].message.substr(0, 17), "*** error @4: CHE");
  // Labels are looked up after the whole text has been read, so this error comes last although its
  // BREAKTO stands before the bad checksum on the same line.
  EXPECT_EQ(index.errors[3].message, "Offset pointint to non-existing offset 9\n");
  ASSERT_EQ(index.blocks.size(), 1u);
  EXPECT_TRUE(index.blocks[0].closed);
  EXPECT_EQ(index.blocks[0].close.line, 3);

  // A block left open at the end of a text is given up there, and the compile ends.
  qb::CompileIndex open;
  EXPECT_EQ(compile_indexed(":i if ? \n :i switch %i(1,1)\n", open).status, 1);
  // One error for the "?" and one for the end of the text. Both the if and the switch are still
  // open there, yet only one of them is reported.
  EXPECT_EQ(open.errors.size(), 2u);
}

TEST(CompilerIndex, FirstErrorIsTheOneACompileWithoutItStopsAt) {
  qbtest::ScratchDir dir;
  // Including this one puts an error inside an included text, so that the stop lists compared
  // below can hold more than one place.
  qbtest::write_text("t.qbi", "#addx 0x1 \"Inc\"\n:i $Missing$\n");
  const std::string damage[] = {"?",      "$",   "%", "endif", " :BREAKTO(999) ", "\"", "%include \"t.qbi\"",
                                "$Nope$", "case"};
  std::mt19937 rng(11);
  int failed = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    for (const bool thug1 : {false, true}) {
      std::string text = qbtest::StreamGenerator(seed, thug1).generate().text;
      // Up to two pieces of damage. Texts that get none keep the successful path covered, where
      // the output bytes have to agree.
      const std::size_t count = rng() % 3;
      // The position may equal the size, which appends the damage at the very end.
      for (std::size_t k = 0; k < count; ++k) text.insert(rng() % (text.size() + 1), damage[rng() % std::size(damage)]);
      Console plain_con;
      const qb::CompileOutput plain = qb::compile_text(text, thug1, plain_con);
      qb::CompileRequest request;
      request.text = text;
      request.thug1_mode = thug1;
      qb::CompileIndex index;
      request.index = &index;
      Console con;
      const qb::CompileOutput out = qb::compile_source(request, con);
      ASSERT_EQ(out.status, plain.status) << text;
      // When the plain compile succeeds, collecting an index must not report errors or change a
      // single output byte.
      if (plain.status == 0) {
        EXPECT_TRUE(index.errors.empty()) << text;
        EXPECT_EQ(out.bytes, plain.bytes);
        continue;
      }
      ++failed;
      // The first entry and its stop list are used below, so both sizes are asserted before they
      // are indexed.
      ASSERT_FALSE(index.errors.empty()) << text;
      EXPECT_EQ(index.errors[0].message, plain.message) << text;
      ASSERT_EQ(index.errors[0].stop.size(), plain.stop.size()) << text;
      for (std::size_t k = 0; k < plain.stop.size(); ++k) {
        EXPECT_EQ(index.errors[0].stop[k].text, plain.stop[k].text);
        EXPECT_EQ(index.errors[0].stop[k].line, plain.stop[k].line) << text;
      }
    }
  }
  // Out of 300 compiles, 150 seeds in both modes. Were the damage to miss, the comparisons of
  // errors above would hardly run and the test would pass without showing much.
  EXPECT_GT(failed, 50);  // the damage did reach the compiler
}

}  // namespace
