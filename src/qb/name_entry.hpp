// A name-table entry: the checksum a name is known by and its text. The
// compiler gathers them from "#addx" lines and writes them as name-entry
// tokens; the decompiler reads them back from those tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/number.hpp"

namespace qb {

struct QB_NAME {
  std::uint32_t checksum;
  std::string text;
};

// Appends the table file's line for a name: "#addx 0x<checksum> "<name>"" and
// a line feed. The one writer of the form the compiler reads back.
inline void append_addx_line(std::string& out, std::uint32_t checksum, std::string_view name) {
  out += "#addx 0x";
  append_hex8(out, checksum);
  out += " \"";
  out += name;
  out += "\"\n";
}

}  // namespace qb
