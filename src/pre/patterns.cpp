/*
 * Decides which archive records a list of name arguments picks, and which files of a folder are
 * leftovers rather than sources. An argument with a wildcard is tried on the records' names by
 * pattern_matches, any other is compared by checksum. The matcher turns the pattern into items and
 * works from the end of both strings. The leftover test reads only the last path piece and calls
 * `exists` only for a numbered copy.
 */
#include "pre/patterns.hpp"

#include <cstddef>
#include <vector>

#include "pre/checksum.hpp"
#include "pre/operations.hpp"

namespace qb {

namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool same_char(char p, char n) {
  if (is_member_separator(p)) return is_member_separator(n);
  return lower_ascii(p) == lower_ascii(n);
}

// Only the name is lowered, so `ending` must be given in lower case.
bool ends_with(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (std::size_t k = 0; k < tail.size(); ++k) {
    if (lower_ascii(tail[k]) != ending[k]) return false;
  }
  return true;
}

// "X (N).qb" -> "X.qb", or empty when the name has not that shape.
std::string unnumbered(std::string_view name) {
  constexpr std::string_view ending = ").qb";
  if (!ends_with(name, ending)) return {};
  const std::string_view stem = name.substr(0, name.size() - ending.size());
  std::size_t k = stem.size();
  while (k > 0 && stem[k - 1] >= '0' && stem[k - 1] <= '9') --k;
  // There must be a digit, then " (" before the digits, and at least one character before that,
  // hence k of 3 or more. "a (2).qb" has the stem "a (2" and k = 3, and gives "a.qb"; "a ().qb"
  // gives nothing.
  if (k == stem.size() || k < 3 || stem.substr(k - 2, 2) != " (") return {};
  // The extension comes from the name itself, so its case is kept: "A (2).QB" gives "A.QB".
  return std::string(stem.substr(0, k - 2)) + std::string(name.substr(name.size() - 3));
}

}  // namespace

bool is_pattern(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool pattern_matches(std::string_view pattern, std::string_view name) {
  enum class Kind { one_char, any_char, star, stars, stars_piece };
  struct Item {
    Kind kind;
    char c;
  };
  std::vector<Item> items;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '*') {
      items.push_back({pattern[k] == '?' ? Kind::any_char : Kind::one_char, pattern[k]});
    } else if (k + 1 < pattern.size() && pattern[k + 1] == '*') {
      while (k + 1 < pattern.size() && pattern[k + 1] == '*') ++k;
      // "**/" also stands for no piece at all: "**/x.qb" matches "x.qb".
      const bool piece = k + 1 < pattern.size() && is_member_separator(pattern[k + 1]);
      // The separator becomes part of this item; as an item of its own it would always demand one
      // in the name.
      if (piece) ++k;
      items.push_back({piece ? Kind::stars_piece : Kind::stars, '*'});
    } else {
      items.push_back({Kind::star, '*'});
    }
  }
  // Whether the items from t on match the name from j on, one row of items
  // at a time from the end: names are short, and no input can make it slow.
  const std::size_t size = name.size();
  // next[j] says whether the items after t match the name from j on, and row[j] the same with item
  // t included. The extra slot at `size` is the empty rest, the only thing that no items match.
  std::vector<char> next(size + 1, 0);
  std::vector<char> row(size + 1, 0);
  next[size] = 1;
  for (std::size_t t = items.size(); t-- > 0;) {
    const Item item = items[t];
    bool through_piece = false;  // stars_piece: some separator at or after j ends a match
    // j must run downwards: the star kinds read row[j + 1], which has to be this item's value, and
    // after a swap `row` still holds those of an earlier item.
    for (std::size_t j = size + 1; j-- > 0;) {
      const bool more = j < size;
      const bool separator = more && is_member_separator(name[j]);
      switch (item.kind) {
        case Kind::one_char:
          row[j] = more && same_char(item.c, name[j]) && next[j + 1];
          break;
        case Kind::any_char:
          row[j] = more && !separator && next[j + 1];
          break;
        case Kind::star:
          // Either the star ends before name[j], or it takes that character and goes on.
          row[j] = next[j] || (more && !separator && row[j + 1]);
          break;
        case Kind::stars:
          row[j] = next[j] || (more && row[j + 1]);
          break;
        case Kind::stars_piece:
          through_piece = more && ((separator && next[j + 1]) || through_piece);
          row[j] = next[j] || through_piece;
          break;
      }
    }
    row.swap(next);
  }
  return next[0] != 0;
}

// With no names every flag starts true and the loop does not run. Otherwise the arguments add up:
// a record is picked if at least one finds it, and an exact name picks every record with its
// checksum.
MemberSelection select_members(const ArchiveView& a, std::span<const std::string> names) {
  MemberSelection s{std::vector<bool>(a.records.size(), names.empty()), std::vector<bool>(names.size(), false)};
  for (std::size_t k = 0; k < names.size(); ++k) {
    const bool pattern = is_pattern(names[k]);
    const std::uint32_t magic = pattern ? 0 : path_checksum(names[k]);
    for (std::size_t r = 0; r < a.records.size(); ++r) {
      const PRE_RECORD& rec = a.records[r];
      if (pattern ? !pattern_matches(names[k], rec.name) : rec.magic != magic) continue;
      s.picked[r] = true;
      s.matched[k] = true;
    }
  }
  return s;
}

bool is_by_product(std::span<const std::string> pieces, const std::function<bool(std::string_view)>& exists) {
  if (pieces.empty()) return false;
  const std::string_view file = pieces.back();
  for (const std::string_view ending : {".qbs.qb", ".qbs.qbs", ".qbi", ".bak", ".lock"}) {
    if (ends_with(file, ending)) return true;
  }
  // Length and ending together compare the whole name in either case, so "mytemp.dump" is not
  // caught here.
  if (file.size() == 9 && ends_with(file, "temp.dump")) return true;
  if (file.size() == 10 && ends_with(file, "uncomp.bin")) return true;
  if (file == folder_archive_file) return true;
  const std::string original = unnumbered(file);
  return !original.empty() && exists(original);
}

}  // namespace qb
