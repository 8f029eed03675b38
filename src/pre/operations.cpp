/*
 * Parses an archive held in memory into a view of its records, and builds new archives from such a
 * view without changing it. read_archive comes first; the editing functions then write a header
 * and copy the records they keep out of the view's body, beside newly encoded entries. An entry is
 * made by make_entry, may pass through compress_entry, and is then handed to add_entry or
 * put_entries. Name checks split a name into pieces first, so that both separators are judged
 * alike.
 */
#include "pre/operations.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/names.hpp"
#include "common/system.hpp"
#include "pre/checksum.hpp"

namespace qb {

bool is_member_separator(char c) {
  return c == '/' || c == '\\';
}

// Runs one index past the end so that the last piece is closed like the others, with no separator
// after it. ".." pieces are kept, for the name checks to refuse. The name "a/.//b" is cut into
// "a", ".", "" and "b", of which "a" and "b" remain.
std::vector<std::string_view> member_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= name.size(); ++k) {
    if (k < name.size() && !is_member_separator(name[k])) continue;
    const std::string_view piece = name.substr(start, k - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = k + 1;
  }
  return pieces;
}

std::string member_file_path(std::string_view name) {
  std::string path;
  for (const std::string_view piece : member_pieces(name)) {
    if (!path.empty()) path += '/';
    path += piece;
  }
  return path;
}

std::string_view last_member_piece(std::string_view name) {
  std::size_t k = name.size();
  while (k > 0 && !is_member_separator(name[k - 1])) --k;
  return name.substr(k);
}

std::optional<ArchiveView> read_archive(ByteView bytes) {
  if (bytes.size() < pre_header_size) return std::nullopt;
  ArchiveView a;
  a.header = load_header(bytes.data());
  a.body = bytes.subspan(pre_header_size);
  // A wrong size field is only noted: the walk below goes by the count and the records.
  a.size_mistake = a.header.archive_size != bytes.size();
  // No room is reserved by the count: it is only a claim until the records are read.
  std::size_t pos = 0;
  for (std::uint32_t k = 0; k < a.header.count; ++k) {
    const auto r = read_record(a.body, pos);
    if (!r) return a;
    // Offsets are relative to the body, so this is both the end of this record and the start of
    // the next; records_end relies on it.
    pos = r->next;
    a.records.push_back(*r);
  }
  a.complete = true;
  return a;
}

std::size_t records_end(const ArchiveView& a) {
  return a.records.empty() ? 0 : a.records.back().next;
}

const char* member_shape_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (is_member_separator(name.front())) return "it starts at the root";
  // A drive is refused even with no separator after it, as in "c:x.qb".
  const bool has_drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (has_drive) return "it starts with a drive";
  // The last piece is the file itself: "dir/" or "dir/." name none.
  const std::string_view file = last_member_piece(name);
  if (file.empty() || file == ".") return "it names a folder, not a file";
  // Only a whole ".." piece is refused; "a..b" passes.
  for (const std::string_view piece : member_pieces(name)) {
    if (piece == "..") return "it has a '..' piece";
  }
  return nullptr;
}

const char* member_name_problem(std::string_view name) {
  if (const char* problem = member_shape_problem(name)) return problem;
  for (const std::string_view piece : member_pieces(name)) {
    if (is_windows_unsafe_piece(piece)) return "a piece of it is no plain file name on Windows";
  }
  return nullptr;
}

// The name is checked before the size, and the first failure is the one reported. With the default
// limit the largest size accepted is 4294967295 - 2048 = 4294965247 bytes.
EntryProblem check_entry(std::string_view name, std::uint64_t size, std::uint64_t limit) {
  if (name.size() > pre_max_name_length) return EntryProblem::name_too_long;
  if (member_name_problem(name) != nullptr) return EntryProblem::unsafe_name;
  if (size > limit - pre_member_reserve) return EntryProblem::too_large;
  return EntryProblem::none;
}

PRE_ENTRY make_entry(std::string_view name, Bytes data) {
  PRE_ENTRY e;
  e.fsize = static_cast<std::uint32_t>(data.size());
  // Zero marks data stored as it is; member_bytes tells the two kinds of member apart by this
  // field.
  e.csize = 0;
  e.name = name;
  // One more than the characters of the name: "a.qb" gives 5.
  e.length = static_cast<std::uint32_t>(name.size() + 1);
  e.magic = path_checksum(e.name);
  e.data = std::move(data);
  return e;
}

// fsize keeps the unpacked size, because decoding needs it. Call this once per entry: a second
// call would compress the stream itself.
bool compress_entry(PRE_ENTRY& e, std::uint64_t limit) {
  Bytes stream = pre_compress(e.data);
  // Tested before any field changes, so after a refusal the caller can still store the entry
  // uncompressed.
  if (stream.size() > limit - pre_member_reserve) return false;
  e.csize = static_cast<std::uint32_t>(stream.size());
  e.data = std::move(stream);
  return true;
}

