#include "format/format.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "decompiler/decompiler.hpp"
#include "qb/dictionary.hpp"
#include "stream_generator.hpp"

namespace {

// The table every case includes from memory.
const std::string table = "#addx 0x1 \"a\"\n#addx 0x2 \"b\"\n#addx 0x3 \"F\"\n#addx 0x4 \"P\"\n";

// The returned function owns the map, moved into its capture, so it stays valid after this call's
// parameter is gone.
qb::SourceReader reader(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& name, const std::string&) {
    qb::SourceFile f;
    const auto found = files.find(name);
    // A name outside the map gets a default SourceFile back, with its status never set to ok here.
    if (found == files.end()) return f;
    f.status = qb::SourceFile::Status::ok;
    f.text.assign(found->second.begin(), found->second.end());
    f.path = name;
    f.identity = name;
    return f;
  };
}

// Naming `files` replaces the default map rather than adding to it, so a caller that passes its
// own must list each include its text needs.
qb::FormatOutput format(const std::string& text, bool thug1 = false,
                        std::map<std::string, std::string> files = {{"t.qbi", table}}) {
  qb::FormatRequest request;
  request.text = text;
  request.name = "main.qbs";
  request.thug1_mode = thug1;
  request.read_include = reader(std::move(files));
  return qb::format_source(request);
}

TEST(Format, LaysOutTheTokensAsTheDecompilerDoes) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The formatter compiles what it is given, so a case that uses names needs this include to
  // declare them; the jump mark case uses none and goes without.
  const std::string head = "%include \"t.qbi\"\n";
  // Expected texts end in exactly one line break, whether the input had none or several. Depth is
  // counted in tabs: in the first case the function puts `:i if` at one tab and the if puts `$b$`
  // at two, then `endif` drops back to one and `endfunction` to none.
  const Case cases[] = {
      {"statements run together, odd blanks and indents",
       head + "   :i function $F$ :i $a$=%i(1,1)   :i if $a$ :i $b$ = $a$\n\n\n:i endif :i endfunction",
       head + ":i function $F$\n\t:i $a$ = %i(1,1)\n\t:i if $a$\n\t\t:i $b$ = $a$\n\t:i endif\n:i endfunction\n"},
      {"a call's arguments go on their own line, one level in", head + ":i call $P$ arguments $a$ = %i(1,1) :i $P$ $b$",
       head + ":i call $P$ arguments \n\t$a$ = %i(1,1)\n:i $P$\n\t$b$\n"},
      {"a comment at a line's end stays there, one of its own stands at the level",
       head + ":i function $F$ #/ starts\n:i $a$ = %i(1,1)\n        #/ own\n:i endfunction",
       head + ":i function $F$ #/ starts\n\t:i $a$ = %i(1,1)\n\t#/ own\n:i endfunction\n"},
      {"a comment in the middle of a statement ends the line; the statement goes on below",
       head + ":i $a$ = #/ why\n %i(1,1)", head + ":i $a$ = #/ why\n%i(1,1)\n"},
      {"an empty line before a comment or #addx line is kept (one), others go",
       head + "\n\n\n#/ note\n\n#addx 0x9 \"c\"\n\n\n:i $c$ = $a$",
       head + "\n#/ note\n\n#addx 0x9 \"c\"\n\n:i $c$ = $a$\n"},
      {"spellings stay: blanks inside a value, a keyword read as a prefix, the bracket form",
       head + ":i $a$ = %i( 7 ,  0) :i if $a$ ANDOR $[02000000]$ :i endif",
       head + ":i $a$ = %i( 7 ,  0)\n:i if $a$ AND  OR $[02000000]$\n:i endif\n"},
      {"everything after :end stays as it is", head + ":i $a$ :i :end   whatever\n\t follows\n\n",
       head + ":i $a$\n:i :end   whatever\n\t follows\n"},
      {"a jump mark at the very start opens no blank", ":POS(1) :i :BREAKTO(1)", ":POS(1) \n:i \n:BREAKTO(1)\n"},
      {"CRLF line ends", head + ":i $a$ #/ x\r\n:i $b$\r\n", head + ":i $a$ #/ x\n:i $b$\n"},
      {"a UTF-8 byte-order mark stays, blanks at the start go", "\xEF\xBB\xBF \n " + head + " :i $a$",
       "\xEF\xBB\xBF" + head + ":i $a$\n"},
  };
  for (const Case& c : cases) {
    const qb::FormatOutput out = format(c.text);
    EXPECT_EQ(out.status, 0) << c.what << ": " << out.message;
    EXPECT_EQ(out.text, c.expected) << c.what;
    // Formatting what it formatted changes nothing.
    EXPECT_EQ(format(out.text).text, out.text) << c.what;
  }
}

