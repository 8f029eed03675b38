// The number text parser shared by the script compiler and the archive tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `s` is one or more hex digits and nothing else.
inline bool all_hex_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_hex_digit(c)) return false;
  }
  return !s.empty();
}

// The value of hex digits (all_hex_digits), the last 32 bits of it.
inline std::uint32_t hex_digits_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (const char c : digits) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Converts the number at the start of `text` (which ends at its end or at a
// zero byte). `base` is 0 (decimal unless the text shows it to be hex: a "0x"
// prefix or a letter among the digits) or 16. Any run of leading minus signs
// flips the sign; arithmetic wraps modulo 2^32. With no digits the result is 0.
std::int32_t parse_number(std::string_view text, int base);

// Appends `value` as eight lower-case hexadecimal digits, as "%08x" writes it.
inline void append_hex8(std::string& out, std::uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back("0123456789abcdef"[(value >> shift) & 0xF]);
}

}  // namespace qb
