#include "qb/dictionary.hpp"

#include "qb/checksum.hpp"

namespace qb {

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
  return !name.empty() && name.find_first_of(std::string_view("\"\n\r\0", 4)) == std::string_view::npos;
}

void NameDictionary::add(std::string_view name, NameSource source) {
  if (!fits_quoted_name(name)) return;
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

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

void NameDictionary::add_text(std::string_view text, NameSource source) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line.substr(0, 5) == "#addx") {
      // #addx 0x12345678 "name": the name between the first two quotes.
      const std::size_t open = line.find('"');
      const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
      if (close != std::string_view::npos) add(line.substr(open + 1, close - open - 1), source);
      continue;
    }
    if (line.front() == '#') continue;
    add(line, source);
  }
}

}  // namespace qb
