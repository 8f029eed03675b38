#include "names/lines.hpp"

#include "common/number.hpp"
#include "qb/name_entry.hpp"

namespace qb {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::uint32_t hex_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (const char c : digits) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

bool all_hex(std::string_view s) {
  for (const char c : s) {
    if (!is_hex_digit(c)) return false;
  }
  return !s.empty();
}

// `#addx 0xHEX "name"` with an optional "#/" note after it; the compiler's
// grammar allows blanks after "addx" and after the closing quote.
std::optional<NameLine> addx_line(std::string_view s) {
  s.remove_prefix(5);
  s = trimmed(s);
  if (s.size() < 2 || s[0] != '0' || (s[1] | 0x20) != 'x') return std::nullopt;
  s.remove_prefix(2);
  std::size_t n = 0;
  while (n < s.size() && is_hex_digit(s[n])) ++n;
  if (n == 0 || n > 8) return std::nullopt;
  NameLine out;
  out.checksum = hex_value(s.substr(0, n));
  s = trimmed(s.substr(n));
  if (s.empty() || s[0] != '"') return std::nullopt;
  const std::size_t close = s.find('"', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  out.name = std::string(s.substr(1, close - 1));
  s = trimmed(s.substr(close + 1));
  if (s.starts_with("#/")) out.origin = std::string(trimmed(s.substr(2)));
  return out;
}

}  // namespace

std::string folded_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
    else if (c == '/')
      c = '\\';
  }
  return out;
}

std::vector<NameLine> read_name_lines(std::string_view text) {
  std::vector<NameLine> out;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    const std::string_view s = trimmed(raw);
    if (s.empty()) continue;
    std::optional<NameLine> line;
    if (s.starts_with("#addx"))
      line = addx_line(s);
    else if (s[0] != '#')
      line = NameLine{std::nullopt, std::string(s), {}, 0};
    if (!line) continue;
    line->line = number;
    out.push_back(std::move(*line));
  }
  return out;
}

void append_noted_addx_line(std::string& out, std::uint32_t checksum, std::string_view name, std::string_view origin) {
  append_addx_line(out, checksum, name);
  if (origin.empty()) return;
  out.pop_back();
  out += " #/ ";
  out += origin;
  out += '\n';
}

std::optional<std::uint32_t> parse_checksum_argument(std::string_view text, std::string& why) {
  if (text.size() == 10 && text[0] == '0' && (text[1] | 0x20) == 'x' && all_hex(text.substr(2)))
    return hex_value(text.substr(2));
  std::string_view bytes = text;
  if (bytes.size() == 12 && bytes.front() == '$' && bytes.back() == '$') bytes = bytes.substr(1, 10);
  if (bytes.size() == 10 && bytes.front() == '[' && bytes.back() == ']' && all_hex(bytes.substr(1, 8))) {
    const std::uint32_t v = hex_value(bytes.substr(1, 8));
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  if (all_hex(text) && text.size() == 8) {
    why = "bare hex digits could be either order: write 0x" + std::string(text) +
          " if it is the value (as -k prints it) or [" + std::string(text) +
          "] if it is the bytes in file order (as -d prints them)";
  } else {
    why =
        "write 0x and 8 hex digits (the value, as -k prints it) or [12345678] / $[12345678]$ (the bytes in file order, "
        "as -d prints them)";
  }
  return std::nullopt;
}

}  // namespace qb
