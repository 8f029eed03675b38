// A name-table entry: the checksum a name is known by and its text. The
// compiler gathers them from "#addx" lines and writes them as name-entry
// tokens; the decompiler reads them back from those tokens.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

struct QB_NAME {
  std::uint32_t checksum;
  std::string text;
};

}  // namespace qb
