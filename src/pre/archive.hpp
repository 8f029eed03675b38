// PRE archive layout: a 12-byte header, then member records back to back with
// no index. Each record is a 16-byte head, the zero-terminated name, and the
// data padded to a multiple of 4 (counted from the data's first byte, so
// records themselves are not aligned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace qb {

inline constexpr std::uint32_t pre_version = 0xABCD0003u;
inline constexpr std::size_t pre_header_size = 12;
inline constexpr std::size_t pre_record_head_size = 16;
// The longest member name a record may carry (the tool has always kept names in
// a buffer of 128 characters, zero included, and archives made with it hold no longer ones).
inline constexpr std::size_t pre_max_name_length = 127;

struct PRE_HEADER {
  std::uint32_t archive_size = 0;  // the whole file's size, header included, as the header claims it
  std::uint32_t version = 0;
  std::uint32_t count = 0;  // the number of records, as the header claims it
};

// A member about to be written into an archive: its name, the four head
// fields and its data (the file's bytes, or the compressed stream once csize is set).
struct PRE_ENTRY {
  std::uint32_t fsize = 0;   // the member's size once decoded
  std::uint32_t csize = 0;   // the compressed stream's size; 0 for a member stored as it is
  std::uint32_t length = 0;  // the bytes of the name field, its zero included
  std::uint32_t magic = 0;   // path_checksum of the name: how the game finds the member
  std::string name;
  Bytes data;
};

// A record as found in an archive body; views into the body's buffer.
struct PRE_RECORD {
  std::uint32_t fsize = 0;
  std::uint32_t csize = 0;
  std::uint32_t length = 0;
  std::uint32_t magic = 0;  // the name's checksum as stored (not computed again)
  std::string_view name;    // up to the first zero byte
  ByteView data;            // csize bytes when csize != 0, else fsize bytes
  std::size_t start = 0;    // where this record starts
  std::size_t next = 0;     // where the following record starts
};

PRE_HEADER load_header(const std::uint8_t* p);
void append_header(Bytes& out, const PRE_HEADER& h);

// Bytes that the data part of a record occupies, padding included.
constexpr std::uint64_t padded_size(std::uint64_t n) {
  return (n + 3) & ~std::uint64_t{3};
}

// Reads the record at `pos` of `body`. Empty when the record would run past
// the end of the body or its name has no terminating zero: the walk trusts
// nothing it reads.
std::optional<PRE_RECORD> read_record(ByteView body, std::size_t pos);

// Appends a record exactly as it was read: head, name field, data and padding.
void append_record(Bytes& out, ByteView body, const PRE_RECORD& r);

// Sets the size and count fields of an archive built in `out`, header first.
void set_header_counts(Bytes& out, std::uint32_t count);

// The bytes the record of `e` takes in an archive, padding included.
std::uint64_t entry_size(const PRE_ENTRY& e);

// Appends the record of `e` (its magic as set by the caller), data and padding.
void append_entry(Bytes& out, const PRE_ENTRY& e);

}  // namespace qb