TEST(Format, UTF16TextComesOutIn8Bits) {
  const std::string text = "%include \"t.qbi\" :i $a$";
  std::string utf16 = "\xFF\xFE";
  // The braces matter: they make a two-character string, the low byte then a zero high byte, while
  // parentheses would ask for `c` copies of the zero. This widening is right only because the text
  // is plain ASCII.
  for (const char c : text) utf16 += std::string{c, '\0'};
  const qb::FormatOutput out = format(utf16);
  EXPECT_EQ(out.status, 0) << out.message;
  EXPECT_EQ(out.text, "%include \"t.qbi\"\n:i $a$\n");
}

TEST(Format, ASwitchIndentsByItsDialect) {
  const std::string text =
      "%include \"t.qbi\"\n:i switch $a$ :i case %i(1,1) :i $b$ :i endcase default :i $b$ :i end_switch";
  // A case body sits one level below its case, and `endcase` stays at the body's level. `default`
  // returns to one tab, and `end_switch` still stands at the depth of the default body, two tabs.
  EXPECT_EQ(format(text).text,
            "%include \"t.qbi\"\n:i switch $a$\n\t:i case %i(1,1)\n\t\t:i $b$\n\t\t:i endcase\n\tdefault \n\t\t:i $b$\n"
            "\t\t:i end_switch\n");
  const std::string thug1 = "%include \"t.qbi\"\n:i switch $a$ :i case %i(1,1) :i $b$ :i end_switch";
  // In this dialect a case opens no level, so its body and `end_switch` stay at one tab.
  EXPECT_EQ(format(thug1, true).text,
            "%include \"t.qbi\"\n:i switch $a$\n\t:i case %i(1,1)\n\t:i $b$\n\t:i end_switch\n");
}

TEST(Format, LeavesAloneWhatItCannotFormatSafely) {
  // A text that does not compile: the compile's own message and status.
  const std::string broken = "%include \"t.qbi\"\n:i $zz$";
  const qb::FormatOutput refused = format(broken);
  EXPECT_EQ(refused.status, 6);
  EXPECT_EQ(refused.message, "Name 'zz' is unknown - line 2\n");
  EXPECT_TRUE(refused.text.empty());

  // An included table that changes between the compile of the text and that
  // of its formatted form: the two compiles differ, so nothing is given back.
  int reads = 0;
  qb::FormatRequest request;
  const std::string text = "%include \"t.qbi\"   :i $a$";
  request.text = text;
  // The first read declares `a` as 0x1 and later ones as 0x5, so the same name compiles to a
  // different checksum the second time.
  request.read_include = [&](const std::string&, const std::string&) {
    qb::SourceFile f;
    f.status = qb::SourceFile::Status::ok;
    const std::string body = ++reads == 1 ? "#addx 0x1 \"a\"" : "#addx 0x5 \"a\"";
    f.text.assign(body.begin(), body.end());
    return f;
  };
  const qb::FormatOutput changed = qb::format_source(request);
  // One read for each compile; a formatter that cached the include would stop at 1 and miss the
  // difference.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.message, qb::format_changes_bytes);
  EXPECT_TRUE(changed.text.empty());
}

// Generated texts, written with random blanks, line breaks and comments
// between their items: none is refused, a second run changes nothing, and the
// decompiled text of their bytes (with the notes a name list adds) formats to
// itself.
TEST(Format, GeneratedTextsAreNeverRefused) {
  for (const bool thug1 : {false, true}) {
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (thug1 ? " -thug1" : ""));
      const qbtest::GeneratedStream gen = qbtest::StreamGenerator(seed, thug1).generate();
      const qb::FormatOutput once = format(gen.text, thug1);
      // ASSERT rather than EXPECT, so the first bad seed ends the test instead of repeating the
      // failure over up to 600 runs; the trace above names the seed and dialect.
      ASSERT_EQ(once.status, 0) << once.message << "\n--- text:\n" << gen.text;
      ASSERT_EQ(format(once.text, thug1).text, once.text) << gen.text;

      qb::NameDictionary names;
      names.add_text(gen.names);
      qb::Console decompiled;
      const qb::DecompileResult r =
          qb::decompile(gen.bytes, qb::DecompileRequest{"gen.qb_table.qbi", thug1, false, {}, &names}, decompiled);
      ASSERT_EQ(r.status, 0);
      const std::string text(decompiled.text());
      const qb::FormatOutput same = format(text, thug1, {{"gen.qb_table.qbi", r.table_text}});
      ASSERT_EQ(same.status, 0) << same.message << "\n--- decompiled:\n" << text;
      ASSERT_EQ(same.text, text);
    }
  }
}

}  // namespace
