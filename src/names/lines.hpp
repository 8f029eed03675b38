// What the name tools write and read beside the name lists (read by
// qb/dictionary.hpp): an "#addx" line with its origin, and the checksum forms
// a user types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qb/dictionary.hpp"

namespace qb {

// An "#addx" line for the table file, with an origin note after it when
// `origin` is not empty.
void append_noted_addx_line(std::string& out, std::uint32_t checksum, std::string_view name, std::string_view origin);

// A checksum as the user writes it: "0x" and 8 hex digits (the value, as -k
// prints it), or "$[12345678]$" / "[12345678]" (the bytes in file order, as
// -d prints them). Sets `why` when it is none of these.
std::optional<std::uint32_t> parse_checksum_argument(std::string_view text, std::string& why);

}  // namespace qb
