// The short names both halves of the codec (codec.cpp, match_search.cpp) use
// for the format's numbers and the fixed-width integers.
#pragma once

#include <cstdint>

#include "pre/codec.hpp"

namespace qb::codec_internal {

using std::int64_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

constexpr int64_t ring_size = codec_ring_size;
constexpr int64_t window = codec_window;
constexpr int max_match = codec_max_match;
constexpr int min_match = codec_min_match;

}  // namespace qb::codec_internal
