// Reading name lists: table files ("#addx" lines, each perhaps with a "#/"
// note after it saying where the name came from) and plain lists (one name a
// line, "#" comments), and the checksum forms a user types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// The game's spelling-blind form of a name: ASCII letters lowered and '/'
// read as '\', the bytes the checksum is taken over.
std::string folded_name(std::string_view name);

struct NameLine {
  std::optional<std::uint32_t> checksum;  // from an "#addx" line; none for a plain list's line
  std::string name;
  std::string origin;    // the "#/" note after an "#addx" line, without "#/ " (empty: typed by hand)
  std::size_t line = 0;  // counted from 1
};

// Every name of a table file or plain list, in order. Blank lines, "#"
// comments and lines that are neither are passed over.
std::vector<NameLine> read_name_lines(std::string_view text);

// An "#addx" line for the table file, with an origin note after it when
// `origin` is not empty.
void append_noted_addx_line(std::string& out, std::uint32_t checksum, std::string_view name, std::string_view origin);

// A checksum as the user writes it: "0x" and 8 hex digits (the value, as -k
// prints it), or "$[12345678]$" / "[12345678]" (the bytes in file order, as
// -d prints them). Sets `why` when it is none of these.
std::optional<std::uint32_t> parse_checksum_argument(std::string_view text, std::string& why);

}  // namespace qb
