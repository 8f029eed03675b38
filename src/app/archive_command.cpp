// Picks the archive command (pre/commands.hpp) from the words after -p; the
// commands print their own lines and return their status.
#include "app/archive_command.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/drop.hpp"
#include "common/usage.hpp"
#include "pre/commands.hpp"

namespace qb {

namespace {

// Control starts in pre_command, which checks the command's word, has read_options part the
// options from the plain arguments, and passes those to run_command, which chooses by word and
// argument count. An unknown word, a bad option or a wrong count ends in this usage text and
// status 1, before a command has run. Otherwise the command's own status is returned.
void print_usage(Console& con) {
  con.write("Usage:\n");
  con.write("\tnew filename.prd\n");
  con.write("\tadd filename.prd filename.qb magic\n\n");
  con.write("magic = magic value of the QB, use HEX numbers!\n");
  con.write("Example:\n\t");
  con.write("-p add qb_scripts.prd scripts\\game\\menu\\gamemenu_pause.qb .\\gamemenu_pause.qb 0x3f142ab9\n");
  con.write(help_pointer);
}

// The archive options, which may stand anywhere after the command's word;
// the rest are its plain arguments (no member name starts with "--").
struct ArchiveOptions {
  bool long_form = false;
  const char* like = nullptr;
  std::vector<std::string> exclude;
  // Borrowed from the caller's args, as is like, so args must outlive this struct.
  std::vector<const char*> plain;  // the command's word first
  std::string problem;             // a line that ends the command with the usage text
};

// count leaves out the command's word, so args[count] is the last argument. For pack a.pre dir
// --exclude *.bak, count is 4, plain becomes pack, a.pre, dir, and exclude holds *.bak.
ArchiveOptions read_options(int count, const char* const* args) {
  ArchiveOptions o;
  o.plain.push_back(args[0]);
  const std::string_view command = args[0];
  // Only the first problem is kept; reading goes on after it, but later ones are dropped.
  const auto refuse = [&](std::string line) {
    if (o.problem.empty()) o.problem = std::move(line);
  };
  const auto takes = [&](std::string_view option, std::initializer_list<std::string_view> commands) {
    if (std::find(commands.begin(), commands.end(), command) != commands.end()) return true;
    refuse("Option '" + std::string(option) + "' does not go with '" + std::string(command) + "'\n");
    return false;
  };
  for (int k = 1; k <= count; ++k) {
    const std::string_view arg = args[k];
    if (arg == "--long" || arg == "-l") {
      o.long_form = takes(arg, {"list"});
    } else if (arg == "--like" || arg == "--exclude") {
      // With the option in last place there is no value, and the ++k below would read past the
      // arguments.
      if (k == count) {
        refuse("Option '" + std::string(arg) + "' needs a value\n");
        break;
      }
      // The value is consumed before the command is checked, so it is not read as an argument of
      // its own, even when it starts with "--".
      const char* value = args[++k];
      if (arg == "--like" && takes(arg, {"new", "pack"})) o.like = value;
      if (arg == "--exclude" && takes(arg, {"pack", "apply"})) o.exclude.emplace_back(value);
    } else if (arg.starts_with("--")) {
      refuse("Unknown archive option '" + std::string(arg) + "'\n");
    } else {
      o.plain.push_back(args[k]);
    }
  }
  return o;
}

// Returns -1 when no command takes this number of arguments; pre_command then prints the usage
// text.
int run_command(int count, const char* const* args, Console& con, const ArchiveOptions& options) {
  const std::string_view command = args[0];
  // The names and patterns after the archive (x, list, rm).
  const std::vector<std::string> names(args + std::min(count + 1, 2), args + count + 1);
  if (command == "new" && count == 1) return pre_new(con, args[1], options.like);
  if (command == "add" && count == 3) return pre_add(con, args[1], args[2], args[3], true);
  if (command == "addx" && count == 3) return pre_add(con, args[1], args[2], args[3], false);
  // `x` with member names after the archive extracts only those members.
  if (command == "x" && count >= 1) {
    // count is at least 1 here, so count - 1 cannot wrap; an archive alone gives an empty span.
    const ExtractRequest request{args[1], args[1], {}, std::span(args + 2, static_cast<std::size_t>(count - 1))};
    return extract_archive(con, request).status;
  }
  if (command == "jdc" && count == 1) return pre_unpack(con, args[1]);
  if (command == "list" && count >= 1) return pre_list(con, args[1], names, options.long_form);
  if (command == "test" && count == 1) return pre_test(con, args[1]);
  if (command == "diff" && count == 2) return pre_diff(con, args[1], args[2]);
  // The editing commands beside the original six.
  if ((command == "put" || command == "putx") && (count == 2 || count == 3))
    return pre_put(con, args[1], args[2], count == 3 ? args[3] : args[2], command == "put");
  if (command == "rm" && count >= 2) return pre_remove(con, args[1], names);
  if (command == "pack" && count == 2)
    return pack_folder(con, args[1], args[2], {options.exclude, options.like}).status;
  if (command == "apply" && count == 2) return apply_folder_to_archive(args[1], args[2], con, options.exclude);
  if (command == "restore" && count == 1) return pre_restore(con, args[1]);
  return -1;
}

}  // namespace

int pre_command(int count, const char* const* args, Console& con) {
  // A null args or a null first word becomes "", which is not in the list, so read_options is
  // reached only with a real word in args[0].
  const std::string_view command = args != nullptr && args[0] != nullptr ? args[0] : "";
  constexpr std::string_view known[] = {"new",  "add", "addx", "x",    "jdc",  "list",  "put",
                                        "putx", "rm",  "pack", "test", "diff", "apply", "restore"};
  const bool is_known = std::find(std::begin(known), std::end(known), command) != std::end(known);
  if (is_known) {
    const ArchiveOptions options = read_options(count, args);
    if (!options.problem.empty()) {
      con.write(options.problem);
      print_usage(con);
      return 1;
    }
    // The count is taken anew, less the command's word, because options and their values no longer
    // stand among the arguments.
    const int status = run_command(static_cast<int>(options.plain.size()) - 1, options.plain.data(), con, options);
    if (status >= 0) return status;
  }
  if (!is_known) {
    con.print("Unknown archive command '%s'\n", std::string(command).c_str());
  }
  print_usage(con);
  return 1;
}

}  // namespace qb
