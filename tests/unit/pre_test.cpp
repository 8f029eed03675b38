/*
 * Exercises the archive code from its smallest part upwards: the path checksum, single records,
 * operations on whole archives, the commands with the lines they report, and the compressor with
 * its decoder. Archives are built in memory, read back through read_archive, and the resulting
 * view is handed to the operation under test. Members are matched by the checksum of their folded
 * path and not by spelling, which is why one name often appears here in several spellings. The
 * codec tests hold the fast search to the exact output of a plain window scan and then decode it
 * again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec_plain.hpp"
#include "codec_shapes.hpp"
#include "common/console.hpp"
#include "common/names.hpp"
#include "hex.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/commands.hpp"
#include "pre/edits.hpp"
#include "pre/operations.hpp"
#include "scratch.hpp"

namespace {

using qb::Bytes;

// The view's length decides, so a literal gives its characters without the closing zero:
// bytes_of("a") is one byte.
Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

using qbtest::from_hex;

// The spaced form the cases below write their bytes in.
std::string hex(const Bytes& b) {
  return qbtest::hex(b, true);
}

// ---------------------------------------------------------------------------
// Path checksum

TEST(PathChecksum, CheckValues) {
  // These are CRC-32 values without the final inversion: the standard CRC-32 of "123456789" is
  // 0xCBF43926, whose complement is 0x340BC6D9, and the empty name leaves the starting value
  // 0xFFFFFFFF. The two long names differ in case and slashes and must share one sum.
  const struct {
    std::string_view name;
    std::uint32_t sum;
  } cases[] = {
      {"", 0xFFFFFFFFu},
      {"123456789", 0x340BC6D9u},
      {"scripts\\game\\menu\\gamemenu_pause.qb", 0xB92A143Fu},
      {"Scripts/Game/Menu/Gamemenu_pause.qb", 0xB92A143Fu},
      {"a.qb", 0xFA6A93ACu},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::path_checksum(c.name), c.sum) << c.name;
}

TEST(PathChecksum, OnlyAsciiCaseAndSlashAreFolded) {
  EXPECT_EQ(qb::path_checksum("A"), qb::path_checksum("a"));
  EXPECT_EQ(qb::path_checksum("/"), qb::path_checksum("\\"));
  EXPECT_NE(qb::path_checksum("\xC4"), qb::path_checksum("\xE4"));  // no locale folding
  // '[' (0x5B) and '{' (0x7B) differ in the same bit 0x20 as 'A' and 'a', so folding by setting
  // that bit without a check for letters would make them equal.
  EXPECT_NE(qb::path_checksum("["), qb::path_checksum("{"));
  // The zero byte is never part of the name's checksum.
  EXPECT_NE(qb::path_checksum(std::string_view("a\0", 2)), qb::path_checksum("a"));
}

// ---------------------------------------------------------------------------
// Archive records

Bytes record(std::uint32_t fsize, std::uint32_t csize, std::uint32_t length, std::string_view name, std::size_t data) {
  // Writes the head fields as they are given, so that a case can claim a length or size that the
  // following bytes do not have. The name must bring its own zero byte, and the data is filler to
  // which no padding is added.
  Bytes b;
  qb::append_u32(b, fsize);
  qb::append_u32(b, csize);
  qb::append_u32(b, length);
  qb::append_u32(b, qb::path_checksum(name));
  b.insert(b.end(), name.begin(), name.end());
  b.resize(b.size() + data, 0x77);
  return b;
}

TEST(ArchiveWalk, RecordsAtOddOffsets) {
  qb::PRE_ENTRY a;
  a.name = "a.qb";
  a.length = 5;
  a.fsize = 5;
  a.data = bytes_of("hello");
  qb::PRE_ENTRY b;
  b.name = "bb.qb";
  b.length = 6;
  b.fsize = 9;
  b.csize = 4;
  b.data = {1, 2, 3, 4};
  Bytes body;
  qb::append_entry(body, a);
  qb::append_entry(body, b);
  // The first record is 16 bytes of head, 5 of name with its zero, and 5 of data filled up to 8.
  // The second has a nonzero csize, so its data takes those 4 bytes and not the 9 of fsize, which
  // is the size after decoding.
  ASSERT_EQ(body.size(), 16 + 5 + 8 + 16 + 6 + 4u);
  const auto first = qb::read_record(body, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "a.qb");
  EXPECT_EQ(first->next, 29u);  // odd: the name is not padded
  const auto second = qb::read_record(body, first->next);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "bb.qb");
  EXPECT_EQ(second->fsize, 9u);
  EXPECT_EQ(Bytes(second->data.begin(), second->data.end()), (Bytes{1, 2, 3, 4}));
  // The second record ends exactly where the body does, so reading from there must give no record.
  EXPECT_FALSE(qb::read_record(body, second->next));

  // An edit copies records whole: second, then first, each byte for byte.
  Bytes out(12, 0);
  qb::append_record(out, body, *second);
  qb::append_record(out, body, *first);
  // Fills in the size and count fields and leaves the version alone: 12 + 26 + 29 = 67 bytes is
  // 0x43, the count is 2, and the version is still the zero the buffer began with.
  qb::set_header_counts(out, 2);
  EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 12)), "43 00 00 00 00 00 00 00 02 00 00 00");
  EXPECT_EQ(Bytes(out.begin() + 12, out.end() - 29), Bytes(body.begin() + 29, body.end()));
  EXPECT_EQ(Bytes(out.end() - 29, out.end()), Bytes(body.begin(), body.begin() + 29));
}

TEST(ArchiveWalk, BrokenRecordsAreRefused) {
  // With csize 0 the data takes fsize bytes, rounded up to a multiple of 4. In 32 bits 0xFFFFFFFF
  // would round up to 0, and a check done in that width would find that the data fits.
  Bytes huge = record(0xFFFFFFFFu, 0, 2, std::string_view("a\0", 2), 0);
  // The name length 0xFFFFFFF0 is chosen like the huge size: adding the 16-byte head to it gives 0
  // in 32 bits. In the padding case the 5 data bytes are all present, and just the 3 that fill
  // them up to 8 are missing.
  const struct {
    const char* what;
    Bytes body;
  } cases[] = {
      {"head cut short", Bytes{5, 0, 0, 0, 0, 0}},
      {"data past the end", record(8, 0, 2, std::string_view("a\0", 2), 7)},
      {"padding past the end", record(5, 0, 2, std::string_view("a\0", 2), 5)},
      {"name without its zero", record(0, 0, 2, "ab", 0)},
      {"name of length 0", record(0, 0, 0, "", 0)},
      {"name past the end", record(0, 0, 0xFFFFFFF0u, "ab", 0)},
      {"4 GiB of data claimed", huge},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(qb::read_record(c.body, 0)) << c.what;
    Bytes whole;
    // The header is correct in size, version and count, so the record alone is at fault.
    // read_archive must then still return a view, but an incomplete one that holds no records.
    qb::append_header(whole, {static_cast<std::uint32_t>(12 + c.body.size()), qb::pre_version, 1});
    whole.insert(whole.end(), c.body.begin(), c.body.end());
    const auto view = qb::read_archive(whole);
    ASSERT_TRUE(view) << c.what;
    EXPECT_FALSE(view->complete) << c.what;
    EXPECT_TRUE(view->records.empty()) << c.what;
  }
  // A name that ends early keeps only its characters before the zero.
  const Bytes ok = record(0, 0, 4, std::string_view("a\0b\0", 4), 0);
  ASSERT_TRUE(qb::read_record(ok, 0));
  EXPECT_EQ(qb::read_record(ok, 0)->name, "a");
}

TEST(ArchiveCommands, MemberPaths) {
  qbtest::ScratchDir dir;
  // Both slashes separate pieces, and empty or "." pieces drop out. A piece that is exactly ".."
  // refuses the whole name, even where the path would come back inside, while "..a" is an ordinary
  // piece. A name whose last piece is empty or "." is refused because no file name is left to
  // write.
  const struct {
    const char* name;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"scripts\\game\\menu\\gamemenu_pause.qb", "scripts/game/menu/gamemenu_pause.qb"},
      {"./a//b\\\\c.qb", "a/b/c.qb"},
      {"a.qb", "a.qb"},
      {"..a/b..", "..a/b.."},
      {"/etc/passwd", nullptr},
      {"\\x.qb", nullptr},
      {"C:\\x.qb", nullptr},
      {"c:x.qb", nullptr},
      {"a/../../x.qb", nullptr},
      {"..\\x.qb", nullptr},
      {"a/..", nullptr},
      {"", nullptr},
      {"dir/", nullptr},
      {"dir/.", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = qb::member_path(c.name);
    if (c.path == nullptr) {
      EXPECT_FALSE(path) << c.name;
    } else {
      ASSERT_TRUE(path) << c.name;
      EXPECT_EQ(*path, c.path) << c.name;
    }
  }
}

TEST(ArchiveCommands, NamesThatAreNeverStored) {
  // What x refuses on some system is refused when it would be stored, with
  // one rule on every build; the Windows-only ones x still writes on POSIX.
  const struct {
    const char* name;
    // The text is compared word for word because the commands put it into their message after
    // "Unsafe member name '...': ".
    const char* problem;  // null: stored
    bool extracted_here;  // member_path on this (POSIX) system
  } cases[] = {
      {"scripts\\game\\x.qb", nullptr, true},
      {".\\gamemenu_pause.qb", nullptr, true},  // as the usage example writes it
      {"caf\xC3\xA9.qb", nullptr, true},
      {"/abs.qb", "it starts at the root", false},
      {"\\abs.qb", "it starts at the root", false},
      {"Z:\\mods\\x.qb", "it starts with a drive", false},
      {"..\\x.qb", "it has a '..' piece", false},
      {"a/../x.qb", "it has a '..' piece", false},
      {"dir\\", "it names a folder, not a file", false},
      {"", "it is empty", false},
      {"CON.qb", "a piece of it is no plain file name on Windows", true},
      {"a?b.qb", "a piece of it is no plain file name on Windows", true},
      {"dir./x.qb", "a piece of it is no plain file name on Windows", true},
      {"caf\xE9.qb", "a piece of it is no plain file name on Windows", true},
  };
  for (const auto& c : cases) {
    const char* problem = qb::member_name_problem(c.name);
    EXPECT_STREQ(problem, c.problem) << c.name;
    // A size of 1 is far from the size limit, so the name alone decides here, and check_entry must
    // call a name unsafe exactly when member_name_problem has a reason.
    EXPECT_EQ(qb::check_entry(c.name, 1) == qb::EntryProblem::unsafe_name, c.problem != nullptr) << c.name;
    EXPECT_EQ(qb::member_path(c.name).has_value(), c.extracted_here) << c.name;
  }
  EXPECT_FALSE(qb::is_utf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(qb::is_utf8("\xED\xA0\x80"));  // a surrogate
  // Four-byte sequences are valid UTF-8, so characters above U+FFFF may stand in a name.
  EXPECT_TRUE(qb::is_utf8("\xF0\x9F\x98\x80"));
}

TEST(ArchiveCommands, MakeDirsAndLinkedDirectories) {
  qbtest::ScratchDir dir;
  // The last piece is taken as the file's name and is not created; both kinds of slash and the
  // doubled one lead to the same folders.
  qb::make_dirs("scripts\\game//menu\\x.qb");
  EXPECT_TRUE(std::filesystem::is_directory("scripts/game/menu"));
  EXPECT_FALSE(std::filesystem::exists("scripts/game/menu/x.qb"));
  std::filesystem::create_directory_symlink("/tmp", "out");
  // A file written through this link would land outside the folder being extracted to, so a linked
  // folder on the way refuses the name.
  EXPECT_FALSE(qb::member_path("out/x.qb"));
  EXPECT_TRUE(qb::member_path("out"));  // the file itself is replaced, not followed

  // Below another folder: the links are looked for there, the path stays relative.
  std::filesystem::create_directory("into");
  std::filesystem::create_directory_symlink("/tmp", "into/out");
  qb::make_dirs("a\\b.qb", "into/");
  EXPECT_TRUE(std::filesystem::is_directory("into/a"));
  // Without the second argument the same name is refused because of the link "out" in the current
  // folder; here it is "into/out" that must be found.
  EXPECT_FALSE(qb::member_path("out/x.qb", "into/"));
  EXPECT_EQ(qb::member_path("a\\b.qb", "into/"), "a/b.qb");
}

// ---------------------------------------------------------------------------
// Archive operations on bytes

// An archive of `entries` in order, its size and count fields set.
Bytes archive_of(std::initializer_list<const qb::PRE_ENTRY*> entries, std::uint32_t version = qb::pre_version) {
  // The header goes in first with zeros to hold its 12 bytes, since the size is not known until
  // the entries have been appended. set_header_counts must therefore come last: it fills in the
  // size of the finished buffer and the count.
  Bytes out;
  qb::append_header(out, {0, version, 0});
  for (const qb::PRE_ENTRY* e : entries) qb::append_entry(out, *e);
  qb::set_header_counts(out, static_cast<std::uint32_t>(entries.size()));
  return out;
}

std::vector<std::string_view> names_of(const qb::ArchiveView& a) {
  // The result holds views and not copies, so the archive view and the bytes it was read from must
  // stay alive as long as the names are used.
  std::vector<std::string_view> names;
  for (const qb::PRE_RECORD& r : a.records) names.push_back(r.name);
  return names;
}

TEST(ArchiveOperations, ReadArchive) {
  const qb::PRE_ENTRY a = qb::make_entry("a.qb", bytes_of("odd"));
  const qb::PRE_ENTRY b = qb::make_entry("b\\c.qb", bytes_of("12345"));
  const Bytes two = archive_of({&a, &b});
  Bytes three_claimed = two;  // the count says three: the walk breaks after b
  // The count is the third little-endian field of the header, so its lowest byte is at offset 8.
  // Size and version stay as they were, which is why this case is incomplete but has no size
  // mistake.
  three_claimed[8] = 3;
  // The 5 bytes of b's data are stored as 8, so the 3 bytes cut off here are its padding, and that
  // alone is enough to break the record. The records before it are still returned.
  Bytes cut_in_b(two.begin(), two.end() - 3);  // b's data runs past the end
  Bytes junk_after = two;
  junk_after.insert(junk_after.end(), {'j', 'u', 'n', 'k'});
  const struct {
    const char* what;
    Bytes bytes;
    bool read;
    bool complete;
    std::vector<std::string_view> names;
    // Tells whether the header's size field differs from the real number of bytes. It is
    // independent of `complete`: trailing junk gives a mistake in a complete archive, and a wrong
    // count gives an incomplete archive without one.
    bool size_mistake;
  } cases[] = {
      {"shorter than a header", Bytes(two.begin(), two.begin() + 11), false, false, {}, false},
      {"header alone", archive_of({}), true, true, {}, false},
      {"complete", two, true, true, {"a.qb", "b\\c.qb"}, false},
      {"more records claimed than there are", three_claimed, true, false, {"a.qb", "b\\c.qb"}, false},
      {"broken in the middle", cut_in_b, true, false, {"a.qb"}, true},
      {"bytes after the last record", junk_after, true, true, {"a.qb", "b\\c.qb"}, true},
  };
  for (const auto& c : cases) {
    const auto view = qb::read_archive(c.bytes);
    ASSERT_EQ(view.has_value(), c.read) << c.what;
    // Without a view there is nothing more to compare, and using it below would be undefined.
    if (!view) continue;
    EXPECT_EQ(view->complete, c.complete) << c.what;
    EXPECT_EQ(names_of(*view), c.names) << c.what;
    EXPECT_EQ(view->size_mistake, c.size_mistake) << c.what;
    EXPECT_EQ(view->header.version, qb::pre_version) << c.what;
  }
}

TEST(ArchiveOperations, PutAndRemove) {
  // A version other than pre_version shows that put and remove carry the header's version over
  // instead of writing their own.
  constexpr std::uint32_t foreign = 0x12345678;
  const qb::PRE_ENTRY a = qb::make_entry("a.qb", bytes_of("a"));
  const qb::PRE_ENTRY b = qb::make_entry("b.qb", bytes_of("bb"));
  const qb::PRE_ENTRY old = qb::make_entry("Scripts\\M.qb", bytes_of("old"));
  const qb::PRE_ENTRY dup = qb::make_entry("SCRIPTS/m.QB", bytes_of("duplicate"));
  const qb::PRE_ENTRY put = qb::make_entry("scripts/m.qb", bytes_of("the new member"));
  // The cases rest on these three spellings being one member; if the checksum stopped folding case
  // or slashes, the tables below would no longer mean anything.
  ASSERT_EQ(old.magic, put.magic);
  ASSERT_EQ(dup.magic, put.magic);
  const struct {
    const char* what;
    Bytes before;
    Bytes after_put;
    Bytes after_remove;
    std::vector<std::string_view> removed;
  } cases[] = {
      // in place of the first with its checksum, later ones dropped; the version stays
      {"replace",
       archive_of({&a, &old, &b, &dup}, foreign),
       archive_of({&a, &put, &b}, foreign),
       archive_of({&a, &b}, foreign),
       {"Scripts\\M.qb", "SCRIPTS/m.QB"}},
      {"append", archive_of({&a, &b}), archive_of({&a, &b, &put}), archive_of({&a, &b}), {}},
      {"into an empty archive", archive_of({}), archive_of({&put}), archive_of({}), {}},
      {"the only member", archive_of({&old}), archive_of({&put}), archive_of({}), {"Scripts\\M.qb"}},
  };
  for (const auto& c : cases) {
    const auto view = qb::read_archive(c.before);
    ASSERT_TRUE(view && view->complete) << c.what;
    // A member is held exactly when removing by the same checksum has something to report.
    EXPECT_EQ(qb::holds_member(*view, put.magic), !c.removed.empty()) << c.what;
    const auto out = qb::put_entry(*view, put);
    ASSERT_TRUE(out) << c.what;
    // Comparing as hex makes a failure print readable bytes, and it covers the header, the order
    // of the records and their padding at once.
    EXPECT_EQ(hex(*out), hex(c.after_put)) << c.what;
    // Removal starts again from the same view, so it also shows that put_entry left the original
    // archive as it was. The removed names are given as the archive spelt them, in archive order,
    // duplicates included.
    const qb::Removal removal = qb::remove_members(*view, put.magic);
    EXPECT_EQ(hex(removal.bytes), hex(c.after_remove)) << c.what;
    EXPECT_EQ(removal.removed, c.removed) << c.what;
  }
}

TEST(ArchiveOperations, MemberBytes) {
  // 88 bytes with long runs, so that the stream is sure to be shorter than the text and a decoder
  // that returned the stored bytes unchanged would be noticed.
  const Bytes text = bytes_of(std::string(40, 'x') + "abcdefgh" + std::string(40, 'x'));
  qb::PRE_ENTRY stored = qb::make_entry("s.qb", text);
  qb::PRE_ENTRY packed = qb::make_entry("p.qb", text);
  ASSERT_TRUE(qb::compress_entry(packed));
  ASSERT_LT(packed.csize, text.size());
  qb::PRE_ENTRY cut = qb::make_entry("cut.qb", text);  // its stream ends before its size is decoded
  ASSERT_TRUE(qb::compress_entry(cut));
  cut.csize -= 2;
  // The flag byte FE has its lowest bit clear, so the stream begins with a match although nothing
  // has been decoded yet. The nonzero csize is what marks the member as compressed.
  qb::PRE_ENTRY before_start = qb::make_entry("b.qb", from_hex("FE 00 00"));
  before_start.fsize = 3;
  before_start.csize = 3;
  const Bytes bytes = archive_of({&stored, &packed, &cut, &before_start});
  const auto view = qb::read_archive(bytes);
  ASSERT_TRUE(view && view->complete);
  ASSERT_EQ(view->records.size(), 4u);

  const qb::MemberBytes s = qb::member_bytes(view->records[0]);
  EXPECT_FALSE(s.compressed);
  EXPECT_EQ(s.status, qb::DecodeStatus::ok);
  EXPECT_EQ(hex(Bytes(s.data().begin(), s.data().end())), hex(text));

  const qb::MemberBytes p = qb::member_bytes(view->records[1]);
  EXPECT_TRUE(p.compressed);
  EXPECT_EQ(p.status, qb::DecodeStatus::ok);
  EXPECT_EQ(hex(Bytes(p.data().begin(), p.data().end())), hex(text));

  const qb::MemberBytes c = qb::member_bytes(view->records[2]);
  EXPECT_EQ(c.status, qb::DecodeStatus::cut_short);
  // On a cut stream ucs is the number of bytes decoded so far, and those bytes are kept and must
  // equal the beginning of the text.
  EXPECT_LT(c.ucs, text.size());
  EXPECT_EQ(hex(c.decoded), hex(Bytes(text.begin(), text.begin() + c.ucs)));

  const qb::MemberBytes o = qb::member_bytes(view->records[3]);
  EXPECT_EQ(o.status, qb::DecodeStatus::bad_offset);
  // Ring position 0 stands for output position 18, brought down by 4096 to lie before the current
  // position: 18 - 4096 = -4078, which is 0xFFFFF012 in 32 bits.
  EXPECT_EQ(o.off, 0xFFFFF012u);
}

TEST(ArchiveOperations, SizeLimit) {
  // The limit is a parameter, so that "too large" shows without gigabytes:
  // exactly at the limit is fine, one byte more is refused.
  constexpr std::uint64_t limit = 10000;
  // check_entry sets pre_member_reserve aside from the limit for everything other than the data,
  // so this is the largest data size it accepts.
  constexpr std::uint64_t most_data = limit - qb::pre_member_reserve;
  EXPECT_EQ(qb::check_entry("a.qb", most_data, limit), qb::EntryProblem::none);
  EXPECT_EQ(qb::check_entry("a.qb", most_data + 1, limit), qb::EntryProblem::too_large);
  // 127 characters is the longest name accepted, which makes 128 bytes with the closing zero.
  EXPECT_EQ(qb::check_entry(std::string(127, 'n'), 0, limit), qb::EntryProblem::none);
  EXPECT_EQ(qb::check_entry(std::string(128, 'n'), 0, limit), qb::EntryProblem::name_too_long);

  // A stream that would not fit leaves the entry as it was.
  std::mt19937 rng(3);
  const Bytes noise = qbtest::random_bytes(rng, 3000);
  // The real stream size is measured first, so that the two limits below can lie exactly one byte
  // apart on either side of what fits.
  const std::uint64_t stream_size = qb::pre_compress(noise).size();
  qb::PRE_ENTRY refused = qb::make_entry("n.qb", noise);
  EXPECT_FALSE(qb::compress_entry(refused, stream_size + qb::pre_member_reserve - 1));
  // csize 0 still marks the data as stored plain, so after a refusal the entry can be used without
  // compression.
  EXPECT_EQ(refused.csize, 0u);
  EXPECT_TRUE(refused.data == noise);
  qb::PRE_ENTRY fits = qb::make_entry("n.qb", noise);
  EXPECT_TRUE(qb::compress_entry(fits, stream_size + qb::pre_member_reserve));
  EXPECT_EQ(fits.csize, stream_size);

  // Adding or putting: the size of the archive they would make.
  const qb::PRE_ENTRY a = qb::make_entry("a.qb", bytes_of("a"));
  const qb::PRE_ENTRY m = qb::make_entry("m.qb", bytes_of("old"));
  // The name has the same checksum as m.qb. add_entry appends it all the same, giving three
  // members, whereas put_entry replaces m.qb, giving two; the expected sizes below differ for that
  // reason.
  const qb::PRE_ENTRY e = qb::make_entry("M.qb", noise);
  const Bytes before = archive_of({&a, &m});
  const auto view = qb::read_archive(before);
  ASSERT_TRUE(view && view->complete);
  // The expected size comes from building the archive itself, so header, names and padding are all
  // counted.
  const std::uint64_t added = archive_of({&a, &m, &e}).size();
  EXPECT_FALSE(qb::add_entry(*view, e, added - 1));
  ASSERT_TRUE(qb::add_entry(*view, e, added));
  EXPECT_EQ(qb::add_entry(*view, e, added)->size(), added);
  // Putting drops the old member, so the limit applies to the archive without it and not to the
  // sum of both.
  const std::uint64_t replaced = archive_of({&a, &e}).size();
  EXPECT_FALSE(qb::put_entry(*view, e, replaced - 1));
  ASSERT_TRUE(qb::put_entry(*view, e, replaced));
  EXPECT_EQ(qb::put_entry(*view, e, replaced)->size(), replaced);
}

// ---------------------------------------------------------------------------
// Whole archive commands on bytes: their lines and outcome

// add as -p runs it: the member announced, then the archive read and appended to.
qb::ArchiveEdit add_whole(const Bytes& archive, std::string_view name, std::string_view data, bool compress) {
  // start_add checks the name and prepares the entry without having seen the archive, which is why
  // its lines can stand before any complaint about the archive.
  qb::NewMember m = qb::start_add(name, bytes_of(data), compress, "g.prd");
  qb::ArchiveEdit edit;
  // A refused name ends the command here, and the archive is not looked at.
  if (m.report.status != 0) {
    edit.report = m.report;
    return edit;
  }
  edit = qb::add_member(archive, "g.prd", m.entry);
  // add_member reports on the archive alone, so the lines about the member are put in front to
  // give the order in which a user sees them.
  edit.report.lines.insert(edit.report.lines.begin(), m.report.lines.begin(), m.report.lines.end());
  return edit;
}

TEST(ArchiveEdits, LinesAndOutcome) {
  const qb::PRE_ENTRY a = qb::make_entry("a.qb", bytes_of("a"));
  const qb::PRE_ENTRY old = qb::make_entry("Scripts\\M.qb", bytes_of("old"));
  const Bytes own = archive_of({&a, &old});
  // The game's own archives: another version, and a size field that is not the file's.
  Bytes game = archive_of({&a, &old}, 0xABCD0002u);
  // Overwrites the size field at offset 0 with a value 100 too large. Such an archive is still
  // complete and is edited with a warning, not refused.
  qb::store_u32(game.data(), static_cast<std::uint32_t>(game.size() + 100));
  Bytes broken = game;  // more records claimed than there are
  // The copy keeps the wrong size field as well, so adding to it reports the filesize mistake
  // before the broken archive.
  broken[8] = 3;
  // 8 bytes are fewer than the 12 of a header, so there is no size field to complain about and
  // just the broken archive is reported.
  const Bytes short_one(own.begin(), own.begin() + 8);
  const std::string long_name(128, 'n');
  // The 19 bytes compress to 13, the stream shown in ByteExamples, and (19 - 13) / 19 in single
  // precision prints as 31.578945.
  const char* size_line = "Size: 19 - Compressed: 13 - Rate: 31.578945%\n";
  const char* filesize = "Oh, a filesize mistake...\n";
  const char* put_advice = "Give the name the game knows it by, relative, after the file: -p put ARCHIVE FILE NAME\n";
  const struct {
    const char* what;
    // The edits run while the table is being built, so all of them are done before the first check
    // below.
    qb::ArchiveEdit edit;
    std::vector<std::string> lines;
    int status;
    std::uint32_t count;
    // The member names at fault. A broken archive is not the fault of a name, so those rows leave
    // it empty.
    std::vector<std::string> failed;
  } cases[] = {
      {"put replaces in a game archive",
       qb::put_member(game, "g.prd", "scripts/m.qb", bytes_of("ABCDEFGHABCDEFGHABX"), true),
       {"Replacing 'scripts/m.qb'\n", size_line, filesize},
       0,
       2,
       {}},
      {"putx appends", qb::put_member(own, "g.prd", "n.qb", bytes_of("n"), false), {"Adding 'n.qb'\n"}, 0, 3, {}},
      {"put refuses an unsafe name with its advice",
       qb::put_member(game, "g.prd", "../x.qb", bytes_of("x"), true),
       {"Unsafe member name '../x.qb': it has a '..' piece.\n", put_advice},
       1,
       0,
       {"../x.qb"}},
      {"put refuses a name too long",
       qb::put_member(game, "g.prd", long_name, bytes_of("x"), true),
       {"Name too long: '" + long_name + "'\n"},
       1,
       0,
       {long_name}},
      {"put refuses the name before the archive",
       qb::put_member(short_one, "g.prd", "../x.qb", bytes_of("x"), true),
       {"Unsafe member name '../x.qb': it has a '..' piece.\n", put_advice},
       1,
       0,
       {"../x.qb"}},
      {"put refuses a broken archive before it says a word",
       qb::put_member(broken, "g.prd", "n.qb", bytes_of("n"), true),
       {"Broken archive 'g.prd'!\n"},
       1,
       0,
       {}},
      {"add to a game archive",
       add_whole(game, "n.qb", "ABCDEFGHABCDEFGHABX", true),
       {"Adding 'n.qb'\n", size_line, filesize},
       0,
       3,
       {}},
      // The original order: the member first, then what is wrong with the archive.
      {"add to a broken archive",
       add_whole(broken, "n.qb", "n", false),
       {"Adding 'n.qb'\n", filesize, "Broken archive 'g.prd'!\n"},
       1,
       0,
       {}},
      {"add to less than a header",
       add_whole(short_one, "n.qb", "n", false),
       {"Adding 'n.qb'\n", "Broken archive 'g.prd'!\n"},
       1,
       0,
       {}},
      {"add refuses an unsafe name",
       add_whole(own, "/n.qb", "n", false),
       {"Unsafe member name '/n.qb': it starts at the root.\n", put_advice},
       1,
       0,
       {"/n.qb"}},
      {"rm from a game archive",
       qb::remove_member(game, "g.prd", "SCRIPTS/m.qb", old.magic),
       {"Removing 'Scripts\\M.qb'\n", filesize},
       0,
       1,
       {}},
      {"rm of no member",
       qb::remove_member(own, "g.prd", "x.qb", qb::path_checksum("x.qb")),
       {"No member 'x.qb' in 'g.prd'\n"},
       1,
       0,
       {"x.qb"}},
      {"rm from a broken archive",
       qb::remove_member(broken, "g.prd", "a.qb", a.magic),
       {"Broken archive 'g.prd'!\n"},
       1,
       0,
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.edit.report.lines, c.lines) << c.what;
    EXPECT_EQ(c.edit.report.status, c.status) << c.what;
    EXPECT_EQ(c.edit.report.failed, c.failed) << c.what;
    // rm says nothing once the archive is written; the others say they are done.
    EXPECT_EQ(c.edit.done, c.status == 0 && c.edit.removed.empty() ? "Done...\n" : "") << c.what;
    // A failed edit has no archive to read back.
    if (c.status != 0) continue;
    const auto view = qb::read_archive(c.edit.bytes);
    // The edit writes the true size, so the mistake that was reported for the input must be gone
    // from the output.
    ASSERT_TRUE(view && view->complete && !view->size_mistake) << c.what;
    EXPECT_EQ(view->records.size(), c.count) << c.what;
    EXPECT_EQ(c.edit.count, c.count) << c.what;
  }
  // These checks address rows by their place in the table: 0 is the replacing put, 1 the appending
  // putx and 10 the rm from a game archive. Inserting a row before them shifts the numbers.
  EXPECT_TRUE(cases[0].edit.replaced);
  EXPECT_FALSE(cases[1].edit.replaced);
  EXPECT_EQ(cases[10].edit.removed, std::vector<std::string>{"Scripts\\M.qb"});
  // Little-endian fields: size 12, version 0xABCD0003 and count 0, so an empty archive is a header
  // alone.
  EXPECT_EQ(hex(qb::new_archive()), "0C 00 00 00 03 00 CD AB 00 00 00 00");
}

TEST(ArchiveEdits, Pack) {
  using Kind = qb::PackKind;
  const auto item = [](std::string name, Kind kind = Kind::file) { return qb::PackItem{std::move(name), kind, 1, 0}; };
  // Every file reads as its own name, but "gone.qb", which the front end cannot read.
  const qb::PackRead read = [](const qb::PackItem& i, qb::ArchiveReport& report) -> std::optional<Bytes> {
    if (i.name != "gone.qb") return bytes_of(i.name);
    report.lines.push_back("Couldn't open QB file 'gone.qb' for reading!\n");
    report.status = 2;
    return std::nullopt;
  };
  // Capitals sort before small letters in byte order, so B/X.QB comes before b\x.qb although it
  // was listed later, and the skipped items are reported at their sorted place too. In the second
  // case gone.qb is not read at all, as z/con.qb is refused first; in the third z.qb is no longer
  // announced.
  const struct {
    const char* what;
    std::vector<qb::PackItem> items;
    std::vector<std::string> lines;  // "Size" stands for the statistics line
    int status;
  } cases[] = {
      {"in byte order, skips and shared checksums said",
       {item("b\\x.qb"), item("pack.pre", Kind::archive_itself), item("B/X.QB"), item("fifo", Kind::not_regular)},
       {"Adding 'B/X.QB'\n", "Size", "Adding 'b\\x.qb'\n", "'b\\x.qb' has the same checksum as 'B/X.QB'\n", "Size",
        "Skipping 'fifo': not a regular file\n", "Skipping 'pack.pre': the archive itself\n"},
       0},
      {"every name before any file",
       {item("a.qb"), item("gone.qb"), item("z/con.qb")},
       {"Unsafe member name 'z/con.qb': a piece of it is no plain file name on Windows.\n",
        "Rename the file below the folder.\n"},
       1},
      {"a file that cannot be read, where it stands",
       {item("a.qb"), item("gone.qb"), item("z.qb")},
       {"Adding 'a.qb'\n", "Size", "Couldn't open QB file 'gone.qb' for reading!\n"},
       2},
      {"no files", {item("l", Kind::not_regular)}, {"Skipping 'l': not a regular file\n", "No files in 'd'\n"}, 1},
  };
  for (const auto& c : cases) {
    const qb::ArchiveEdit edit = qb::pack_archive(c.items, "d", "pack.pre", read);
    std::vector<std::string> lines = edit.report.lines;
    for (std::string& line : lines) {
      // The figures depend on the contents and are tested elsewhere; here it matters where the
      // line stands.
      if (line.starts_with("Size: ")) line = "Size";
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(edit.report.status, c.status) << c.what;
    // The first row is the one that succeeds, and the member names below are written for it.
    // Another row with status 0 would need its own names.
    if (c.status != 0) continue;
    const auto view = qb::read_archive(edit.bytes);
    ASSERT_TRUE(view && view->complete) << c.what;
    EXPECT_EQ(names_of(*view), (std::vector<std::string_view>{"B/X.QB", "b\\x.qb"})) << c.what;
    EXPECT_EQ(edit.done, "Done...\n");
  }
}

TEST(ArchiveEdits, ApplyRoles) {
  using Role = qb::ApplyRole;
  // The by-products are pack's (patterns_test); apply adds X.qb beside X.qbs.
  const std::vector<std::string> names = {
      "Scripts\\menu.qbs", "Scripts\\menu.qb", "scripts\\MENU.qb",   "scripts\\menu.qbs.qb", "x.qb",
      "x (2).qb",          "y (2).qb",         "d\\.qbtool-archive", "data\\b.QBS"};
  // Roles pair with names by position. Scripts\menu.qb is left out because Scripts\menu.qbs will
  // produce it, while scripts\MENU.qb, spelt differently, stays a member. "x (2).qb" has x.qb
  // beside it and is left out; "y (2).qb" has no y.qb and stays.
  const std::vector<Role> roles = {Role::text,     Role::left_out, Role::member,   Role::left_out, Role::member,
                                   Role::left_out, Role::member,   Role::left_out, Role::text};
  EXPECT_EQ(qb::apply_roles(names), roles);
  // The extension keeps its capitals, so the text's member is spelt the way the file is.
  EXPECT_EQ(qb::text_member_name("a\\x.QBS"), "a\\x.QB");
}

TEST(ArchiveEdits, Apply) {
  // The three members cover the cases of interest: one stored compressed and replaced, one stored
  // plain and given the same contents, and one not mentioned that must come through.
  qb::PRE_ENTRY packed = qb::make_entry("Scripts\\M.qb", bytes_of("ABCDEFGHABCDEFGHABX"));
  ASSERT_TRUE(qb::compress_entry(packed));
  const qb::PRE_ENTRY stored = qb::make_entry("Data\\S.bin", bytes_of("same"));
  const qb::PRE_ENTRY other = qb::make_entry("o.bin", bytes_of("o"));
  Bytes game = archive_of({&packed, &stored, &other}, 0xABCD0002u);
  // The wrong size field makes it visible when apply reports the archive's own mistake: with a
  // change it does, without one it stays silent.
  qb::store_u32(game.data(), static_cast<std::uint32_t>(game.size() + 100));
  const auto items = [](std::vector<std::pair<std::string, std::string>> named) {
    std::vector<qb::ApplyItem> out;
    for (auto& [name, data] : named) out.push_back(qb::ApplyItem{name, bytes_of(data)});
    return out;
  };
  // A member spelt another way keeps its spelling, storage and place; a new one goes last.
  qb::ArchiveEdit edit = qb::apply_members(
      game, "g.prd", items({{"scripts/m.qb", "new text"}, {"new.bin", "nnnn"}, {"data/s.bin", "same"}}));
  // The files are handled in the byte order of their names, not in the order given, and the lines
  // use the archive's spelling where a member exists already.
  EXPECT_EQ(edit.report.lines,
            (std::vector<std::string>{"Unchanged 'Data\\S.bin'\n", "Adding 'new.bin'\n", "Replacing 'Scripts\\M.qb'\n",
                                      "1 replaced, 1 added, 1 unchanged\n", "Oh, a filesize mistake...\n"}));
  EXPECT_EQ(edit.report.status, 0);
  EXPECT_TRUE(edit.changed);
  EXPECT_EQ(edit.done, "Done...\n");
  const auto view = qb::read_archive(edit.bytes);
  ASSERT_TRUE(view && view->complete && !view->size_mistake);
  EXPECT_EQ(view->header.version, 0xABCD0002u);
  EXPECT_EQ(names_of(*view), (std::vector<std::string_view>{"Scripts\\M.qb", "Data\\S.bin", "o.bin", "new.bin"}));
  // The replaced member is compressed again because the old one was, even though eight different
  // letters come out as 9 bytes: a flag byte and 8 literals.
  EXPECT_NE(view->records[0].csize, 0u);
  EXPECT_EQ(hex(qb::member_bytes(view->records[0]).decoded), hex(bytes_of("new text")));
  // A new member has no earlier storage to follow and is compressed.
  EXPECT_NE(view->records[3].csize, 0u);
  EXPECT_EQ(hex(Bytes(view->records[1].data.begin(), view->records[1].data.end())), hex(bytes_of("same")));

  // Nothing to change: nothing to write.
  edit = qb::apply_members(game, "g.prd", items({{"O.BIN", "o"}}));
  EXPECT_EQ(edit.report.lines, (std::vector<std::string>{"Unchanged 'o.bin'\n", "0 replaced, 0 added, 1 unchanged\n"}));
  EXPECT_FALSE(edit.changed);
  EXPECT_EQ(edit.report.status, 0);

  // Refusals change nothing and name every name at fault.
  edit = qb::apply_members(game, "g.prd", items({{"a/x.qb", "1"}, {"A\\X.QB", "2"}, {"z/con.qb", "3"}}));
  EXPECT_EQ(edit.report.lines, (std::vector<std::string>{
                                   "'A\\X.QB' and 'a/x.qb' are the same member: keep one of them\n",
                                   "Unsafe member name 'z/con.qb': a piece of it is no plain file name on Windows.\n",
                                   "Rename the file below the folder.\n"}));
  EXPECT_EQ(edit.report.status, 1);
  EXPECT_EQ(edit.report.failed, (std::vector<std::string>{"a/x.qb", "z/con.qb"}));
  EXPECT_TRUE(edit.bytes.empty());
  // A file named as cmd leaves a quoted name would add a junk member beside
  // the one meant, as put refuses it; then nothing else is stored either.
  edit = qb::apply_members(game, "g.prd", items({{"'O.bin'", "x"}, {"new.bin", "n"}}));
  EXPECT_EQ(
      edit.report.lines,
      (std::vector<std::string>{
          "No member ''O.bin'' in 'g.prd', but 'o.bin' is: the file's name would add a second member beside it.\n",
          "Rename the file below the folder.\n"}));
  EXPECT_EQ(edit.report.status, 1);
  EXPECT_EQ(edit.report.failed, std::vector<std::string>{"'O.bin'"});
  EXPECT_TRUE(edit.bytes.empty());
  Bytes broken = game;
  // Claims nine records where there are three. Unlike add, apply stops at the broken archive
  // without mentioning the size field.
  broken[8] = 9;
  edit = qb::apply_members(broken, "g.prd", items({{"o.bin", "o"}}));
  EXPECT_EQ(edit.report.lines, std::vector<std::string>{"Broken archive 'g.prd'!\n"});
  EXPECT_EQ(edit.report.status, 1);
}

// ---------------------------------------------------------------------------
// Codec

TEST(Codec, ByteExamples) {
  // A flag byte governs up to eight items, lowest bit first: 1 is a literal, 0 a two-byte match,
  // and unused bits are set. For twenty 'a' the match EE F9 has ring position 0xFEE, and 4078 + 18
  // - 4096 = 0 is its source; the low digit 9 plus 3 is the length 12, which with 8 literals makes
  // 20. An empty input still gives one flag byte.
  const struct {
    std::string input;
    const char* stream;
  } cases[] = {
      {"", "FF"},
      {"hello", "FF 68 65 6C 6C 6F"},
      {std::string(20, 'a'), "FF 61 61 61 61 61 61 61 61 FE EE F9"},
      {"abcabcabcabcabcabcabc", "FF 61 62 63 61 62 63 61 62 FE F0 FA"},
      {"ABCDEFGHABCDEFGHABX", "FF 41 42 43 44 45 46 47 48 FE EE F7 58"},
      // three bytes left: only the oldest candidate is tried
      {"abcdefghcde", "FF 61 62 63 64 65 66 67 68 FF 63 64 65"},
      {"abc", "FF 61 62 63"},
  };
  for (const auto& c : cases) {
    const Bytes in = bytes_of(c.input);
    EXPECT_EQ(hex(qb::pre_compress(in)), c.stream) << c.input;
    // The plain scan must give the same streams as the fast search, so both are held to the
    // written bytes and not just to each other.
    EXPECT_EQ(hex(qb::pre_compress_plain(in)), c.stream) << c.input;
    const auto back = qb::pre_decompress(from_hex(c.stream), static_cast<std::uint32_t>(in.size()));
    EXPECT_EQ(back.status, qb::DecodeStatus::ok);
    EXPECT_EQ(back.data, in) << c.input;
  }
}

TEST(Codec, StatisticsRate) {
  // The share of bytes saved, in percent: negative when the stream is larger, as with (5 - 6) / 5
  // = -20%. A size of 0 gives 0 and no division by zero.
  const struct {
    std::uint64_t fsize, csize;
    const char* shown;
  } cases[] = {
      {3, 4, "-33.333336"},  // single-precision steps show in the digits
      {19, 13, "31.578945"}, {0, 1, "0.000000"}, {5, 6, "-20.000000"}, {20, 12, "40.000000"},
  };
  for (const auto& c : cases) {
    char text[32];
    // Compared as printed text, since the digits of "%f" are what appears in the statistics line.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(qb::compression_rate(c.fsize, c.csize)));
    EXPECT_STREQ(text, c.shown) << c.fsize << "/" << c.csize;
  }
}

TEST(Codec, DecoderFindsSourceInTheRing) {
  // 4096 literals, then a match at ring position 4079 of length 3: 4096 + 4079 + 18
  // comes down twice by 4096, to output position 1.
  Bytes stream;
  Bytes expect;
  // 512 groups of a full flag byte and eight literals make exactly 4096 bytes, one whole turn of
  // the ring.
  for (int g = 0; g < 512; ++g) {
    stream.push_back(0xFF);
    for (int k = 0; k < 8; ++k) {
      // Neighbouring values differ by 7 modulo 256, so a source that is off by one position gives
      // other bytes.
      const auto v = static_cast<std::uint8_t>((g * 8 + k) * 7);
      stream.push_back(v);
      expect.push_back(v);
    }
  }
  // FE marks one match. EF and the high digit of F0 form position 0xFEF = 4079, and the low digit
  // 0 means the shortest length, 3.
  stream.insert(stream.end(), {0xFE, 0xEF, 0xF0});
  expect.insert(expect.end(), {expect[1], expect[2], expect[3]});
  const auto r = qb::pre_decompress(stream);
  EXPECT_EQ(r.status, qb::DecodeStatus::ok);
  EXPECT_EQ(r.data, expect);
}

TEST(Codec, DecoderStops) {
  // In the match reaching too far, ED F0 is position 0xFED: 4077 + 18 - 4096 = -1, shown as
  // 0xFFFFFFFF. With EE instead the source is 0, the literal just written, and a length beyond the
  // distance repeats it: F2 adds 5 bytes to the one there.
  const struct {
    const char* what;
    const char* stream;
    // With a size, decoding stops as soon as that many bytes are out, and a stream that ends
    // earlier is cut_short. Without one, the end of the stream is the normal end, even in the
    // middle of a group or a match.
    long fsize;  // -1: unsized
    qb::DecodeStatus status;
    const char* data;
    // ucs counts the bytes written before the failure, and off is the refused source position as
    // an unsigned 32-bit number.
    std::uint32_t ucs, off;
  } cases[] = {
      {"sized stop mid-group ignores the rest", "FF 61 62 63 64", 2, qb::DecodeStatus::ok, "61 62", 0, 0},
      {"sized stop inside a match", "FD 61 EE F0", 3, qb::DecodeStatus::ok, "61 61 61", 0, 0},
      {"unsized ends mid-group", "00 61", -1, qb::DecodeStatus::ok, "", 0, 0},
      {"unsized: a match needs two bytes", "FD 61 EE", -1, qb::DecodeStatus::ok, "61", 0, 0},
      {"overlapping match repeats", "FD 61 EE F2", -1, qb::DecodeStatus::ok, "61 61 61 61 61 61", 0, 0},
      {"match before the first byte", "FE 00 00", -1, qb::DecodeStatus::bad_offset, "", 0, 0xFFFFF012},
      {"match reaching back too far", "FD 61 ED F0", 4, qb::DecodeStatus::bad_offset, "61", 1, 0xFFFFFFFF},
      {"sized stream ends early", "FF 61 62", 3, qb::DecodeStatus::cut_short, "61 62", 2, 0},
      {"empty stream, sized", "", 1, qb::DecodeStatus::cut_short, "", 0, 0},
      {"empty stream, size 0", "", 0, qb::DecodeStatus::ok, "", 0, 0},
      {"empty stream, unsized", "", -1, qb::DecodeStatus::ok, "", 0, 0},
  };
  for (const auto& c : cases) {
    const Bytes s = from_hex(c.stream);
    const auto r = c.fsize < 0 ? qb::pre_decompress(s) : qb::pre_decompress(s, static_cast<std::uint32_t>(c.fsize));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(hex(r.data), c.data) << c.what;
    // The two fields describe a failure, so they are not compared for a successful decode.
    if (c.status != qb::DecodeStatus::ok) {
      EXPECT_EQ(r.ucs, c.ucs) << c.what;
      if (c.status == qb::DecodeStatus::bad_offset) {
        EXPECT_EQ(r.off, c.off) << c.what;
      }
    }
  }
}

TEST(Codec, UnsizedOutputOutgrowsItsFirstBuffer) {
  // Unsized decoding starts with room for about four times the stream (and a
  // few KiB); runs of 18-byte matches give eight times as much, so the output
  // grows several times over, here once with a few literals after the runs.
  std::mt19937 rng(11);
  for (const std::size_t size : {std::size_t{100000}, std::size_t{1000000}}) {
    Bytes run_and_tail(size, 'r');
    run_and_tail.insert(run_and_tail.end(), {'t', 'a', 'i', 'l'});
    for (const Bytes& data : {qbtest::long_runs(rng, size), run_and_tail}) {
      const Bytes stream = qb::pre_compress(data);
      // Guards the test itself: if the data compressed less well, the first buffer would be large
      // enough and growing would go untested.
      ASSERT_GT(data.size(), 4 * stream.size() + 4096 + 160);  // more than the first buffer holds
      const auto r = qb::pre_decompress(stream);
      EXPECT_EQ(r.status, qb::DecodeStatus::ok);
      // EXPECT_TRUE keeps a failure from printing up to a million bytes; the sizes are shown
      // instead.
      EXPECT_TRUE(r.data == data) << "size " << data.size() << ", decoded " << r.data.size();
    }
  }
}

TEST(Codec, HugeClaimFromTinyStreamFailsFast) {
  // 20 bytes of matches cannot make 4 GiB: decoding must stop, not allocate it.
  Bytes s{0x01, 0x61};  // a literal, then seven 18-byte matches
  for (int k = 0; k < 7; ++k) s.insert(s.end(), {0xEE, 0xFF});
  s.insert(s.end(), {0x00, 0xEE, 0xFF, 0xEE});  // one more, then half a match
  ASSERT_EQ(s.size(), 20u);
  const auto r = qb::pre_decompress(s, 0xFFFFFFFFu);
  EXPECT_EQ(r.status, qb::DecodeStatus::cut_short);
  // One literal and eight whole matches make 145 bytes; the ninth match lacks its second byte and
  // adds nothing.
  EXPECT_EQ(r.ucs, 1u + 8 * 18);
  // The capacity shows what was allocated, which must follow from the stream and not from the
  // claimed size.
  EXPECT_LT(r.data.capacity(), 4096u);
}

// ---------------------------------------------------------------------------
// The fast search against the plain window scan

using namespace qbtest;

// One kind of input. `make` is called with the shared generator and the size, and the name appears
// in the failure message.
struct Shape {
  const char* name;
  std::size_t size;
  MakeBytes make;
};

TEST(Codec, FastSearchEqualsWindowScan) {
  // The periods around 4096 put the repeat just inside, at and just beyond the reach of the ring,
  // where an error of one in the window limit would show. The other shapes vary how many
  // candidates a search meets and how long their matches are.
  const Shape shapes[] = {
      {"random", 6000, random_bytes},
      {"two letters", 20000, two_letters},
      {"script text", 120000, script_text},
      {"long runs", 60000, long_runs},
      {"one byte", 30000, one_byte},
      {"period 4094", 9000, periodic<4094>},
      {"period 4095", 9000, periodic<4095>},
      {"period 4096", 9000, periodic<4096>},
      {"period 4097", 9000, periodic<4097>},
      {"period 37", 20000, periodic<37>},
      {"near matches", 20000, near_matches},
      {"mixed", 60000, mixed},
      {"sparse changes 12", 40000, sparse_changes<12>},
      {"sparse changes 200", 40000, sparse_changes<200>},
      {"sparse changes 2000", 40000, sparse_changes<2000>},
  };
  // A fixed seed makes failures repeatable. All shapes draw from this one generator in turn, so
  // adding or moving a row can change the bytes of the rows after it.
  std::mt19937 rng(20240611);
  for (const auto& shape : shapes) {
    const Bytes in = shape.make(rng, shape.size);
    const Bytes fast = qb::pre_compress(in);
    // Equality with the plain scan is stricter than decoding back: a stream with a shorter or a
    // different match would still decode correctly. The decoding below then checks that the two do
    // not share a mistake.
    ASSERT_EQ(fast, qb::pre_compress_plain(in)) << shape.name;
    const auto back = qb::pre_decompress(fast, static_cast<std::uint32_t>(in.size()));
    ASSERT_EQ(back.status, qb::DecodeStatus::ok) << shape.name;
    ASSERT_EQ(back.data, in) << shape.name;
  }
}

TEST(Codec, FastSearchEqualsWindowScanOnSmallInputs) {
  // Every size up to a few groups, where the tail rules (fewer than 18 or
  // exactly 3 bytes left) decide most matches.
  std::mt19937 rng(7);
  // Size 0 is included, and 80 bytes are ten full groups if all of them are literals, so inputs
  // end at every place within a group.
  for (std::size_t n = 0; n <= 80; ++n) {
    for (auto make : {two_letters, random_bytes, mixed}) {
      const Bytes in = make(rng, n);
      const Bytes fast = qb::pre_compress(in);
      ASSERT_EQ(fast, qb::pre_compress_plain(in)) << "size " << n;
      ASSERT_EQ(qb::pre_decompress(fast, static_cast<std::uint32_t>(n)).data, in) << "size " << n;
    }
  }
}

}  // namespace
