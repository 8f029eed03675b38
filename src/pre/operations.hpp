// The archive operations on bytes in memory: read an archive into records,
// make a member, add, replace or remove one, decode one. They touch no file and
// say nothing; the whole commands over them, with their lines, are edits.hpp.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "pre/archive.hpp"
#include "pre/codec.hpp"

namespace qb {

// Sizes in an archive are 32-bit: no archive may grow past this.
inline constexpr std::uint64_t pre_size_limit = std::numeric_limits<std::uint32_t>::max();
// Room kept beside one member's data for its head and name.
inline constexpr std::uint64_t pre_member_reserve = 2 * 1024;

// An archive as read from its bytes; views into them, so the bytes must outlive it.
struct ArchiveView {
  PRE_HEADER header;
  ByteView body;                    // everything after the header
  std::vector<PRE_RECORD> records;  // the records that walk, in order (all of them when `complete`)
  bool complete = false;            // all header.count records walk
  bool size_mistake = false;        // the header's size field is not the file's size
};

// Reads the header and walks the records. Empty when `bytes` is shorter than
// a header. A broken record ends the walk with `complete` false: the records
// before it are still there, for the commands that go as far as they can.
std::optional<ArchiveView> read_archive(ByteView bytes);

// Where the records end in the body (0 for none); only for a complete view.
std::size_t records_end(const ArchiveView& a);

// Member names are the game's: '\' and '/' both separate their pieces, on
// every system (unlike is_path_separator, which asks the system).
bool is_member_separator(char c);

// The pieces of a member name between separators, without empty and "." pieces.
std::vector<std::string_view> member_pieces(std::string_view name);

// The pieces of a member name joined by '/': where x writes it, below its folder.
std::string member_file_path(std::string_view name);

// What follows the last separator of a member name: the file's own name
// (empty for a name that ends in a separator).
std::string_view last_member_piece(std::string_view name);

// Why `name` could not be extracted safely on some system, or null: empty,
// absolute, with a drive, naming a folder rather than a file, with a ".."
// piece (on every system); with a piece Windows reads as something else
// (is_windows_unsafe_piece), so that what one system stores the other extracts.
const char* member_name_problem(std::string_view name);

// The same, without the Windows rule: the shape of a name that x writes below
// the current folder on the system it runs on.
const char* member_shape_problem(std::string_view name);

// Why a file cannot become a member, if it cannot.
enum class EntryProblem { none, name_too_long, unsafe_name, too_large };

EntryProblem check_entry(std::string_view name, std::uint64_t size, std::uint64_t limit = pre_size_limit);

// The member `name` holding `data` as it is, labelled with the name's checksum.
PRE_ENTRY make_entry(std::string_view name, Bytes data);

// Replaces the entry's data by its compressed stream. False, with the entry
// unchanged, when the stream would be too large to store.
bool compress_entry(PRE_ENTRY& e, std::uint64_t limit = pre_size_limit);

// The archive with `e` appended after its last record (what follows that record
// is dropped), the count raised by one and the size field set; the version
// stays. Empty when it would grow past `limit`. `a` must be complete.
std::optional<Bytes> add_entry(const ArchiveView& a, const PRE_ENTRY& e, std::uint64_t limit = pre_size_limit);

// Whether a record of `a` has the checksum `magic`.
bool holds_member(const ArchiveView& a, std::uint32_t magic);

// The archive with `e` in place of the first record with its checksum (later
// ones dropped), or appended when there is none; every other record byte for
// byte. Empty when it would grow past `limit`. `a` must be complete.
std::optional<Bytes> put_entry(const ArchiveView& a, const PRE_ENTRY& e, std::uint64_t limit = pre_size_limit);

// put_entry of every entry at once (their checksums all differ), in one pass:
// those no record has are appended in their order.
std::optional<Bytes> put_entries(const ArchiveView& a, std::span<const PRE_ENTRY> entries,
                                 std::uint64_t limit = pre_size_limit);

// The archive without the records whose checksum is `magic`, and their names
// (none: nothing to remove). `a` must be complete.
struct Removal {
  Bytes bytes;
  std::vector<std::string_view> removed;
};
Removal remove_members(const ArchiveView& a, std::uint32_t magic);
// The same for the records where `picked` is true (one flag per record).
Removal remove_records(const ArchiveView& a, const std::vector<bool>& picked);

// A member's bytes: the stored ones, or its stream decoded to `fsize` bytes (each
// member on its own: no stream refers to another's bytes).
struct MemberBytes {
  ByteView stored;  // a member stored as it is: its bytes in the archive
  Bytes decoded;    // a compressed member: its stream decoded
  bool compressed = false;
  DecodeStatus status = DecodeStatus::ok;
  std::uint32_t ucs = 0;  // where decoding stopped (see DecodeResult)
  std::uint32_t off = 0;

  ByteView data() const { return compressed ? ByteView(decoded) : stored; }
};
MemberBytes member_bytes(const PRE_RECORD& r);

// A new archive: the header of an empty one, for append_entry; set_header_counts finishes it.
Bytes begin_archive(std::size_t reserve = 0, std::uint32_t version = pre_version);

}  // namespace qb
