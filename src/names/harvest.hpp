// The modder's own name list of the game: every name in the own tables of the
// QB files they have, loose or in archives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.hpp"

namespace qb {

struct Harvest {
  std::string table;  // "#addx" lines, each "#/ seen in" where it was first seen
  // "#/" lines: a name seen again with another checksum
  std::vector<std::string> others;
  // "#/" lines about inputs that could not be read, each with its line end
  std::vector<std::string> problems;
  std::size_t files = 0;                                     // QB files read
  std::unordered_map<std::string, std::uint32_t> spellings;  // the names in `table`, with their checksums
};

// The names of one QB file's own table (its name entries, in file order), by
// `origin` ("FILE" or "ARCHIVE:MEMBER"). A name already harvested is passed
// over (with a line in `others` when its checksum differs); a checksum that
// is not the game's checksum of its name is flagged in its note.
void harvest_qb(Harvest& h, const Bytes& qb, std::string_view origin);

// Every QB member of an archive, each as "ARCHIVE:MEMBER".
void harvest_archive(Harvest& h, ByteView archive, std::string_view name);

// Files, archives (.pre, .prd, .prx) and folders (every QB file and archive
// below, in name order).
void harvest_paths(Harvest& h, const std::vector<std::string>& paths);

}  // namespace qb
