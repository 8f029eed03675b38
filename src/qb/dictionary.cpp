/*
 * Collects names under the checksum computed from their text, and reads them from table files or
 * plain lists. add_text passes the lines that read_name_lines finds to add, which drops names that
 * cannot be quoted and sorts repeats from true collisions. A checksum written in a line is parsed
 * but plays no part in what the dictionary stores.
 */
#include "qb/dictionary.hpp"

#include "common/number.hpp"
#include "qb/checksum.hpp"

namespace qb {

// Must fold just as path_checksum does: names that fold alike then share a checksum, and add can
// take a shared checksum with different folds as a collision.
std::string fold_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
    else if (c == '/')
      c = '\\';
  }
  return out;
}

bool fits_quoted_name(std::string_view name) {
  // The length 4 is needed because the set ends in a NUL, where a view made from the bare literal
  // would stop.
  return !name.empty() && name.find_first_of(std::string_view("\"\n\r\0", 4)) == std::string_view::npos;
}

void NameDictionary::add(std::string_view name, NameSource source) {
  if (!fits_quoted_name(name)) return;
  // A new key gets an empty entry, filled in below; on a repeat the first name and source stay.
  const auto [at, added] = entries_.try_emplace(path_checksum(name));
  DictionaryEntry& e = at->second;
  if (added) {
    e.name = name;
    e.source = source;
    return;
  }
  // Spellings that fold alike are one name: the first stays.
  const std::string folded = fold_name(name);
  if (fold_name(e.name) == folded) return;
  for (const std::string& other : e.others)
    if (fold_name(other) == folded) return;
  e.others.emplace_back(name);
}

void NameDictionary::add_text(std::string_view text, NameSource source) {
  for (const NameLine& line : read_name_lines(text)) add(line.name, source);
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// `#addx 0xHEX "name"` with an optional "#/" note after it; the compiler's
// grammar allows blanks after "addx" and after the closing quote.
std::optional<NameLine> addx_line(std::string_view s) {
  // Skips "#addx", which the caller has already found at the start.
  s.remove_prefix(5);
  s = trimmed(s);
  if (s.size() < 2 || s[0] != '0' || (s[1] | 0x20) != 'x') return std::nullopt;
  s.remove_prefix(2);
  std::size_t n = 0;
  while (n < s.size() && is_hex_digit(s[n])) ++n;
  // Eight hex digits are the most that fit 32 bits.
  if (n == 0 || n > 8) return std::nullopt;
  NameLine out;
  out.checksum = hex_digits_value(s.substr(0, n));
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

std::vector<NameLine> read_name_lines(std::string_view text) {
  std::vector<NameLine> out;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before lines are skipped, so blank lines and comments keep the numbers true to the
    // text.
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

}  // namespace qb
