// The LZSS codec of archive members: a 4096-byte ring, matches of 3 to 18
// bytes, groups of one flag byte and up to eight items (bit set = literal).
// Output byte i sits at ring position (i + 4078) mod 4096; the decoder works on
// the plain output, so a reference before the first byte is an error.
#pragma once

#include <cstdint>

#include "common/bytes.hpp"

namespace qb {

inline constexpr int codec_ring_size = 4096;
inline constexpr int codec_window = 4095;  // the farthest a match may reach back
inline constexpr int codec_min_match = 3;
inline constexpr int codec_max_match = 18;

// Compresses with an indexed match search that picks exactly the matches of
// the plain window scan (tests/unit/codec_plain.hpp): of the candidates
// oldest first, the first to match 18 bytes, else the latest of the longest.
Bytes pre_compress(ByteView in);

// The statistics line's rate in percent, rounded to single precision after the
// division and again after the scaling, as the line has always shown it; an
// empty input has rate 0.
float compression_rate(std::uint64_t fsize, std::uint64_t csize);

enum class DecodeStatus {
  ok,
  bad_offset,  // a match before the first output byte: `ucs` bytes decoded, source `off`
  cut_short,   // sized decoding ran out of stream after `ucs` bytes
};

struct DecodeResult {
  Bytes data;
  DecodeStatus status = DecodeStatus::ok;
  std::uint32_t ucs = 0;
  std::uint32_t off = 0;
};

// Sized: stops once `fsize` bytes are out and returns exactly those; a stream
// that ends sooner is `cut_short`. The output never grows beyond what the
// stream can produce, whatever `fsize` claims.
DecodeResult pre_decompress(ByteView stream, std::uint32_t fsize);

// Unsized: decodes until the stream ends (also in the middle of a group).
DecodeResult pre_decompress(ByteView stream);

}  // namespace qb
