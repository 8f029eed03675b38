// Name dictionaries: names known by their text alone, for the checksums that a
// QB file's own table does not name. The decompiler prints such a checksum as
// $"name"$, which compiles to the game's checksum of the name, so only names
// whose checksum is computed here (never one a list claims) can stand in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.hpp"

namespace qb {

// Where a dictionary's names came from, for the counts a run reports.
enum class NameSource : std::uint8_t {
  list,    // a list the user gave or the folder's names file
  pooled,  // the own table of another QB file of the same folder
};

struct DictionaryEntry {
  std::string name;                 // the first spelling seen
  std::vector<std::string> others;  // names with the same checksum that fold differently
  NameSource source = NameSource::list;
};

// The name as the game's checksum reads it: ASCII letters lowered, '/' as '\'.
std::string fold_name(std::string_view name);

// One name of a table file or a plain list.
struct NameLine {
  std::optional<std::uint32_t> checksum;  // from an "#addx" line; none for a plain list's line
  std::string name;
  std::string origin;    // the "#/" note after an "#addx" line, without "#/ " (empty: typed by hand)
  std::size_t line = 0;  // counted from 1
};

// Every name of a table file ("#addx" lines, each perhaps with a "#/" note
// after it saying where the name came from) or of a plain list (one name a
// line, "#" comments), in order. Blank lines, comments and lines that are
// neither are passed over.
std::vector<NameLine> read_name_lines(std::string_view text);

// Whether `name` can stand between the quotes of $"name"$ and in a "#/"
// comment: not empty, no double quote, no NUL, no line break.
bool fits_quoted_name(std::string_view name);

class NameDictionary {
 public:
  // Adds one name; one that does not fit between quotes is left out.
  void add(std::string_view name, NameSource source = NameSource::list);
  // Adds the names of a table file ("#addx" lines: only the names count) or
  // of a plain list (one name a line; blank lines and "#" comments left out).
  void add_text(std::string_view text, NameSource source = NameSource::list);
  void add_text(ByteView text, NameSource source = NameSource::list) {
    add_text(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), source);
  }

  const DictionaryEntry* find(std::uint32_t checksum) const {
    if (entries_.empty()) return nullptr;
    const auto found = entries_.find(checksum);
    return found == entries_.end() ? nullptr : &found->second;
  }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::unordered_map<std::uint32_t, DictionaryEntry>& entries() const { return entries_; }

 private:
  std::unordered_map<std::uint32_t, DictionaryEntry> entries_;
};

// The name file looked for beside an input, or in the nearest folder above it.
inline constexpr std::string_view names_file_name = "qbtool-names.txt";

}  // namespace qb
