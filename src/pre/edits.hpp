// The archive commands' work on bytes in memory, whole: each takes the bytes
// it needs and returns the new archive, the lines -p prints about it in order,
// and how it ended. Files, and the lines about them (reading, writing, the
// backup), stay with the front ends: pre/commands.cpp for -p, web/entry.cpp
// for the page, so that both say the same by construction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "pre/archive.hpp"
#include "pre/operations.hpp"

namespace qb {

// What an archive command says and how it ends.
struct ArchiveReport {
  int status = 0;                   // the exit status -p ends with
  std::vector<std::string> lines;   // each with its line end, as -p prints them
  std::vector<std::string> failed;  // the names refused, or asked for and not found
};

// A change to an archive: its report and, when the status is 0, the new
// archive and the line -p prints once that archive is written.
struct ArchiveEdit {
  ArchiveReport report;
  Bytes bytes;
  std::string done;                  // "Done...\n" (add, put, pack) or nothing (rm)
  bool replaced = false;             // put: a member with the name's checksum was there
  std::uint32_t count = 0;           // the members of the new archive
  std::vector<std::string> removed;  // rm: the members taken out, in order
  bool changed = true;               // apply: false when every member was already as given
};

// What follows the refusal of an unsafe name: how to give a better one.
inline constexpr std::string_view put_name_advice =
    "Give the name the game knows it by, relative, after the file: -p put ARCHIVE FILE NAME\n";
inline constexpr std::string_view pack_name_advice = "Rename the file below the folder.\n";

// The lines every archive command words the same way.
std::string broken_archive_line(std::string_view archive);
std::string no_member_line(std::string_view name, std::string_view archive);
inline constexpr std::string_view size_mistake_line = "Oh, a filesize mistake...\n";
// Why the member `r` could not be decoded (see member_bytes), or nothing.
std::string member_problem_line(const PRE_RECORD& r, const MemberBytes& m);

// -p new: an empty archive, with the version field `version` (--like takes it
// from the game's archive).
Bytes new_archive(std::uint32_t version = pre_version);

// --like REF: the version field of the archive `bytes` (named `ref`), or a
// refusal when it is no archive whose records walk.
struct LikeVersion {
  ArchiveReport report;
  std::uint32_t version = pre_version;
};
LikeVersion version_like(ByteView bytes, std::string_view ref);

// Whether a file of `size` bytes may be stored as the member `name`; a refusal
// is its lines and status 1.
ArchiveReport check_member(std::string_view name, std::uint64_t size, std::string_view archive,
                           std::string_view advice = put_name_advice);

// -p put / putx: `data` stored as the member `name` of the archive `bytes`
// (named `archive` in the lines), compressed unless `compress` is false; it
// takes the place of the first member with the name's checksum, or is appended.
// A name whose checksum no member has, while the name meant (see
// meant_member_name) is a member's, is refused with the command that
// replaces that member (`file` is the file's name in it; "FILE" when empty).
ArchiveEdit put_member(ByteView bytes, std::string_view archive, std::string_view name, Bytes data, bool compress,
                       std::string_view file = {});

// The member name a modder meant: without the single quotes cmd keeps round
// an argument, without a leading ".\" or "./" (a shell's completion), and with
// the compiler's output ending ".qbs.qb" made ".qb".
std::string meant_member_name(std::string_view name);

// -p add / addx, which reads the archive only after it has announced the
// member: first the member checked and made (its "Adding" and statistics
// lines) ...
struct NewMember {
  ArchiveReport report;
  PRE_ENTRY entry;
};
NewMember start_add(std::string_view name, Bytes data, bool compress, std::string_view archive);
// ... then the member appended after the last record of the archive `bytes`.
ArchiveEdit add_member(ByteView bytes, std::string_view archive, const PRE_ENTRY& entry);

// -p rm: every member with the checksum `magic` taken out; `name` is what the
// lines call the member asked for.
ArchiveEdit remove_member(ByteView bytes, std::string_view archive, std::string_view name, std::uint32_t magic);

// -p rm with several names: the members each name picks (a pattern by
// matching, an exact name by its checksum). When any name picks none, each
// such is named and nothing is removed.
ArchiveEdit remove_matching(ByteView bytes, std::string_view archive, std::span<const std::string> names);

// pack and apply: the one line that names the by-products left out (none: no line).
std::string left_out_line(std::span<const std::string> names);

// -p pack. A path found below the folder: the member name of its pieces (joined
// by '\', the game's own spelling) and what it is.
// A by-product (is_by_product) is never read: it is named in the "Left out" line.
enum class PackKind { file, archive_itself, not_regular, by_product };
struct PackItem {
  std::string name;
  PackKind kind = PackKind::file;
  std::uint64_t size = 0;  // as listed; the file may have changed since
  std::size_t source = 0;  // the caller's index of the path
};
std::string member_name_of(std::span<const std::string> pieces);

// Reads the file of a pack item. A file that cannot be read gets the front
// end's own line and status in `report`, and nothing is returned.
using PackRead = std::function<std::optional<Bytes>(const PackItem& item, ArchiveReport& report)>;

// A new archive of every file among `items`, compressed, in byte order of
// their names, with the version field `version`; every name is checked
// before any file is read.
ArchiveEdit pack_archive(std::vector<PackItem> items, std::string_view dir, std::string_view archive,
                         const PackRead& read, std::uint32_t version = pre_version);

}  // namespace qb

namespace qb {

// -p apply.
// What a file below an applied folder is, from its name (pieces joined by
// '\', as member_name_of joins them) and the other names in the folder.
enum class ApplyRole {
  member,    // stored under its name
  text,      // script text NAME.qbs: compiled, it is the member NAME.qb
  left_out,  // a by-product or work file: never stored
};
// The role of each of `names`, in their order. Left out: the by-products
// (is_by_product, asked about the names in the same folder) and X.qb beside
// X.qbs, for which the text stands.
std::vector<ApplyRole> apply_roles(std::span<const std::string> names);

// The member a script text stands for: "x.qbs" -> "x.qb".
std::string text_member_name(std::string_view text_name);

// A file to apply: the member name it is stored under and its bytes.
struct ApplyItem {
  std::string name;
  Bytes data;
};

// Every item put into the archive `bytes` at once: as the member with its
// checksum (that member's spelling and storage kept) or, with none, appended
// compressed; one line per member in name order (replaced, added, unchanged),
// then a summary. Nothing changes when any name is refused or two items are
// one member. `changed` says whether there is anything to write.
ArchiveEdit apply_members(ByteView bytes, std::string_view archive, std::vector<ApplyItem> items);

}  // namespace qb
