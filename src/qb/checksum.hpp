// The game's checksum of a name (qbtool -k, and names written $"name"$), which is
// also the path checksum that labels every archive member: the reflected
// CRC-32 (polynomial 0xEDB88320) of the name with ASCII letters lowered and
// '/' read as '\', started at 0xFFFFFFFF and with no final inversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qb {

namespace detail {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  return table;
}

inline constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();
static_assert(crc_table[1] == 0x77073096u && crc_table[255] == 0x2D02EF8Du);

}  // namespace detail

constexpr std::uint32_t path_checksum(const char* name, std::size_t count) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t k = 0; k < count; ++k) {
    auto b = static_cast<std::uint8_t>(name[k]);
    if (b >= 'A' && b <= 'Z')
      b = static_cast<std::uint8_t>(b + 0x20);
    else if (b == '/')
      b = '\\';
    c = (c >> 8) ^ detail::crc_table[(c ^ b) & 0xFFu];
  }
  return c;
}

constexpr std::uint32_t path_checksum(std::string_view name) {
  return path_checksum(name.data(), name.size());
}

}  // namespace qb
