/*
 * Joins several table texts into one and reports where they disagree. merge_tables first reads all
 * lines into one list of entries, then makes separate passes over it: one writes the table, the
 * others look for conflicts by name, by checksum and against the game's checksum. The reports work
 * from the full list, so a line left out of the table can still show up in a conflict.
 */
#include "names/merge.hpp"

#include <cstdint>
#include <map>
#include <unordered_map>

#include "common/number.hpp"
#include "common/text.hpp"
#include "names/lines.hpp"
#include "pre/checksum.hpp"

namespace qb {

namespace {

// One line of an input table, kept even when its name came before.
struct Entry {
  std::uint32_t checksum;
  std::string name;
  std::string origin;
  std::string place;  // TABLE:LINE
};

std::string hex(std::uint32_t v) {
  std::string s = "0x";
  append_hex8(s, v);
  return s;
}

std::string quoted(std::string_view name) {
  std::string s = "'";
  s += visible_text(name);
  s += '\'';
  return s;
}

// "WHAT (TABLE:LINE)", after a comma when the list has items already.
void add_item(std::string& list, const std::string& what, const std::string& place) {
  if (!list.empty()) list += ", ";
  list += what;
  list += " (";
  list += place;
  list += ')';
}

}  // namespace

MergedTables merge_tables(const std::vector<NamedText>& tables) {
  MergedTables out;
  std::vector<Entry> entries;                               // every line, in order
  std::unordered_map<std::string, std::size_t> first_line;  // spelling -> its entry
  for (const NamedText& t : tables) {
    for (NameLine& line : read_name_lines(t.text)) {
      // Worked out before the name is moved into the entry below. A line without a checksum gets
      // the game's own, so the last pass does not report it.
      const std::uint32_t checksum = line.checksum ? *line.checksum : path_checksum(line.name);
      entries.push_back(
          {checksum, std::move(line.name), std::move(line.origin), t.name + ':' + std::to_string(line.line)});
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The key is the exact spelling, so "Foo" and "foo" both stay in the table, while a second
    // "foo" is dropped even when its checksum differs.
    if (first_line.try_emplace(e.name, i).second) append_noted_addx_line(out.table, e.checksum, e.name, e.origin);
  }

  // Conflicts, each group in order of its first line. Names that fold alike
  // are one name to the game.
  std::map<std::string, std::vector<std::size_t>> by_name;
  std::map<std::uint32_t, std::vector<std::size_t>> by_checksum;
  // The maps are ordered by key; these lists remember the order in which the keys first appeared,
  // and the reports follow them.
  std::vector<std::string> name_order;
  std::vector<std::uint32_t> checksum_order;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& n = by_name[fold_name(entries[i].name)];
    if (n.empty()) name_order.push_back(fold_name(entries[i].name));
    n.push_back(i);
    auto& c = by_checksum[entries[i].checksum];
    if (c.empty()) checksum_order.push_back(entries[i].checksum);
    c.push_back(i);
  }
  for (const std::string& key : name_order) {
    const auto& group = by_name[key];
    std::string line;
    // Holds the checksums already listed, so each is given once, with the first place it stands.
    // Its size is then the number of different checksums, and a group with just one makes no
    // report.
    std::map<std::uint32_t, bool> shown;
    for (const std::size_t i : group) {
      if (shown[entries[i].checksum]) continue;
      shown[entries[i].checksum] = true;
      add_item(line, hex(entries[i].checksum), entries[i].place);
    }
    if (shown.size() > 1)
      out.reports.push_back("#/ Name " + quoted(entries[group[0]].name) + " has two checksums: " + line + "\n");
  }
  for (const std::uint32_t key : checksum_order) {
    const auto& group = by_checksum[key];
    std::string line;
    // Keyed by the folded name: "Foo" and "foo" under one checksum count as one name and are no
    // conflict.
    std::map<std::string, bool> shown;
    for (const std::size_t i : group) {
      const std::string folded = fold_name(entries[i].name);
      if (shown[folded]) continue;
      shown[folded] = true;
      add_item(line, quoted(entries[i].name), entries[i].place);
    }
    if (shown.size() > 1) out.reports.push_back("#/ Checksum " + hex(key) + " has two names: " + line + "\n");
  }
  // Goes over all entries, not only those in the table, so a wrong checksum that stands on two
  // lines is reported for both places.
  for (const Entry& e : entries) {
    const std::uint32_t game = path_checksum(e.name);
    if (e.checksum == game) continue;
    out.reports.push_back("#/ Checksum " + hex(e.checksum) + " of " + quoted(e.name) + " (" + e.place +
                          ") is not the game's checksum of the name, " + hex(game) + "\n");
  }
  return out;
}

}  // namespace qb
