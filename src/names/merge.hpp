// Merging table files into one: each name once, and the conflicts a modder
// should look at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct NamedText {
  std::string name;  // how reports name it
  std::string_view text;
};

struct MergedTables {
  std::string table;                 // the "#addx" lines, origins kept
  std::vector<std::string> reports;  // "#/" lines, each with its line end
};

// Each name once, in first-seen order (the first line of a spelling wins;
// spellings that fold alike are kept), then a report for a name with two
// checksums, a checksum with two different names and a checksum that is not
// the game's checksum of its name. Plain list lines (no checksum) take the
// game's checksum.
MergedTables merge_tables(const std::vector<NamedText>& tables);

}  // namespace qb
