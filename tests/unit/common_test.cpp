#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/names.hpp"
#include "common/number.hpp"
#include "common/paths.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "scratch.hpp"

namespace {

TEST(ParseNumber, Cases) {
  struct Case {
    const char* text;
    int base;
    std::int32_t value;
  };
  const Case cases[] = {
      {"12a", 0, 298},
      {"0x1f", 0, 31},
      {"10", 0, 10},
      {"--5", 0, 5},
      {"---5", 0, -5},
      {"-0x10", 0, -16},
      {"0X10", 0, 0},
      {"ffffffff", 16, -1},
      {"4294967295", 0, -1},
      {"0x10", 16, 16},
      {"", 0, 0},
      {"-", 16, 0},
      {"0x", 0, 0},
      {"7b)", 16, 0x7b},
      {"3f142ab9", 16, 0x3f142ab9},
      // longer than any fixed digit buffer: all digits count, wrapping mod 2^32
      {"000000000000000000000000000000000000000000000000000000000000000000000012", 0, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::parse_number(c.text, c.base), c.value) << c.text;
}

TEST(ParseNumber, StopsAtEmbeddedZero) {
  const std::string text(
      "12\0"
      "34",
      5);
  EXPECT_EQ(qb::parse_number(text, 0), 12);
}

// UTF-16 as the bytes of `text` (ASCII) in either order, behind `prefix`.
qb::Bytes utf16(const std::string& prefix, const std::string& text, bool big_endian) {
  qb::Bytes out(prefix.begin(), prefix.end());
  for (const char c : text) {
    out.push_back(big_endian ? 0 : static_cast<std::uint8_t>(c));
    out.push_back(big_endian ? static_cast<std::uint8_t>(c) : 0);
  }
  return out;
}

qb::Bytes with(qb::Bytes b, std::initializer_list<std::uint8_t> more) {
  b.insert(b.end(), more);
  return b;
}

TEST(ReadUtf16Text, ConvertsMarkedAsciiAndRefusesTheRest) {
  using qb::TextEncoding;
  const std::string le = "\xFF\xFE";
  const std::string be = "\xFE\xFF";
  const std::string script = "#addx 0x1 \"a\"\r\n:i $a$\r\n";
  struct Case {
    const char* what;
    qb::Bytes in;
    TextEncoding encoding;
    long long line;
    std::string out;  // the text afterwards (refused: unchanged)
  };
  const std::vector<Case> cases = {
      {"8-bit", {':', 'i'}, TextEncoding::bytes, 0, ":i"},
      {"empty", {}, TextEncoding::bytes, 0, ""},
      {"UTF-8 mark", {0xEF, 0xBB, 0xBF, ':'}, TextEncoding::bytes, 0, "\xEF\xBB\xBF:"},
      {"little-endian", utf16(le, script, false), TextEncoding::converted, 0, script},
      {"big-endian", utf16(be, script, true), TextEncoding::converted, 0, script},
      {"mark alone", utf16(le, "", false), TextEncoding::converted, 0, ""},
      {"zero character", utf16(be, std::string("a\0b", 3), true), TextEncoding::converted, 0, std::string("a\0b", 3)},
      // the first character outside ASCII, with its line
      {"e acute", with(utf16(le, "a\nb\n", false), {0xE9, 0}), TextEncoding::refused, 3, ""},
      {"euro sign", with(utf16(be, "\n", true), {0x20, 0xAC}), TextEncoding::refused, 2, ""},
      {"high byte only", with(utf16(le, "", false), {'\n', 0x01}), TextEncoding::refused, 1, ""},
      {"half character", with(utf16(le, "\n:i", false), {':'}), TextEncoding::refused, 2, ""},
      // without a mark: refused when it shows as UTF-16
      {"bare little-endian", utf16("", ":i\r\n", false), TextEncoding::refused, 1, ""},
      {"bare big-endian", utf16("", ":i", true), TextEncoding::refused, 1, ""},
      {"zeros on both sides", {'a', 0, 0, 'b'}, TextEncoding::bytes, 0, std::string("a\0\0b", 4)},
      {"zeros only", {0, 0}, TextEncoding::bytes, 0, std::string(2, '\0')},
      {"odd size", {'a', 0, 'b'}, TextEncoding::bytes, 0, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    qb::Bytes text = c.in;
    const qb::TextReading r = qb::read_utf16_text(text);
    EXPECT_EQ(r.encoding, c.encoding) << c.what;
    if (c.encoding == TextEncoding::refused) {
      EXPECT_EQ(r.line, c.line) << c.what;
      EXPECT_EQ(text, c.in) << c.what;
    } else {
      EXPECT_EQ(std::string(text.begin(), text.end()), c.out) << c.what;
    }
  }
}

TEST(VisibleChar, ControlCharactersAsEscapes) {
  const std::pair<char, const char*> cases[] = {
      {'a', "a"},        {' ', " "},       {'\'', "'"},      {'\\', "\\"},      {'\t', "\\t"},
      {'\n', "\\n"},     {'\r', "\\r"},    {'\0', "\\x00"},  {'\x01', "\\x01"}, {'\x1f', "\\x1f"},
      {'\x7f', "\\x7f"}, {'\x80', "\x80"}, {'\xff', "\xff"},
  };
  for (const auto& [c, shown] : cases) EXPECT_STREQ(qb::visible_char(c).text, shown) << int(c);
}

TEST(DecodeConsoleText, Utf8WhenValidOtherwiseLatin1) {
  const std::pair<std::string_view, std::u16string_view> cases[] = {
      {"", u""},
      {"plain ASCII\n", u"plain ASCII\n"},
      {"\xC3\x91o \xC3\x9Cnter", u"\u00D1o \u00DCnter"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", u"\u20AC \U0001F600"},
      {"\xD1o", u"\u00D1o"},                              // Latin-1
      {"\xC3\x91 \xD1", u"\u00C3\u0091 \u00D1"},          // one stray byte: the whole text is Latin-1
      {"\xC3", u"\u00C3"},                                // cut short
      {"\xC0\xAF", u"\u00C0\u00AF"},                      // overlong
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
      {"\x80", u"\u0080"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(qb::decode_console_text(text), shown) << text;
}

TEST(IncompleteUtf8Tail, CountsOnlyAStartThatCanGoOn) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},         {"abc", 0},  {"a\xC3", 1}, {"a\xC3\x91", 0}, {"\xE2\x82", 2}, {"\xE2", 1}, {"\xF0\x9F\x98", 3},
      {"\xF0\x9F", 2}, {"\x80", 0}, {"a\xD1", 1}, {"\xE0\x80", 0},  // could only be overlong
      {"\xFF", 0},
  };
  for (const auto& [text, tail] : cases) EXPECT_EQ(qb::incomplete_utf8_tail(text), tail) << text;
}

TEST(SplitWindowsCommandLine, TheRuntimeRulesWithAQuotedFoldersBackslashKept) {
  using Args = std::vector<std::string>;
  const std::pair<std::string_view, Args> cases[] = {
      {"qbtool.exe -c a.qbs", {"qbtool.exe", "-c", "a.qbs"}},
      {"\"C:\\Program Files\\qbtool.exe\" x", {"C:\\Program Files\\qbtool.exe", "x"}},
      {"q \t a  b\t", {"q", "a", "b"}},
      {"q \"a b\"c \"\"", {"q", "a bc", ""}},
      // Backslashes are plain unless a quote follows them.
      {"q C:\\a\\b\\ \\\\x", {"q", "C:\\a\\b\\", "\\\\x"}},
      {"q a\\\"b \\\\\"c d\"", {"q", "a\"b", "\\c d"}},
      {"q \"say \\\"hi\\\"\"", {"q", "say \"hi\""}},
      // Two quotes inside quotes are one, and end the quotes.
      {"q \"a \"\"b\"\" c\"", {"q", "a \"b", "c"}},
      // The change: a quoted folder ending in a backslash.
      {"q -c \"my folder\\\" -thug1", {"q", "-c", "my folder\\", "-thug1"}},
      {"q -c \"my folder\\\"", {"q", "-c", "my folder\\"}},
      {"q \"C:\\a b\\\\\\\"\t-thug1", {"q", "C:\\a b\\\\\\", "-thug1"}},
      // Left as it was: an even count (the escaped form), outside quotes, and
      // a quote that does not end the argument.
      {"q \"C:\\a b\\\\\" -thug1", {"q", "C:\\a b\\", "-thug1"}},
      {"q a\\\" b", {"q", "a\"", "b"}},
      {"q \"a\\\"b\" c", {"q", "a\"b", "c"}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(qb::split_windows_command_line(line), args) << line;
}

// Text with no repeats over short stretches, so that a piece out of place shows.
std::string numbered_text(std::size_t size) {
  std::string t(size, ' ');
  for (std::size_t k = 0; k < size; ++k) t[k] = static_cast<char>('a' + (k * 7 + k / 26) % 26);
  return t;
}

// How far `text` agrees with `expected` (where it first differs), and whether it is as long.
void expect_same_text(const std::string& text, const std::string& expected) {
  const auto agree = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end()).first - text.begin();
  EXPECT_EQ(static_cast<std::size_t>(agree), expected.size());
  EXPECT_EQ(text.size(), expected.size());
}

// Text is UTF-8 when its bytes are, else Latin-1 byte for byte (never
// windows-1252: 0x80 stays U+0080).
TEST(TextAsUtf8, Utf8ElseLatin1) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                // valid UTF-8 stays as it is
      {"caf\xE9", "caf\xC3\xA9"},                    // Latin-1 é
      {"\x80\x92\xFF", "\xC2\x80\xC2\x92\xC3\xBF"},  // C1 controls are Latin-1 too
      {"\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},  // one bad byte: the whole text is Latin-1
  };
  for (const auto& c : cases) EXPECT_EQ(qb::text_as_utf8(c.bytes), c.text) << c.bytes;
}

TEST(Console, PiecesLongerThanItsBuffersArriveWhole) {
  // Formatted text of 255 bytes fits the formatting buffer; longer text takes
  // another way, and the longest is more than the memory buffer holds. Plain
  // writes and room() of more than the sink's buffer go past it.
  const std::string huge = numbered_text(200000);
  for (const bool with_sink : {false, true}) {
    SCOPED_TRACE(with_sink ? "with a sink" : "in memory");
    std::FILE* sink = with_sink ? std::tmpfile() : nullptr;
    if (with_sink) {
      ASSERT_NE(sink, nullptr);
    }
    std::string expected;
    {
      qb::Console con(sink);
      for (const std::size_t size : {255, 256, 257, 5000, 70000}) {
        SCOPED_TRACE(size);
        const std::string arg = numbered_text(size - 2);
        con.print("<%s>", arg.c_str());
        expected += "<" + arg + ">";
        expect_same_text(qb::format_text("<%s>", arg.c_str()), "<" + arg + ">");
      }
      con.put('!');
      con.write(huge);
      char* room = con.room(huge.size());
      std::memcpy(room, huge.data(), huge.size());
      con.commit(room + huge.size());
      con.print("%d", 42);
      expected += "!" + huge + huge + "42";
      if (!with_sink) {
        expect_same_text(con.text(), expected);
      }
      con.flush();
      EXPECT_FALSE(con.failed());
    }
    if (with_sink) {
      std::rewind(sink);
      std::string written(expected.size() + 1, '\0');
      written.resize(std::fread(written.data(), 1, written.size(), sink));
      std::fclose(sink);
      expect_same_text(written, expected);
    }
  }
}

TEST(WriteFileAtomic, ReplacesAndLeavesNoTemporaries) {
  qbtest::ScratchDir dir;
  ASSERT_TRUE(qb::write_file_atomic("out.bin", qb::Bytes{1, 2, 3}));
  ASSERT_TRUE(qb::write_file_atomic("out.bin", qb::Bytes{4}));
  EXPECT_EQ(qbtest::read_bytes("out.bin"), qb::Bytes{4});
  // The longest name a directory entry may have leaves no room for a suffix.
  const std::string longest(255, 'n');
  ASSERT_TRUE(qb::write_file_atomic(longest, qb::Bytes{5}));
  EXPECT_EQ(qbtest::read_bytes(longest), qb::Bytes{5});
  int count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(".")) ++count;
  EXPECT_EQ(count, 2);
}

TEST(WriteFileAtomic, FailureLeavesTargetAndNoTemporaries) {
  qbtest::ScratchDir dir;
  // A non-empty directory where the file should go: the rename must fail
  // (also for root, whom permission bits would not stop).
  std::filesystem::create_directory("target");
  qbtest::write_bytes("target/inside", {9, 9});
  EXPECT_FALSE(qb::write_file_atomic("target", qb::Bytes{1}));
  EXPECT_EQ(qbtest::read_bytes("target/inside"), (qb::Bytes{9, 9}));
  // A regular file where a directory of the path should be.
  qbtest::write_bytes("plain", {7});
  EXPECT_FALSE(qb::write_file_atomic("plain/x.bin", qb::Bytes{1}));
  int count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(".")) ++count;
  EXPECT_EQ(count, 2);
}

// Symbolic links: the suite's name marks it POSIX only.
TEST(WriteFileAtomicPosix, FollowsOrReplacesALink) {
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("real/deeper");
  qbtest::write_bytes("real/deeper/a.prd", {1});
  // A chain: an absolute link to a relative one, which counts from its own folder.
  std::filesystem::create_symlink("deeper/a.prd", "real/rel");
  std::filesystem::create_symlink(std::filesystem::absolute("real/rel"), "abs");
  EXPECT_EQ(qb::followed_path("abs"), std::filesystem::absolute("real/deeper/a.prd").string());
  ASSERT_TRUE(qb::write_file_atomic("abs", qb::Bytes{2}));
  EXPECT_EQ(qbtest::read_bytes("real/deeper/a.prd"), qb::Bytes{2});
  EXPECT_TRUE(std::filesystem::is_symlink("abs"));
  EXPECT_TRUE(std::filesystem::is_symlink("real/rel"));
  ASSERT_TRUE(qb::write_file_atomic("abs", qb::Bytes{3}, qb::LinkRule::replace));
  EXPECT_FALSE(std::filesystem::is_symlink("abs"));
  EXPECT_EQ(qbtest::read_bytes("abs"), qb::Bytes{3});
  EXPECT_EQ(qbtest::read_bytes("real/deeper/a.prd"), qb::Bytes{2});
  // A link to nothing yet makes its file; a loop is written nowhere.
  std::filesystem::create_symlink("made.prd", "dangling");
  ASSERT_TRUE(qb::write_file_atomic("dangling", qb::Bytes{4}));
  EXPECT_EQ(qbtest::read_bytes("made.prd"), qb::Bytes{4});
  std::filesystem::create_symlink("loop2", "loop1");
  std::filesystem::create_symlink("loop1", "loop2");
  EXPECT_EQ(qb::followed_path("loop1"), "loop1");
  EXPECT_FALSE(qb::write_file_atomic("loop1", qb::Bytes{5}));
  EXPECT_TRUE(std::filesystem::is_symlink("loop1"));
}

TEST(CreateFileAtomic, NeverReplaces) {
  qbtest::ScratchDir dir;
  EXPECT_EQ(qb::create_file_atomic("new.bak", qb::Bytes{1}), qb::CreateStatus::created);
  EXPECT_EQ(qb::create_file_atomic("new.bak", qb::Bytes{2}), qb::CreateStatus::exists);
  EXPECT_EQ(qbtest::read_bytes("new.bak"), qb::Bytes{1});
  std::filesystem::create_directory("folder.bak");
  EXPECT_EQ(qb::create_file_atomic("folder.bak", qb::Bytes{2}), qb::CreateStatus::exists);
  EXPECT_EQ(qb::create_file_atomic("missing/x.bak", qb::Bytes{2}), qb::CreateStatus::failed);
  std::filesystem::create_symlink("nowhere", "dangling.bak");
  EXPECT_EQ(qb::create_file_atomic("dangling.bak", qb::Bytes{2}), qb::CreateStatus::exists);
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
  int count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(".")) ++count;
  EXPECT_EQ(count, 3);  // no temporaries
}

