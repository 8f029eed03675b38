/*
 * Turns names into checksum lines, and checksums back into names, for the -k command. name_command
 * looks at the first word to pick a mode, and each mode gets the remaining words, does its work
 * through the names/ functions and writes the outcome to the console. Names and search hits come
 * out as #addx lines, with remarks on "#/" comment lines among them. Wrong arguments end in usage,
 * which gives status 1; the same status tells of an unreadable file or of a run that had something
 * to report.
 */
#include "app/name_command.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/number.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "common/usage.hpp"
#include "names/find.hpp"
#include "names/harvest.hpp"
#include "names/lines.hpp"
#include "names/merge.hpp"
#include "pre/checksum.hpp"
#include "qb/name_entry.hpp"

namespace qb {

namespace {

constexpr std::string_view name_usage =
    "Usage: qbtool -k NAME...\n"
    "       qbtool -k --harvest PATH...\n"
    "       qbtool -k --find [--join N] [--prefix P]... [--suffix S]... WORDLIST CHECKSUM...\n"
    "       qbtool -k --merge TABLE...\n";

// Returns the status as well, so a caller can refuse its arguments with a single return. `why`
// goes through "%s" because it can quote what the user typed, and a percent sign in it must not
// act as a format.
int usage(Console& con, const std::string& why = {}) {
  if (!why.empty()) con.print("%s\n", why.c_str());
  con.write(name_usage);
  con.write(help_pointer);
  return 1;
}

// Two dashes are needed, so "-foo" is an ordinary name to -k.
bool is_option(std::string_view arg) {
  return arg.starts_with("--");
}

// Why `name` cannot stand between the quotes of an "#addx" line, or nullptr
// when it can: the line ends at a double quote, and a table file is text.
const char* unfit_for_table(std::string_view name) {
  if (name.empty()) return "it is empty";
  for (const char c : name) {
    if (c == '"') return "it holds a double quote";
    // Tested before the control characters, which include both line breaks, so that these get the
    // more exact reason.
    if (c == '\n' || c == '\r') return "it holds a line break";
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there, fall
    // below 0x20 and be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control character";
  }
  return nullptr;
}

// -k NAME...: one "#addx" line per name, in the table file's format, with the
// game's checksum of the name (the path checksum of the archives). A name that
// no such line can carry gets a "#/" comment line instead, so the output can
// still be appended to a table file as it is; the status is then 1.
int print_name_checksums(const std::vector<std::string_view>& names, Console& con) {
  // One unfit name sets the status for the whole run, but the names after it are still printed.
  int status = 0;
  for (const std::string_view name : names) {
    const char* reason = unfit_for_table(name);
    if (reason == nullptr) {
      std::string line;
      append_addx_line(line, path_checksum(name), name);
      con.write(line);
      continue;
    }
    con.write("#/ Name '");
    con.write(visible_text(name));
    con.print("' cannot stand in an #addx line: %s\n", reason);
    status = 1;
  }
  return status;
}

bool read_text(const std::string& path, std::string& text, Console& con) {
  Bytes bytes;
  if (read_whole_file(path, bytes) != ReadStatus::ok) {
    con.print("Couldn't open file '%s'!\n", path.c_str());
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// The table comes first, then the other lines, then the problems. Only problems make the status 1;
// `others` may be filled in a run that succeeds.
int harvest(const std::vector<std::string_view>& args, Console& con) {
  if (args.empty()) return usage(con);
  Harvest h;
  harvest_paths(h, std::vector<std::string>(args.begin(), args.end()));
  con.write(h.table);
  for (const std::string& line : h.others) con.write(line);
  for (const std::string& line : h.problems) con.write(line);
  return h.problems.empty() ? 0 : 1;
}

int merge(const std::vector<std::string_view>& args, Console& con) {
  if (args.empty()) return usage(con);
  // Sized once before the loop, so reading a further table never moves a text that an entry of
  // `tables` was built from.
  std::vector<std::string> texts(args.size());
  std::vector<NamedText> tables;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // One unreadable table ends the run before any merged output is written.
    if (!read_text(std::string(args[i]), texts[i], con)) return 1;
    tables.push_back({std::string(args[i]), texts[i]});
  }
  const MergedTables m = merge_tables(tables);
  con.write(m.table);
  for (const std::string& line : m.reports) con.write(line);
  return m.reports.empty() ? 0 : 1;
}

std::string hex(std::uint32_t v) {
  std::string s = "0x";
  append_hex8(s, v);
  return s;
}

// Options may stand anywhere among the plain words. The first plain word is the word list and the
// rest are checksums; prefixes and suffixes add up, while a repeated --join replaces the earlier
// one.
int find(const std::vector<std::string_view>& args, Console& con) {
  NameSearch search;
  std::vector<std::string_view> plain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!is_option(a)) {
      plain.push_back(a);
      continue;
    }
    if (a != "--join" && a != "--prefix" && a != "--suffix")
      return usage(con, "Unknown option '" + std::string(a) + "'");
    if (i + 1 == args.size()) return usage(con, "Option '" + std::string(a) + "' needs a value");
    // The next word is the value whatever it looks like: "--prefix --join" makes "--join" a
    // prefix. The increment keeps the loop from reading it again as a word or an option.
    const std::string_view value = args[++i];
    if (a == "--prefix") {
      search.prefixes.emplace_back(value);
    } else if (a == "--suffix") {
      search.suffixes.emplace_back(value);
    } else {
      // Exactly one digit is accepted, so "3" gives 3, while "0", "9" and "12" are refused.
      if (value.size() != 1 || value[0] < '1' || value[0] > '8')
        return usage(con, "--join takes a number of words from 1 to 8");
      search.join = static_cast<unsigned>(value[0] - '0');
    }
  }
  if (plain.size() < 2) return usage(con);
  // Starts at 1 to pass over the word list. The checksums are parsed before that file is opened,
  // so a mistyped one is reported without reading the list.
  for (std::size_t i = 1; i < plain.size(); ++i) {
    std::string why;
    const auto target = parse_checksum_argument(plain[i], why);
    if (!target) return usage(con, "Checksum '" + visible_text(plain[i]) + "': " + why);
    search.targets.push_back(*target);
  }
  std::string list;
  if (!read_text(std::string(plain[0]), list, con)) return 1;
  search.words = words_of_list(list);

