/*
 * Checks the name rules that decide which member names a pattern picks, which files are left aside
 * as by-products, and how a rate is written for the page. The first two tests walk a table of
 * names with the expected answer and print the name when a row fails. The by-product rule learns
 * what else is in the folder through a callback, so no files on disk are needed.
 */
#include "pre/patterns.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pre/inspect.hpp"

namespace {

TEST(MemberPatterns, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      // '*' stays within one piece.
      {"*.qb", "a.qb", true},
      {"*.qb", "dir\\a.qb", false},
      {"scripts\\*\\*.qb", "scripts\\game\\a.qb", true},
      {"scripts\\*.qb", "scripts\\game\\a.qb", false},
      {"*", "", true},
      {"a*b*c", "aXbYbc", true},
      {"a*b*c", "aXbY\\bc", false},
      // "**" spans pieces, and "**/" may stand for none.
      {"**.qb", "scripts\\game\\a.qb", true},
      {"scripts/**", "scripts\\game\\menu\\a.qb", true},
      {"**/a.qb", "a.qb", true},
      {"**/a.qb", "x\\y\\a.qb", true},
      {"**/a.qb", "x\\ya.qb", false},
      {"**/a*b", "x\\a\\y\\ab", true},
      {"s/**/m/*.qb", "s/m/x.qb", true},
      {"s/**/m/*.qb", "s/a/b/m/x.qb", true},
      {"s/**/m/*.qb", "s/a/b/m/n/x.qb", false},
      // '?' is one character, never a separator.
      {"?.qb", "a.qb", true},
      {"?.qb", "ab.qb", false},
      {"a?b", "a\\b", false},
      {"a??", "a", false},
      // '\' equals '/', and ASCII letters match either case (nothing else is folded).
      {"SCRIPTS/Game/A.QB", "scripts\\game\\a.qb", true},
      {"scripts\\game\\a.qb", "scripts/game/a.qb", true},
      {"\xC4.qb", "\xE4.qb", false},
      {"a.qb", "a.qbx", false},
      {"a.qbx", "a.qb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb::pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
  EXPECT_TRUE(qb::is_pattern("a*"));
  EXPECT_TRUE(qb::is_pattern("a?"));
  EXPECT_FALSE(qb::is_pattern("scripts\\a.qb"));
}

TEST(MemberPatterns, ByProducts) {
  const std::set<std::string> beside = {"a.qb", "b.qbs"};
  // A numbered copy is a by-product when the name without its number exists: "a (2).qb" leads to
  // a.qb, which is in the set, while for "b (2).qb" the set has just b.qbs.
  const auto exists = [&](std::string_view name) { return beside.contains(std::string(name)); };
  struct Case {
    std::vector<std::string> pieces;
    bool by_product;
  };
  const std::vector<Case> cases = {
      {{"scripts", "a.qb"}, false}, {{"a.qbs"}, false},     {{"a.QBS.QB"}, true},
      {{"d", "a.qbs.qbs"}, true},   {{"a (2).qb"}, true},   {{"a (12).qb"}, true},
      {{"b (2).qb"}, false},  // no b.qb beside it: a file of its own
      {{"a (x).qb"}, false},        {{"a(2).qb"}, false},   {{"a.qb_table.qbi"}, true},
      {{"g.prd.bak"}, true},        {{"g.prd.lock"}, true}, {{"TEMP.DUMP"}, true},
      {{"mytemp.dump"}, false},     {{"uncomp.bin"}, true}, {{"d", ".qbtool-archive"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb::is_by_product(c.pieces, exists), c.by_product) << c.pieces.back();
  }
}

TEST(MemberPatterns, PageRate) {
  // One decimal as the page's toFixed(1) writes it: ties away from zero.
  EXPECT_EQ(qb::page_rate(40.0f), "40.0%");
  // 12.25 is exact in binary, so this is a true tie; rounding half to even, as printf commonly
  // does, would give 12.2.
  EXPECT_EQ(qb::page_rate(12.25f), "12.3%");
  EXPECT_EQ(qb::page_rate(-12.25f), "-12.3%");
  EXPECT_EQ(qb::page_rate(-33.333336f), "-33.3%");
  // The rounding carries through the nines into a third digit before the point.
  EXPECT_EQ(qb::page_rate(99.96f), "100.0%");
  // The sign stays although the digits round to zero.
  EXPECT_EQ(qb::page_rate(-0.04f), "-0.0%");
}

}  // namespace