TEST(EditLock, OneHolderAtATimeAndNoFileLeft) {
  qbtest::ScratchDir dir;
  using std::chrono::milliseconds;
  // A lock file a run that was killed left behind holds nothing.
  qbtest::write_text("c.prd.lock", "");
  {
    const qb::EditLock first("a.prd", milliseconds(0));
    EXPECT_FALSE(first.busy());
    EXPECT_TRUE(std::filesystem::exists("a.prd.lock"));
    // Another holder, even in this process, waits and gives up.
    EXPECT_TRUE(qb::EditLock("a.prd", milliseconds(120)).busy());
    // A moved lock is still held, and released once.
    qb::EditLock other("b.prd", milliseconds(0));
    const qb::EditLock moved(std::move(other));
    EXPECT_TRUE(qb::EditLock("b.prd", milliseconds(0)).busy());
    EXPECT_FALSE(qb::EditLock("c.prd", milliseconds(0)).busy());
  }
  for (const char* name : {"a.prd.lock", "b.prd.lock", "c.prd.lock"}) EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_FALSE(qb::EditLock("a.prd", milliseconds(0)).busy());
}

TEST(ReadWholeFile, MissingAndDirectory) {
  qbtest::ScratchDir dir;
  qb::Bytes data;
  EXPECT_EQ(qb::read_whole_file("nope", data), qb::ReadStatus::cannot_open);
  std::filesystem::create_directory("d");
  EXPECT_EQ(qb::read_whole_file("d", data), qb::ReadStatus::cannot_open);
  qbtest::write_bytes("f", {1, 2, 3});
  EXPECT_EQ(qb::read_whole_file("f", data), qb::ReadStatus::ok);
  EXPECT_EQ(data, (qb::Bytes{1, 2, 3}));
}