  const NameSearchResult r = find_names(search);
  con.print("#/ %llu candidates covered\n", static_cast<unsigned long long>(r.candidates));
  bool any = false;
  for (const FoundNames& f : r.found) {
    if (f.names.empty()) {
      con.print("#/ Nothing found for %s\n", hex(f.target).c_str());
      continue;
    }
    any = true;
    std::string out;
    // Only the first name becomes an #addx line; the others are comments, so the output holds one
    // entry per checksum. With three hits that is one #addx line, two "also" lines and a line
    // saying that 3 names hit.
    append_noted_addx_line(out, f.target, f.names[0], "found by search");
    for (std::size_t i = 1; i < f.names.size(); ++i) out += "#/ also: \"" + f.names[i] + "\"\n";
    if (f.names.size() > 1) {
      out += "#/ " + std::to_string(f.names.size()) + " names hit " + hex(f.target) +
             ": 32-bit checksums of lower-cased names collide often, so check which one the game means\n";
    }
    con.write(out);
  }
  // One checksum with a name is enough for status 0, even if others had none.
  return any ? 0 : 1;
}

}  // namespace

int name_command(int count, const char* const* args, Console& con) {
  std::vector<std::string_view> rest(args, args + count);
  const std::string_view first = rest.empty() ? std::string_view{} : rest.front();
  if (first == "--harvest" || first == "--find" || first == "--merge") {
    // The mode word is dropped so that the modes see only their own arguments. --find leaves
    // before the loop below because it takes options, which that loop would refuse.
    rest.erase(rest.begin());
    if (first == "--find") return find(rest, con);
    for (const std::string_view a : rest) {
      if (is_option(a)) return usage(con, "Unknown option '" + std::string(a) + "'");
    }
    return first == "--harvest" ? harvest(rest, con) : merge(rest, con);
  }
  // A mode word counts only in first place: in "-k foo --find" it is refused here as an unknown
  // option, before any checksum is printed.
  for (const std::string_view a : rest) {
    if (is_option(a)) return usage(con, "Unknown option '" + std::string(a) + "'");
  }
  return print_name_checksums(rest, con);
}

}  // namespace qb
