// The archive command driver (-p): `count` is the number of arguments after
// the sub-command, `args[0]` is the sub-command itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/console.hpp"

namespace qb {

int pre_command(int count, const char* const* args, Console& con);

// Where a member is extracted to: its name with '\' and '/' both taken as
// separators, relative to the current directory. Empty for a name that could
// land outside it (absolute, with a drive, with a ".." piece, or through a
// directory that is a symbolic link), that names no file, or that has a piece
// the system would not take as a plain name (on Windows: devices, colons,
// trailing dots and spaces, wildcards).
std::optional<std::string> member_path(std::string_view name);

// Creates the directories on the way to a member's path, below the current
// directory; existing ones are fine. Failures show when the file is written.
void make_dirs(std::string_view name);

}  // namespace qb
