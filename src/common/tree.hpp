// Listing the files below a directory, for packing a whole folder. The listing
// itself says nothing about the system: paths below the root come as pieces,
// one per level. Symbolic links are reported, never followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

enum class TreeStatus {
  ok,
  missing,        // the root does not exist
  not_directory,  // the root is something else
  unreadable,     // the root or a directory below it cannot be read (see `where`)
};

enum class TreeKind {
  file,      // a regular file
  link,      // a symbolic link, to whatever it points at
  other,     // a device, a named pipe, a socket...
  left_out,  // the file that the caller asked to leave out
};

struct TreeEntry {
  std::vector<std::string> pieces;  // the path below the root, one piece per level
  std::string path;                 // the root and the pieces joined: the name to open it by
  TreeKind kind = TreeKind::file;
  std::uint64_t size = 0;  // of a regular file, when it was listed
};

struct TreeListing {
  TreeStatus status = TreeStatus::ok;
  std::string where;               // for `unreadable`: the directory that could not be read
  std::vector<TreeEntry> entries;  // every entry that is not a directory, in no particular order
};

// Walks every directory below `root` (the root itself may be reached through
// a link). A regular file that is the same file as `leave_out` (when that
// names one) is listed as `left_out`: an archive written into the folder it
// packs must not pack its own old copy.
TreeListing list_tree(const std::string& root, const std::string& leave_out = {});

}  // namespace qb
