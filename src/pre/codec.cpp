#include "pre/codec.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/system.hpp"
#include "pre/codec_internal.hpp"
#include "pre/match_search.hpp"

namespace qb {

namespace {

using namespace codec_internal;

// Resizes a buffer that is about to be filled; new room of many MiB gets
// large pages (see advise_large_pages).
void grow_buffer(Bytes& b, std::size_t size) {
  if (size > b.capacity()) {
    Bytes bigger;
    bigger.reserve(size);
    advise_large_pages(bigger.data(), size);
    bigger.assign(b.begin(), b.end());
    b.swap(bigger);
  }
  b.resize(size);
}

// ---------------------------------------------------------------------------
// Output: groups of one flag byte (bit k set = item k is a literal) and up to
// eight items, written into a buffer sized for the worst case.

class GroupWriter {
 public:
  explicit GroupWriter(std::size_t input_size) { grow_buffer(out_, input_size + (input_size + 7) / 8 + 1); }

  void literal(uint8_t b) {
    open();
    out_[used_++] = b;
    close_item();
  }

  void match(int64_t pos, int len) {
    open();
    // The ring position of input byte `pos` is (pos + 4078) mod 4096.
    const auto p = static_cast<uint32_t>((pos - max_match) & (ring_size - 1));
    out_[used_++] = static_cast<uint8_t>(p & 0xFF);
    out_[used_++] = static_cast<uint8_t>(((p >> 8) << 4) + static_cast<uint32_t>(len - min_match));
    flag_ = static_cast<uint8_t>(flag_ & ~(1u << items_));
    close_item();
  }

  Bytes finish() {
    if (items_ > 0) out_[flag_at_] = flag_;
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  void open() {
    if (items_ > 0) return;
    flag_at_ = used_++;
    flag_ = 0xFF;
  }
  void close_item() {
    if (++items_ < 8) return;
    out_[flag_at_] = flag_;
    items_ = 0;
  }

  Bytes out_;
  std::size_t used_ = 0;
  std::size_t flag_at_ = 0;
  uint8_t flag_ = 0xFF;
  int items_ = 0;
};

}  // namespace

Bytes pre_compress(ByteView input) {
  const auto n = static_cast<int64_t>(input.size());
  // Index entries hold positions in 32 bits; member sizes are 32-bit anyway.
  if (input.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("input too large to compress");
  if (n == 0) return Bytes{0xFF};
  const uint8_t* in = input.data();
  GroupWriter out(input.size());
  int64_t i = 0;
  for (; i < std::min<int64_t>(8, n); ++i) out.literal(in[i]);
  MatchFinder finder(in);
  while (i < n) {
    const int64_t left = n - i;
    const CodecMatch m = left >= max_match ? find_match(finder, i) : find_tail_match(in, i, static_cast<int>(left));
    if (m.len > 0) {
      out.match(m.pos, m.len);
      i += m.len;
    } else {
      out.literal(in[i]);
      ++i;
    }
  }
  return out.finish();
}

float compression_rate(std::uint64_t fsize, std::uint64_t csize) {
  if (fsize == 0) return 0.0f;
  const auto ratio = static_cast<float>(1.0 - static_cast<double>(csize) / static_cast<double>(fsize));
  return static_cast<float>(static_cast<double>(ratio) * 100.0);
}

// ---------------------------------------------------------------------------
// Decoding.

namespace {

// No stream yields more than 144 bytes per 17 stream bytes (a flag byte and
// eight 18-byte matches), so this bounds the output whatever a header claims.
uint64_t most_output(std::size_t stream_size) {
  return (uint64_t{stream_size} / 17 + 1) * 144;
}

// Room beyond the last needed byte: a whole group may be written unchecked.
constexpr std::size_t slack = 160;

DecodeResult decode(ByteView stream, bool sized, uint32_t fsize) {
  DecodeResult r;
  const uint8_t* p = stream.data();
  const uint8_t* const end = p + stream.size();
  const uint64_t bound = most_output(stream.size());
  const uint64_t limit = sized ? std::min<uint64_t>(fsize, bound) : bound;
  const uint64_t stop = sized ? fsize : std::numeric_limits<uint64_t>::max();
  const std::size_t full_cap = static_cast<std::size_t>(limit) + slack;
  // Sized output is usually exact; an unsized one starts modest and grows.
  std::size_t cap =
      sized ? full_cap
            : static_cast<std::size_t>(std::min<uint64_t>(limit, uint64_t{stream.size()} * 4 + 4096)) + slack;
  Bytes& out = r.data;
  grow_buffer(out, cap);
  uint8_t* o = out.data();
  std::size_t pos = 0;

  const auto copy_match = [&](uint32_t b0, uint32_t b1) -> bool {
    const uint32_t ring = b0 | ((b1 & 0xF0u) << 4);
    const int len = static_cast<int>(b1 & 0x0Fu) + min_match;
    // The latest output position below pos whose ring position is `ring`.
    const std::size_t back = (pos - ring - max_match) & (ring_size - 1);
    const std::size_t dist = back == 0 ? ring_size : back;
    if (dist > pos) {
      r.status = DecodeStatus::bad_offset;
      r.ucs = static_cast<uint32_t>(pos);
      r.off = static_cast<uint32_t>(pos - dist);
      return false;
    }
    uint8_t* dst = o + pos;
    const uint8_t* src = dst - dist;
    if (dist >= static_cast<std::size_t>(max_match)) {
      std::memcpy(dst, src, max_match);  // the room past the match is scratch
    } else {
      for (int k = 0; k < len; ++k) dst[k] = src[k];
    }
    pos += static_cast<std::size_t>(len);
    return true;
  };

  while (pos < stop && p != end) {
    if (cap - pos < slack && cap < full_cap) {
      cap = static_cast<std::size_t>(std::min<uint64_t>(full_cap, std::max<uint64_t>(uint64_t{cap} * 2, pos + slack)));
      grow_buffer(out, cap);
      o = out.data();
    }
    unsigned flags = *p++;
    if (end - p >= 16 && cap - pos >= slack && stop - pos >= slack) {
      // The whole group fits: no per-item checks.
      for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
        if ((flags & 1u) != 0) {
          o[pos++] = *p++;
        } else {
          const uint32_t b0 = p[0];
          const uint32_t b1 = p[1];
          p += 2;
          if (!copy_match(b0, b1)) goto done;
        }
      }
      continue;
    }
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
      if (pos >= stop) goto done;
      if ((flags & 1u) != 0) {
        if (p == end) goto done;
        o[pos++] = *p++;
      } else {
        if (end - p < 2) goto done;
        const uint32_t b0 = p[0];
        const uint32_t b1 = p[1];
        p += 2;
        if (!copy_match(b0, b1)) goto done;
      }
    }
  }
done:
  if (r.status == DecodeStatus::ok && sized && pos < fsize) {
    r.status = DecodeStatus::cut_short;
    r.ucs = static_cast<uint32_t>(pos);
  }
  out.resize(sized ? std::min<std::size_t>(pos, fsize) : pos);
  return r;
}

}  // namespace

DecodeResult pre_decompress(ByteView stream, std::uint32_t fsize) {
  return decode(stream, true, fsize);
}

DecodeResult pre_decompress(ByteView stream) {
  return decode(stream, false, 0);
}

}  // namespace qb
