/*
 * Checks the name search, the readers for name lists and checksum arguments, and the table merge.
 * The search is compared with a slow loop that shares only its input, fold_name and path_checksum;
 * both results are reduced to sets of folded names per target, so order and letter case don't
 * affect the comparison. The other tests feed short texts in and compare against values written
 * out by hand.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "names/find.hpp"
#include "names/lines.hpp"
#include "names/merge.hpp"
#include "pre/checksum.hpp"

namespace {

using namespace qb;

// The oracle: every candidate spelled out and hashed from its first byte.
std::map<std::uint32_t, std::set<std::string>> plain_search(const NameSearch& s) {
  std::vector<std::string> words;
  std::set<std::string> folded;
  for (const std::string& w : s.words) {
    // A word that folds onto an earlier one is dropped, so the first spelling stays: "Button" is
    // kept and "button" skipped.
    if (!w.empty() && folded.insert(fold_name(w)).second) words.push_back(w);
  }
  // An empty list stands for one empty affix; without that the loops below would run zero times
  // and find nothing.
  const std::vector<std::string> prefixes = s.prefixes.empty() ? std::vector<std::string>{""} : s.prefixes;
  const std::vector<std::string> suffixes = s.suffixes.empty() ? std::vector<std::string>{""} : s.suffixes;
  std::vector<std::string> joins(words);
  std::vector<std::string> all(words);
  // Round k extends the joins of k-1 words by one word, with and without an underscore, so W words
  // give W, then 2*W*W, then 4*W*W*W texts.
  for (unsigned k = 2; k <= s.join; ++k) {
    std::vector<std::string> longer;
    for (const std::string& j : joins) {
      for (const std::string& w : words) {
        longer.push_back(j + w);
        longer.push_back(j + "_" + w);
      }
    }
    // The copy into all has to come before the move, which empties longer. Only the newest length
    // is carried on, otherwise shorter joins would be built again.
    all.insert(all.end(), longer.begin(), longer.end());
    joins = std::move(longer);
  }
  std::map<std::uint32_t, std::set<std::string>> hits;
  for (const std::string& p : prefixes) {
    for (const std::string& j : all) {
      for (const std::string& x : suffixes) {
        const std::string name = p + j + x;
        for (const std::uint32_t t : s.targets) {
          if (path_checksum(name) == t) hits[t].insert(fold_name(name));
        }
      }
    }
  }
  return hits;
}

std::map<std::uint32_t, std::set<std::string>> as_sets(const NameSearchResult& r) {
  std::map<std::uint32_t, std::set<std::string>> hits;
  for (const FoundNames& f : r.found) {
    // A target without names gets no key here, just as plain_search adds a key only on a hit, so
    // misses compare equal.
    for (const std::string& n : f.names) hits[f.target].insert(fold_name(n));
  }
  return hits;
}

TEST(FindNames, SameNamesAsThePlainLoop) {
  // Words that make the same text two ways ("ab" and "a"+"b"), letter case,
  // prefixes and suffixes, targets hit by joins of every length and a miss.
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    NameSearch s;
    s.words = {"a", "b", "ab", "Button", "button", "cheat", "x", "lev_", "", "Zz"};
    // The first letter runs from 'c' to 'v'. The fixed seed gives the same words on each run, so a
    // failure can be repeated.
    for (int i = 0; i < 4; ++i) s.words.push_back(std::string(1, static_cast<char>('c' + rng() % 20)) + "q");
    // Six rounds take join through 1, 2, 3 twice. "enable_zz_on" needs both a prefix and a suffix,
    // which only rounds 3 and 5 supply.
    s.join = 1 + round % 3;
    if (round % 2 == 1) s.prefixes = {"", "Enable_"};
    if (round >= 3) s.suffixes = {"", "_on", "/x"};
    const std::vector<std::string> picks = {"a_b", "button", "ab_cheat_x", "abx", "enable_zz_on", "lev__a"};
    for (const std::string& p : picks) s.targets.push_back(path_checksum(p));
    s.targets.push_back(0x12345678u);
    for (const unsigned threads : {1u, 3u}) {
      s.threads = threads;
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << threads << " threads");
      const NameSearchResult r = find_names(s);
      EXPECT_EQ(as_sets(r), plain_search(s));
      // Targets that nothing matched still have an entry, with an empty name list.
      ASSERT_EQ(r.found.size(), s.targets.size());
      for (const FoundNames& f : r.found) {
        // Hashes the spelling as reported, which the folded comparison above can't check.
        for (const std::string& n : f.names) EXPECT_EQ(path_checksum(n), f.target) << n;
      }
    }
  }
}

TEST(FindNames, CountsAndRanksCandidates) {
  NameSearch s;
  s.words = {"cheats", "enable", "button", "Enable"};  // "Enable" folds onto "enable"
  s.prefixes = {"", "x"};
  s.join = 3;
  s.targets = {path_checksum("enable_button_cheats")};
  const NameSearchResult r = find_names(s);
  // 3 words: 3 + 3*3*2 + 3*3*3*4 per prefix.
  EXPECT_EQ(r.candidates, 2u * (3 + 18 + 108));
  ASSERT_EQ(r.found.size(), 1u);
  ASSERT_FALSE(r.found[0].names.empty());
  EXPECT_EQ(r.found[0].names[0], "enable_button_cheats");  // the first spelling of a word is used
}

TEST(WordsOfList, SplitsNamesAtUnderscores) {
  const std::string list =
      "#/ a comment\n"
      "#addx 0x2af92804 \"enable_button_cheats\" #/ seen in a.pre:b.qb\n"
      "  plain\r\n"
      "\n"
      "__lead_\n"
      "# other comment\n";
  // Words come in order of first appearance, without the origin text after "#/", the carriage
  // return or the empty pieces around "__lead_".
  EXPECT_EQ(words_of_list(list), (std::vector<std::string>{"enable", "button", "cheats", "plain", "lead"}));
}

TEST(ReadNameLines, TableLinesWithOriginsAndPlainNames) {
  const std::vector<NameLine> lines = read_name_lines(
      "#addx 0x2AF92804   \"enable_button_cheats\"   #/ found by search\n"
      "#addx 0x1 \"x\"\n"
      "#addx 0x12 noquote\n"
      "#addx \"no number\"\n"
      "name here\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].checksum, 0x2af92804u);
  EXPECT_EQ(lines[0].name, "enable_button_cheats");
  EXPECT_EQ(lines[0].origin, "found by search");
  EXPECT_EQ(lines[0].line, 1u);
  EXPECT_EQ(lines[1].checksum, 1u);
  EXPECT_EQ(lines[1].origin, "");
  EXPECT_FALSE(lines[2].checksum.has_value());
  EXPECT_EQ(lines[2].name, "name here");
  EXPECT_EQ(lines[2].line, 5u);
}

TEST(ParseChecksumArgument, ValueAndFileOrderForms) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // The 0x form is the value itself; brackets hold its bytes lowest first, so 04 28 f9 2a reads as
  // 0x2af92804. Both need exactly eight digits, and "$[" needs its closing "]$".
  const Case cases[] = {
      {"0x2af92804", 0x2af92804u},  {"0X2AF92804", 0x2af92804u},
      {"[0428f92a]", 0x2af92804u},  {"$[0428F92A]$", 0x2af92804u},
      {"2af92804", std::nullopt},   {"0x2af9280", std::nullopt},
      {"[0428f92]", std::nullopt},  {"$[0428f92a]", std::nullopt},
      {"0x2af9280g", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(parse_checksum_argument(c.text, why), c.value) << c.text;
    // The reason is filled exactly when no value comes back.
    EXPECT_EQ(why.empty(), c.value.has_value()) << c.text;
  }
  std::string why;
  // Bare digits could be meant in either order, so the message must offer both spellings.
  parse_checksum_argument("2af92804", why);
  EXPECT_NE(why.find("0x2af92804"), std::string::npos) << why;
  EXPECT_NE(why.find("[2af92804]"), std::string::npos) << why;
}

TEST(MergeTables, EachNameOnceThenTheConflicts) {
  const std::string a =
      "#addx 0x2af92804 \"enable_button_cheats\" #/ found by search\n"
      "#addx 0xea298399 \"Print\"\n"
      "#addx 0x12345678 \"made_up\"\n";
  const std::string b =
      "#addx 0xea298399 \"print\" #/ seen in x.pre:a.qb\n"
      "#addx 0xea298399 \"Print\" #/ seen in y.pre:b.qb\n"
      "#addx 0x00000001 \"Print\"\n"
      "#addx 0x2af92804 \"other\"\n"
      "plain\n";
  const MergedTables m = merge_tables({{"a.qbi", a}, {"b.qbi", b}});
  // Rows keep input order. The repeated "Print" goes, along with its origin, and so does its
  // second checksum; "print" stays as a separate spelling, and "plain" gets a computed checksum.
  EXPECT_EQ(m.table,
            "#addx 0x2af92804 \"enable_button_cheats\" #/ found by search\n"
            "#addx 0xea298399 \"Print\"\n"
            "#addx 0x12345678 \"made_up\"\n"
            "#addx 0xea298399 \"print\" #/ seen in x.pre:a.qb\n"
            "#addx 0x2af92804 \"other\"\n"
            "#addx 0xe6df9d30 \"plain\"\n");
  // Reports are grouped by kind: names with two checksums, checksums with two names, then
  // checksums that don't fit their name. The last group includes the 0x00000001 row even though
  // the table leaves it out.
  EXPECT_EQ(m.reports,
            (std::vector<std::string>{
                "#/ Name 'Print' has two checksums: 0xea298399 (a.qbi:2), 0x00000001 (b.qbi:3)\n",
                "#/ Checksum 0x2af92804 has two names: 'enable_button_cheats' (a.qbi:1), 'other' (b.qbi:4)\n",
                "#/ Checksum 0x12345678 of 'made_up' (a.qbi:3) is not the game's checksum of the name, "
                "0x4ebd92e5\n",
                "#/ Checksum 0x00000001 of 'Print' (b.qbi:3) is not the game's checksum of the name, "
                "0xea298399\n",
                "#/ Checksum 0x2af92804 of 'other' (b.qbi:4) is not the game's checksum of the name, "
                "0x26a7cadf\n",
            }));
  // Spellings that differ only in case share a checksum, so they are no conflict.
  EXPECT_TRUE(merge_tables({{"a.qbi", "#addx 0xea298399 \"Print\"\n#addx 0xea298399 \"print\"\n"}}).reports.empty());
}

}  // namespace