// One entry as "kind path pieces|joined|by|bars size", for listings that read well in a failure.
std::string entry_line(qb::TreeKind kind, std::string_view path, const std::vector<std::string>& pieces,
                       std::uint64_t size) {
  std::string line;
  line.append(std::to_string(static_cast<int>(kind))).append(" ").append(path).append(" ");
  for (const auto& piece : pieces) line.append(piece).append("|");
  line.append(" ").append(std::to_string(size));
  return line;
}

std::vector<std::string> describe(const qb::TreeListing& t) {
  std::vector<std::string> out;
  for (const auto& e : t.entries) out.push_back(entry_line(e.kind, e.path, e.pieces, e.size));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ListTree, FilesBelowTheRoot) {
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("root/a/b");
  std::filesystem::create_directories("root/empty");
  qbtest::write_text("root/top.qb", "12345");
  qbtest::write_text("root/a/b/deep.qb", "");
  qbtest::write_text("root/a/out.prd", "old");
  using qb::TreeKind;
  std::vector<std::string> sorted = {
      entry_line(TreeKind::file, "root/a/b/deep.qb", {"a", "b", "deep.qb"}, 0),
      entry_line(TreeKind::file, "root/top.qb", {"top.qb"}, 5),
      entry_line(TreeKind::left_out, "root/a/out.prd", {"a", "out.prd"}, 3),
  };
  std::sort(sorted.begin(), sorted.end());
  // The file to leave out is found by identity, whatever its name says.
  const auto t = qb::list_tree("root", "./root/a/../a/out.prd");
  EXPECT_EQ(t.status, qb::TreeStatus::ok);
  EXPECT_EQ(describe(t), sorted);
  // A root written with its separator gives the same paths.
  EXPECT_EQ(describe(qb::list_tree("root/", "root/a/out.prd")), sorted);
  // Without a file to leave out (or one that does not exist) every file is listed.
  EXPECT_EQ(qb::list_tree("root", "none.prd").entries.size(), 3u);

  EXPECT_EQ(qb::list_tree("missing").status, qb::TreeStatus::missing);
  EXPECT_EQ(qb::list_tree("root/top.qb/x").status, qb::TreeStatus::missing);
  EXPECT_EQ(qb::list_tree("root/top.qb").status, qb::TreeStatus::not_directory);
  const auto empty = qb::list_tree("root/empty");
  EXPECT_EQ(empty.status, qb::TreeStatus::ok);
  EXPECT_TRUE(empty.entries.empty());
}

