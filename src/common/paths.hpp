// Naming one file from another's folder, as an include line does.
#pragma once

#include <string>
#include <string_view>

namespace qb {

enum class PathStyle {
  posix,    // '/' separates pieces; a path from '/' is absolute
  windows,  // '\' too; drives ("C:"), server shares ("\\host\share") and the current drive's root
};

// `target` as named from inside the folder `folder` ("" for the working
// folder), both given as on the command line, relative to the absolute working
// folder `cwd`. Both are taken apart by their pieces alone ("." and ".." are
// followed as written, links are not). Below one root the answer is relative
// (the bare name when `target` is in `folder`), otherwise it is `target` made
// absolute; either way with '/' between pieces, which every system takes.
std::string path_from_folder(std::string_view folder, std::string_view target, std::string_view cwd, PathStyle style);

// The same on this system, from its working folder; `target` with '/' between
// its pieces when the working folder cannot be known.
std::string path_from_folder(std::string_view folder, std::string_view target);

// The folder part of `path`, its separator included ("" when there is none).
std::string_view folder_of(std::string_view path);

}  // namespace qb

namespace qb {

// The file `name` in `folder` ("" for the working folder) or in the nearest
// folder above it, named as `folder` + `name` when it is in `folder` itself and
// by its absolute path otherwise; empty when there is none.
std::string find_in_folder_or_above(const std::string& folder, std::string_view name);

}  // namespace qb
