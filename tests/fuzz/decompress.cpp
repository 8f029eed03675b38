// Any bytes as a compressed member, the first four giving the size a record
// would declare. Unsized decoding runs to the end of the stream; sized
// decoding must give a prefix of that, or report where and why it stopped.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pre/codec.hpp"

namespace {

using qb::DecodeResult;
using qb::DecodeStatus;

void check_sized(const DecodeResult& whole, qb::ByteView stream, std::uint32_t fsize) {
  const DecodeResult r = qb::pre_decompress(stream, fsize);
  if (fsize <= whole.data.size()) {
    FUZZ_CHECK(r.status == DecodeStatus::ok);
    FUZZ_CHECK(r.data.size() == fsize && std::equal(r.data.begin(), r.data.end(), whole.data.begin()));
    return;
  }
  // The stream gives out before `fsize` bytes: the same bytes and the same reason.
  FUZZ_CHECK(r.data == whole.data);
  FUZZ_CHECK(r.ucs == whole.data.size());
  if (whole.status == DecodeStatus::ok) {
    FUZZ_CHECK(r.status == DecodeStatus::cut_short);
  } else {
    FUZZ_CHECK(r.status == whole.status && r.off == whole.off);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t declared = qb::load_u32(data);
  const qb::ByteView stream(data + 4, size - 4);

  const DecodeResult whole = qb::pre_decompress(stream);
  FUZZ_CHECK(whole.status != DecodeStatus::cut_short);
  if (whole.status == DecodeStatus::bad_offset) FUZZ_CHECK(whole.ucs == whole.data.size());
  // A flag byte and eight longest matches are the most 17 stream bytes can give.
  FUZZ_CHECK(whole.data.size() <= (stream.size() / 17 + 1) * 144);

  const auto n = static_cast<std::uint32_t>(whole.data.size());
  check_sized(whole, stream, declared);
  check_sized(whole, stream, n);
  check_sized(whole, stream, declared % (n + 1));
  check_sized(whole, stream, n + 1);
  return 0;
}
