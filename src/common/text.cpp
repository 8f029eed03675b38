#include "common/text.hpp"

namespace qb {

namespace {

bool has_utf16_mark(const Bytes& text) {
  return text.size() >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF));
}

// Whether the text reads as UTF-16 without a mark: pairs of one zero and one
// non-zero byte, the zero always on the same side. A script in 8 bits holds
// no zero bytes, so its first pair already says no.
bool looks_like_bare_utf16(const Bytes& text) {
  if (text.size() < 2 || text.size() % 2 != 0) return false;
  bool little = true;
  bool big = true;
  for (std::size_t i = 0; i < text.size() && (little || big); i += 2) {
    little = little && text[i] != 0 && text[i + 1] == 0;
    big = big && text[i] == 0 && text[i + 1] != 0;
  }
  return little || big;
}

}  // namespace

TextReading read_utf16_text(Bytes& text) {
  if (!has_utf16_mark(text)) {
    if (looks_like_bare_utf16(text)) return {TextEncoding::refused, 1};
    return {TextEncoding::bytes, 0};
  }
  const bool big_endian = text[0] == 0xFE;
  const std::size_t high = big_endian ? 0 : 1;  // where in a pair the high byte stands
  const std::size_t size = text.size();

  // Every character must be ASCII before anything is changed.
  long long line = 1;
  std::size_t pos = 2;
  for (; pos + 1 < size; pos += 2) {
    const std::uint8_t low_byte = text[pos + 1 - high];
    if (text[pos + high] != 0 || low_byte >= 0x80) return {TextEncoding::refused, line};
    if (low_byte == '\n') ++line;
  }
  if (pos < size) return {TextEncoding::refused, line};  // half a character at the end

  std::size_t out = 0;
  for (pos = 2; pos < size; pos += 2) text[out++] = text[pos + 1 - high];
  text.resize(out);
  return {TextEncoding::converted, 0};
}

VisibleChar visible_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) return {{c, 0}};
  switch (c) {
    case '\t':
      return {{'\\', 't', 0}};
    case '\n':
      return {{'\\', 'n', 0}};
    case '\r':
      return {{'\\', 'r', 0}};
    default:
      return {{'\\', 'x', "0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 0xF], 0}};
  }
}

std::string visible_text(std::string_view text) {
  std::string shown;
  for (const char c : text) shown += visible_char(c).text;
  return shown;
}

namespace {

bool is_text_control(unsigned c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r';
}

}  // namespace

bool is_plain_text(ByteView bytes) {
  const bool le = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  const bool be = bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
  if (le || be) {
    for (std::size_t k = 2; k + 1 < bytes.size(); k += 2) {
      const unsigned unit = le ? bytes[k] | bytes[k + 1] << 8 : bytes[k] << 8 | bytes[k + 1];
      if (is_text_control(unit)) return false;
    }
    return true;
  }
  std::size_t start = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  for (std::size_t k = start; k < bytes.size(); ++k) {
    if (is_text_control(bytes[k])) return false;
  }
  return true;
}

}  // namespace qb