namespace {

// An output buffer for an archive of `size` bytes, its header first.
Bytes start_output(const PRE_HEADER& header, std::uint64_t size) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(size));
  // The advice covers the buffer at its full capacity; growing past that later would move the
  // bytes to other memory.
  advise_large_pages(out.data(), out.capacity());
  append_header(out, header);
  return out;
}

}  // namespace

std::optional<Bytes> add_entry(const ArchiveView& a, const PRE_ENTRY& e, std::uint64_t limit) {
  const std::size_t end = records_end(a);
  const std::uint64_t new_size = pre_header_size + end + entry_size(e);
  // Compared in 64 bits before the cast below, which would cut a larger size down silently.
  if (new_size > limit) return std::nullopt;
  PRE_HEADER header = a.header;
  header.count += 1;
  header.archive_size = static_cast<std::uint32_t>(new_size);
  Bytes out = start_output(header, new_size);
  // Records stay as they were; anything after the last one is dropped.
  const ByteView kept = a.body.first(end);
  out.insert(out.end(), kept.begin(), kept.end());
  append_entry(out, e);
  return out;
}

bool holds_member(const ArchiveView& a, std::uint32_t magic) {
  for (const PRE_RECORD& r : a.records) {
    if (r.magic == magic) return true;
  }
  return false;
}

std::optional<Bytes> put_entry(const ArchiveView& a, const PRE_ENTRY& e, std::uint64_t limit) {
  return put_entries(a, std::span(&e, 1), limit);
}

// The first pass settles size and count, so no output buffer is made for a result over the limit;
// the second pass writes. With records A, B, A, C and the entries A2 (same checksum as A) and D,
// the count is 2 + 2 = 4 and the output is A2, B, C, D.
std::optional<Bytes> put_entries(const ArchiveView& a, std::span<const PRE_ENTRY> entries, std::uint64_t limit) {
  // Each checksum to the entry that takes its first record's place.
  std::unordered_map<std::uint32_t, const PRE_ENTRY*> by_magic;
  std::uint64_t new_size = pre_header_size;
  for (const PRE_ENTRY& e : entries) {
    by_magic.emplace(e.magic, &e);
    new_size += entry_size(e);
  }
  std::uint32_t count = static_cast<std::uint32_t>(entries.size());
  for (const PRE_RECORD& r : a.records) {
    if (by_magic.contains(r.magic)) continue;
    new_size += r.next - r.start;
    ++count;
  }
  if (new_size > limit) return std::nullopt;
  Bytes out = start_output(a.header, new_size);  // the version as read; size and count are set below
  // Entries already written, known by address. The insert below succeeds only at the first record
  // with a given checksum, so later ones write nothing.
  std::unordered_set<const PRE_ENTRY*> placed;
  for (const PRE_RECORD& r : a.records) {
    const auto e = by_magic.find(r.magic);
    if (e == by_magic.end()) {
      append_record(out, a.body, r);
    } else if (placed.insert(e->second).second) {
      append_entry(out, *e->second);
    }
  }
  for (const PRE_ENTRY& e : entries) {
    if (!placed.contains(&e)) append_entry(out, e);
  }
  set_header_counts(out, count);
  return out;
}

// Several records may share the checksum, and all of them are flagged; remove_records does the
// copying.
Removal remove_members(const ArchiveView& a, std::uint32_t magic) {
  std::vector<bool> picked;
  picked.reserve(a.records.size());
  for (const PRE_RECORD& r : a.records) picked.push_back(r.magic == magic);
  return remove_records(a, picked);
}

// `picked` is indexed without a check, so it needs a flag for every record. Body bytes after the
// last record are not carried over, since only records are copied.
Removal remove_records(const ArchiveView& a, const std::vector<bool>& picked) {
  Removal result;
  // The input's size is enough, since records are only left out.
  result.bytes.reserve(pre_header_size + a.body.size());
  append_header(result.bytes, a.header);
  std::uint32_t count = 0;
  for (std::size_t k = 0; k < a.records.size(); ++k) {
    const PRE_RECORD& r = a.records[k];
    if (picked[k]) {
      result.removed.push_back(r.name);
    } else {
      append_record(result.bytes, a.body, r);
      ++count;
    }
  }
  set_header_counts(result.bytes, count);
  return result;
}

// With a csize of zero the result is a view into the archive and nothing is decoded; otherwise it
// owns the decoded bytes. A failed decode is passed on in `status`, so check that before relying
// on data().
MemberBytes member_bytes(const PRE_RECORD& r) {
  MemberBytes m;
  if (r.csize == 0) {
    m.stored = r.data;
    return m;
  }
  DecodeResult decoded = pre_decompress(r.data, r.fsize);
  m.compressed = true;
  m.status = decoded.status;
  m.ucs = decoded.ucs;
  m.off = decoded.off;
  m.decoded = std::move(decoded.data);
  return m;
}

// Size and count are 0 until set_header_counts fills them in; `reserve` only sizes the buffer.
Bytes begin_archive(std::size_t reserve, std::uint32_t version) {
  return start_output(PRE_HEADER{0, version, 0}, reserve);
}

}  // namespace qb
