// The plain window scan: tries every earlier position in the window, oldest
// first. Slow (up to 4095 candidates per coded byte); it is the reference the
// fast search of pre_compress is checked against, in the unit tests, the
// benchmarks and the fuzz targets, and no part of the tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/bytes.hpp"
#include "pre/codec.hpp"

namespace qb {

inline Bytes pre_compress_plain(ByteView input) {
  const auto n = static_cast<std::int64_t>(input.size());
  const std::uint8_t* in = input.data();
  Bytes out;
  out.reserve(input.size() + (input.size() + 7) / 8 + 1);
  out.push_back(0xFF);
  std::int64_t i = std::min<std::int64_t>(8, n);
  out.insert(out.end(), in, in + i);
  while (i < n) {
    std::uint8_t flag = 0xFF;
    std::uint8_t items[16];
    int used = 0;
    for (int k = 0; k < 8 && i < n; ++k) {
      const int maxlen = static_cast<int>(std::min<std::int64_t>(codec_max_match, n - i));
      int len = codec_min_match;
      std::int64_t b = -1;
      if (maxlen >= codec_min_match) {
        for (std::int64_t c = std::max<std::int64_t>(0, i - codec_window); c <= i - len; ++c) {
          if (std::memcmp(in + c, in + i, static_cast<std::size_t>(len)) == 0) {
            b = c;
            while (len < maxlen && in[b + len] == in[i + len]) ++len;
          }
          if (len == maxlen) break;
        }
      }
      if (b >= 0) {
        const auto p = static_cast<std::uint32_t>((b - codec_max_match) & (codec_ring_size - 1));
        items[used++] = static_cast<std::uint8_t>(p & 0xFF);
        items[used++] = static_cast<std::uint8_t>(((p >> 8) << 4) + static_cast<std::uint32_t>(len - codec_min_match));
        flag = static_cast<std::uint8_t>(flag & ~(1u << k));
        i += len;
      } else {
        items[used++] = in[i];
        ++i;
      }
    }
    out.push_back(flag);
    out.insert(out.end(), items, items + used);
  }
  return out;
}

}  // namespace qb