// Symbolic links and named pipes: the suite's name marks it POSIX only.
TEST(ListTreePosix, LinksAreListedNotFollowed) {
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("root");
  std::filesystem::create_directories("elsewhere/deeper");
  qbtest::write_text("elsewhere/deeper/x.qb", "x");
  std::filesystem::create_directory_symlink("../elsewhere", "root/dir_link");
  std::filesystem::create_symlink("missing", "root/dangling");
  ASSERT_EQ(::mkfifo("root/pipe", 0600), 0);
  using qb::TreeKind;
  EXPECT_EQ(describe(qb::list_tree("root")),
            (std::vector<std::string>{entry_line(TreeKind::link, "root/dangling", {"dangling"}, 0),
                                      entry_line(TreeKind::link, "root/dir_link", {"dir_link"}, 0),
                                      entry_line(TreeKind::other, "root/pipe", {"pipe"}, 0)}));
  // The root itself may be reached through a link.
  EXPECT_EQ(qb::list_tree("root/dir_link").entries.size(), 1u);
}

// An archive packed into the folder it packs: its lock is no member.
TEST(ListTree, LeavesOutTheEditLock) {
  qbtest::ScratchDir dir;
  std::filesystem::create_directories("root");
  qbtest::write_text("root/a.qb", "a");
  const qb::EditLock lock("root/out.prd", std::chrono::milliseconds(0));
  ASSERT_TRUE(std::filesystem::exists("root/out.prd.lock"));
  EXPECT_EQ(describe(qb::list_tree("root", "root/out.prd")),
            std::vector<std::string>{entry_line(qb::TreeKind::file, "root/a.qb", {"a.qb"}, 1)});
  EXPECT_EQ(qb::list_tree("root").entries.size(), 2u);
}

}  // namespace

