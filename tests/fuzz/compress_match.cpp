// The indexed match search picks exactly the matches of the plain window
// scan. Inputs are small, so an odd first byte tiles the rest of the input
// to a few ring lengths, reaching the matches beyond the window's edge.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec_plain.hpp"
#include "fuzz_support.hpp"
#include "pre/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;  // the plain scan is slow
  qb::Bytes in(data, data + size);
  if (size >= 2 && (data[0] & 1) != 0) {
    const std::size_t length = std::size_t{data[0]} * 64;  // up to 16320 bytes
    qb::Bytes tiled;
    tiled.reserve(length);
    while (tiled.size() < length) tiled.insert(tiled.end(), data + 1, data + std::min(size, 1 + length - tiled.size()));
    in = std::move(tiled);
  }
  FUZZ_CHECK(qb::pre_compress(in) == qb::pre_compress_plain(in));
  return 0;
}
