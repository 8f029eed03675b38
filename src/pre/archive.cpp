/*
 * Reads and writes the header and the records of an archive as raw bytes. read_record checks a
 * record's full extent and notes where it starts and ends, which lets append_record copy it
 * unchanged, while append_entry builds a record from its parts. set_header_counts belongs at the
 * end of writing, because it takes the archive's size from the buffer as it then stands.
 */
#include "pre/archive.hpp"

namespace qb {

PRE_HEADER load_header(const std::uint8_t* p) {
  return PRE_HEADER{load_u32(p), load_u32(p + 4), load_u32(p + 8)};
}

void append_header(Bytes& out, const PRE_HEADER& h) {
  append_u32(out, h.archive_size);
  append_u32(out, h.version);
  append_u32(out, h.count);
}

// The name and data returned are views into `body`, which must outlive the record.
std::optional<PRE_RECORD> read_record(ByteView body, std::size_t pos) {
  const std::size_t size = body.size();
  // `pos` is compared first, since size - pos would wrap if it lay past the end.
  if (pos > size || size - pos < pre_record_head_size) return std::nullopt;
  const std::uint8_t* head = body.data() + pos;
  PRE_RECORD r;
  r.fsize = load_u32(head);
  r.csize = load_u32(head + 4);
  r.length = load_u32(head + 8);
  r.magic = load_u32(head + 12);
  // A csize of 0 means the data is stored as it is, fsize bytes long.
  const std::uint64_t stored = r.csize != 0 ? r.csize : r.fsize;
  // 64-bit sums cannot wrap: every term is below 2^34.
  const std::uint64_t name_at = std::uint64_t{pos} + pre_record_head_size;
  const std::uint64_t data_at = name_at + r.length;
  const std::uint64_t next = data_at + padded_size(stored);
  if (next > size) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(body.data() + name_at);
  const std::string_view field(name, r.length);
  const std::size_t zero = field.find('\0');
  // The name field must hold a zero byte; what follows the first one is not part of the name.
  if (zero == std::string_view::npos) return std::nullopt;
  r.name = field.substr(0, zero);
  r.data = body.subspan(static_cast<std::size_t>(data_at), static_cast<std::size_t>(stored));
  r.start = pos;
  r.next = static_cast<std::size_t>(next);
  return r;
}

// `body` must be the bytes the record was read from, as start and next are offsets into them.
void append_record(Bytes& out, ByteView body, const PRE_RECORD& r) {
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(r.start),
             body.begin() + static_cast<std::ptrdiff_t>(r.next));
}

// Overwrites the fields at offsets 0 and 8, so a header must already be in `out`; the version
// between them stays.
void set_header_counts(Bytes& out, std::uint32_t count) {
  store_u32(out.data(), static_cast<std::uint32_t>(out.size()));
  store_u32(out.data() + 8, count);
}

// Matches what append_entry writes only when `length` counts the name and its closing zero.
std::uint64_t entry_size(const PRE_ENTRY& e) {
  return pre_record_head_size + e.length + padded_size(e.csize != 0 ? e.csize : e.fsize);
}

void append_entry(Bytes& out, const PRE_ENTRY& e) {
  append_u32(out, e.fsize);
  append_u32(out, e.csize);
  append_u32(out, e.length);
  append_u32(out, e.magic);
  out.insert(out.end(), e.name.begin(), e.name.end());
  out.push_back(0);
  // Exactly `length` name bytes were promised; the name holds no zero of its own.
  const std::size_t stored = e.csize != 0 ? e.csize : e.fsize;
  out.insert(out.end(), e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(stored));
  // The padding follows the stored size, not the unpacked one, as in read_record.
  out.resize(out.size() + static_cast<std::size_t>(padded_size(stored) - stored), 0);
}

}  // namespace qb