TEST(PathFromFolder, RelativeBelowOneRootElseAbsolute) {
  using qb::PathStyle;
  struct Case {
    const char* folder;
    const char* target;
    const char* cwd;
    PathStyle style;
    const char* expected;
  };
  const Case cases[] = {
      // beside it, below it, above it, through "." and ".."
      {"scripts/game/", "scripts/game/x.qb_table.qbi", "/home/m", PathStyle::posix, "x.qb_table.qbi"},
      {"", "x.qb_table.qbi", "/home/m", PathStyle::posix, "x.qb_table.qbi"},
      {"out/", "scripts/x.qb_table.qbi", "/home/m", PathStyle::posix, "../scripts/x.qb_table.qbi"},
      {"", "a/b/x.qbi", "/home/m", PathStyle::posix, "a/b/x.qbi"},
      {"../out/", "x.qbi", "/home/m", PathStyle::posix, "../m/x.qbi"},
      {"./a/../b/", "./b//x.qbi", "/home/m", PathStyle::posix, "x.qbi"},
      {"/tmp/out/", "x.qbi", "/home/m", PathStyle::posix, "../../home/m/x.qbi"},
      {"out/", "/home/m/x.qbi", "/home/m", PathStyle::posix, "../x.qbi"},
      {"/../", "/x.qbi", "/", PathStyle::posix, "x.qbi"},
      // '\' is a name's byte on POSIX, a separator on Windows
      {"", "a\\x.qbi", "/home/m", PathStyle::posix, "a\\x.qbi"},
      {"out\\", "scripts\\x.qbi", "C:\\Mods", PathStyle::windows, "../scripts/x.qbi"},
      {"OUT\\", "out\\x.qbi", "C:\\Mods", PathStyle::windows, "x.qbi"},  // one name in any case
      {"c:\\mods\\out\\", "x.qbi", "C:\\Mods", PathStyle::windows, "../x.qbi"},
      {"\\Mods\\", "x.qbi", "C:\\Mods", PathStyle::windows, "x.qbi"},  // the working drive's root
      {"out\\", "C:x.qbi", "C:\\Mods", PathStyle::windows, "../x.qbi"},
      // another drive or share: absolute
      {"D:\\out\\", "x.qbi", "C:\\Mods", PathStyle::windows, "C:/Mods/x.qbi"},
      {"", "D:\\s\\x.qbi", "C:\\Mods", PathStyle::windows, "D:/s/x.qbi"},
      {"", "\\\\host\\share\\s\\x.qbi", "C:\\Mods", PathStyle::windows, "//host/share/s/x.qbi"},
      {"\\\\HOST\\share\\t\\", "\\\\host\\share\\s\\x.qbi", "C:\\Mods", PathStyle::windows, "../s/x.qbi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb::path_from_folder(c.folder, c.target, c.cwd, c.style), c.expected) << c.folder << " " << c.target;
  }
}
