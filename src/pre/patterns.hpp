// Member-name patterns (x, list, rm, --exclude) and the files a folder holds
// beside its sources that never become members (pack, apply).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// An argument holding '*' or '?' is a pattern; any other is an exact name,
// matched by its checksum.
bool is_pattern(std::string_view text);

// Whether `name` matches `pattern`: '*' is any run of characters within one
// path piece, "**" any run across pieces, '?' one character other than a
// separator; '\' and '/' are the same separator and ASCII letters match
// either case, as the game's checksum reads names.
bool pattern_matches(std::string_view pattern, std::string_view name);

struct ArchiveView;

// Which records of an archive the name arguments of x, list or rm pick: a
// pattern by matching, an exact name by its checksum (all records when there
// are no names). `matched[k]` says whether argument k found any.
struct MemberSelection {
  std::vector<bool> picked;
  std::vector<bool> matched;
};
MemberSelection select_members(const ArchiveView& a, std::span<const std::string> names);

// Whether the file at `pieces` (its path below the folder) is one the tool or
// the game's workflow left there rather than a source: the compiler's and the
// decompiler's outputs of outputs (X.qbs.qb, X.qbs.qbs), a numbered copy
// "X (N).qb" beside X.qb, table files (.qbi), backups (.bak), temp.dump, the
// work files of other runs (.lock, uncomp.bin) and the file by which a folder
// remembers its archive. `exists` says whether a file of that name stands in
// the same folder.
inline constexpr std::string_view folder_archive_file = ".qbtool-archive";
bool is_by_product(std::span<const std::string> pieces, const std::function<bool(std::string_view)>& exists);

}  // namespace qb
