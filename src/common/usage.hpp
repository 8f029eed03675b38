// The line that ends both usage texts (the command line's and the archive
// commands'): where every command is explained.
#pragma once

#include <string_view>

namespace qb {

inline constexpr std::string_view help_pointer = "Run 'qbtool --help' for every command and option.\n";

}  // namespace qb
