// Bytes as hexadecimal text, for expectations and failure messages, and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace qbtest {

// Two lowercase digits a byte; `spaced`: uppercase pairs with a blank between
// them, as the archive and codec cases write their streams.
inline std::string hex(qb::ByteView bytes, bool spaced = false) {
  const char* const digits = spaced ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (spaced && !out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The bytes of hexadecimal pairs; blanks between pairs are skipped.
inline qb::Bytes from_hex(std::string_view text) {
  qb::Bytes out;
  for (std::size_t k = 0; k < text.size();) {
    if (text[k] == ' ') {
      ++k;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(k, 2)), nullptr, 16)));
    k += 2;
  }
  return out;
}

}  // namespace qbtest
