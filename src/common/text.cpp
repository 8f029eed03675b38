#include "common/text.hpp"

namespace qb {

namespace {

// The length of the UTF-8 character that `lead` starts, or 0 for a byte that
// starts none. Overlong forms and surrogates are refused with the second byte.
std::size_t utf8_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead`: the ranges that keep out overlong forms,
// surrogates and code points above U+10FFFF.
bool fits_second(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return (second & 0xC0) == 0x80;
  }
}

// The code point of the character at `pos` (which `valid_utf8` has checked).
char32_t code_point(std::string_view text, std::size_t pos, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[pos + k])); };
  static constexpr char32_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = byte(0) & lead_bits[length];
  for (std::size_t k = 1; k < length; ++k) c = c << 6 | (byte(k) & 0x3F);
  return c;
}

// How many bytes of the character at `pos` are there and fit, up to its length.
std::size_t fitting_bytes(std::string_view text, std::size_t pos, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  std::size_t k = 1;
  for (; k < length && pos + k < text.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(text[pos + k]);
    if (k == 1 ? !fits_second(lead, b) : (b & 0xC0) != 0x80) break;
  }
  return k;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_length(static_cast<std::uint8_t>(text[pos]));
    if (length == 0 || fitting_bytes(text, pos, length) != length) return false;
    pos += length;
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool has_utf16_mark(ByteView text) {
  return text.size() >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF));
}

// Whether the text reads as UTF-16 without a mark: pairs of one zero and one
// non-zero byte, the zero always on the same side. A script in 8 bits holds
// no zero bytes, so its first pair already says no.
bool looks_like_bare_utf16(ByteView text) {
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

bool may_be_utf16(ByteView text) {
  return has_utf16_mark(text) || looks_like_bare_utf16(text);
}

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

std::string not_script_text_line(std::string_view path) {
  std::string line = "Not a script text: '";
  line.append(path);
  line += "'\n";
  return line;
}

std::u16string decode_console_text(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  if (!valid_utf8(text)) {
    for (const char c : text) out += static_cast<char16_t>(static_cast<std::uint8_t>(c));
    return out;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_length(static_cast<std::uint8_t>(text[pos]));
    const char32_t c = code_point(text, pos, length);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    pos += length;
  }
  return out;
}

std::size_t incomplete_utf8_tail(std::string_view text) {
  // A character is at most 4 bytes, so its start is among the last 3.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const std::size_t pos = text.size() - back;
    const auto b = static_cast<std::uint8_t>(text[pos]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = utf8_length(b);
    return length > back && fitting_bytes(text, pos, length) == back ? back : 0;
  }
  return 0;
}

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  // The program's name has no escapes: up to the closing quote, or to white space.
  if (!line.empty() && line[0] == '"') {
    const std::size_t end = line.find('"', 1);
    args.emplace_back(line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    pos = end == std::string_view::npos ? line.size() : end + 1;
  } else {
    while (pos < line.size() && !is_blank(line[pos])) ++pos;
    args.emplace_back(line.substr(0, pos));
  }
  for (;;) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (pos < line.size() && (quoted || !is_blank(line[pos]))) {
      const char c = line[pos];
      if (c == '\\') {
        std::size_t end = pos;
        while (end < line.size() && line[end] == '\\') ++end;
        const std::size_t run = end - pos;
        if (end == line.size() || line[end] != '"') {
          arg.append(run, '\\');
          pos = end;
          continue;
        }
        const bool closing = end + 1 == line.size() || is_blank(line[end + 1]);
        if (quoted && closing && run % 2 == 1) {
          arg.append(run, '\\');
          pos = end + 1;
          quoted = false;
          continue;
        }
        arg.append(run / 2, '\\');
        pos = end;
        if (run % 2 == 1) {
          arg += '"';
          ++pos;
        }
        continue;
      }
      if (c == '"') {
        // Two quotes inside quotes are one quote, and the quotes end there.
        if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
          arg += '"';
          ++pos;
        }
        quoted = !quoted;
        ++pos;
        continue;
      }
      arg += c;
      ++pos;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace qb
