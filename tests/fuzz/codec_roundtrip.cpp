// Any bytes compress to a stream that decodes back to them, sized and unsized.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "pre/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::ByteView in(data, size);
  const qb::Bytes stream = qb::pre_compress(in);
  // At worst every byte is a literal: one flag byte per eight.
  FUZZ_CHECK(stream.size() <= size + size / 8 + 1);

  const qb::DecodeResult sized = qb::pre_decompress(stream, static_cast<std::uint32_t>(size));
  FUZZ_CHECK(sized.status == qb::DecodeStatus::ok);
  FUZZ_CHECK(sized.data.size() == size && std::equal(sized.data.begin(), sized.data.end(), data));

  const qb::DecodeResult unsized = qb::pre_decompress(stream);
  FUZZ_CHECK(unsized.status == qb::DecodeStatus::ok);
  FUZZ_CHECK(unsized.data.size() == size && std::equal(unsized.data.begin(), unsized.data.end(), data));
  return 0;
}
