#include <gtest/gtest.h>

#include <filesystem>

#include "common/system.hpp"
#include "common/number.hpp"
#include "scratch.hpp"

namespace {

TEST(ParseNumber, Cases) {
  struct Case {
    const char* text;
    int base;
    std::int32_t value;
  };
  const Case cases[] = {
      {"12a", 0, 298},       {"0x1f", 0, 31},     {"10", 0, 10},       {"--5", 0, 5},
      {"---5", 0, -5},       {"-0x10", 0, -16},   {"0X10", 0, 0},      {"ffffffff", 16, -1},
      {"4294967295", 0, -1}, {"0x10", 16, 16},    {"", 0, 0},          {"-", 16, 0},
      {"0x", 0, 0},          {"7b)", 16, 0x7b},   {"3f142ab9", 16, 0x3f142ab9},
      // longer than any fixed digit buffer: all digits count, wrapping mod 2^32
      {"000000000000000000000000000000000000000000000000000000000000000000000012", 0, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::parse_number(c.text, c.base), c.value) << c.text;
}

TEST(ParseNumber, StopsAtEmbeddedZero) {
  const std::string text("12\0" "34", 5);
  EXPECT_EQ(qb::parse_number(text, 0), 12);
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

}  // namespace
