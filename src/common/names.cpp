/*
 * Decodes and checks UTF-8, converts Latin-1 and judges which path pieces Windows would not take
 * as written. utf8_sequence() decodes one character, is_utf8() steps through a text with it, and
 * both text_as_utf8() and is_windows_unsafe_piece() rest on that answer.
 */
#include "common/names.hpp"

#include <cstring>

#include <cstdint>

namespace qb {

namespace {

// Only `a` is raised to capitals, so `b` must already be given in them.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char c = a[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[k]) return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 name a device in every folder,
// whatever the case and whatever extension follows.
bool is_device_name(std::string_view piece) {
  // Cutting at the first dot and then dropping spaces reduces "nul .tar.gz" to "nul", which still
  // names the device.
  std::string_view stem = piece.substr(0, piece.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (equals_ignoring_case(stem, device)) return true;
  if (stem.size() == 4 &&
      (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT")))
    return stem[3] >= '1' && stem[3] <= '9';
  return false;
}

}  // namespace

std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t* code) {
  const auto b = static_cast<std::uint8_t>(text[at]);
  if (b < 0x80) {
    if (code != nullptr) *code = b;
    return 1;
  }
  std::size_t extra;
  std::uint32_t c;
  // C0 and C1 could only start overlong forms, and bytes above F4 only code points past U+10FFFF,
  // so neither is accepted as a lead byte.
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    c = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    c = b & 0x07u;
  } else {
    return 0;
  }
  // The remaining size counts the lead byte too, so it has to exceed `extra`.
  if (text.size() - at <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto t = static_cast<std::uint8_t>(text[at + i]);
    if ((t & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    c = (c << 6) | (t & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF))) return 0;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (code != nullptr) *code = c;
  return extra + 1;
}

bool is_utf8(std::string_view text) {
  for (std::size_t k = 0; k < text.size();) {
    // Plain ASCII, eight bytes at a time: most of any script.
    std::uint64_t eight = 0;
    // The mask tests the top bit of all eight bytes at once, in either byte order; memcpy allows
    // any alignment.
    while (text.size() - k >= 8 && (std::memcpy(&eight, text.data() + k, 8), (eight & 0x8080808080808080u) == 0))
      k += 8;
    // The block loop may end exactly at the end of the text, where utf8_sequence() must not be
    // called.
    if (k == text.size()) break;
    const std::size_t length = utf8_sequence(text, k, nullptr);
    if (length == 0) return false;
    k += length;
  }
  return true;
}

std::string latin1_as_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // The top two bits go into the lead byte and the low six into the second: E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string text_as_utf8(std::string_view bytes) {
  return is_utf8(bytes) ? std::string(bytes) : latin1_as_utf8(bytes);
}

bool is_windows_unsafe_piece(std::string_view piece) {
  if (piece.empty()) return false;
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
    if (std::string_view("<>:\"|?*").find(ch) != std::string_view::npos) return true;
  }
  if (piece.back() == '.' || piece.back() == ' ') return piece != "." && piece != "..";
  if (is_device_name(piece)) return true;
  return !is_utf8(piece);  // no one name it would be stored under
}

}  // namespace qb
