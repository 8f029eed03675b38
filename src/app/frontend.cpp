#include "app/frontend.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_command.hpp"
#include "app/drop.hpp"
#include "app/format_command.hpp"
#include "app/help.hpp"
#include "app/name_command.hpp"
#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "common/usage.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "pre/checksum.hpp"
#include "qb/dictionary.hpp"
#include "qb/name_entry.hpp"
#include "table/extract.hpp"

namespace qb {

namespace {

void print_usage(const char* program, Console& con) {
  con.print("Usage: %s -[c,d,t] filename\nc = compile\nd = decompile\nt = create table file\n", program);
  con.write(help_pointer);
}

// Every argument from `first` on names a file or folder that exists, none
// looks like an option.
bool all_dropped(int argc, const char* const* argv, int first = 1) {
  for (int i = first; i < argc; ++i) {
    if (argv[i][0] == '-' || argv[i][0] == '\0' || file_kind(argv[i]) == FileKind::missing) return false;
  }
  return true;
}

// An output option after the file (from argument `first` on) would be taken
// for an ignored option and its name for nothing: refused, not ignored.
bool output_after_file(int argc, const char* const* argv, int first) {
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "-n") == 0) return true;
  }
  return false;
}

constexpr std::string_view format_option = "--format";

// "--format FILE [-thug1]" from argument `at` on, after "-o OUT" when `out`
// is given.
int run_format(int argc, const char* const* argv, int at, const char* out, Console& con) {
  const char* program = argv[0] != nullptr ? argv[0] : "qbtool";
  const char* option = at + 2 < argc ? argv[at + 2] : "";
  if (at + 1 >= argc || argv[at + 1][0] == '\0' || at + 3 < argc ||
      (option[0] != '\0' && std::strcmp(option, "-thug1") != 0)) {
    print_usage(program, con);
    return 1;
  }
  return format_file(argv[at + 1], option[0] != '\0', con, out != nullptr ? out : "");
}

// The options in front of -d or of dropped paths: the name lists and the
// text file.
int run_with_names(int argc, const char* const* argv, Console& con) {
  const char* program = argv[0] != nullptr ? argv[0] : "qbtool";
  std::vector<std::string> lists;
  const char* out = nullptr;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const bool list = std::strcmp(argv[i], "-n") == 0;
    if (!list && std::strcmp(argv[i], "-o") != 0) break;
    if (argv[i + 1][0] == '\0' || (!list && out != nullptr)) {
      print_usage(program, con);
      return 1;
    }
    if (list)
      lists.emplace_back(argv[i + 1]);
    else
      out = argv[i + 1];
  }
  if (i < argc && argv[i] == format_option) {
    if (!lists.empty()) {
      print_usage(program, con);
      return 1;
    }
    return run_format(argc, argv, i, out, con);
  }
  const bool decompile = i + 1 < argc && argv[i][0] == '-' && argv[i][1] == 'd';
  const bool dropped = !decompile && out == nullptr && i < argc && all_dropped(argc, argv, i);
  if ((!decompile && !dropped) || (decompile && output_after_file(argc, argv, i + 2))) {
    print_usage(program, con);
    return 1;
  }
  const char* file = decompile ? argv[i + 1] : "";
  const bool folder = decompile && file_kind(file) == FileKind::directory;
  if (folder && out != nullptr) {
    print_usage(program, con);
    return 1;
  }
  NameDictionary names;
  for (const std::string& list : lists) {
    try {
      const Bytes text = load_input(con, list);
      names.add_text(text);
    } catch (const FatalError& e) {
      return e.status;
    }
  }
  if (dropped) {
    if (argc - i == 1) return run_dropped(argv[i], con, &names);
    return run_dropped_all(std::vector<std::string>(argv + i, argv + argc), con, &names);
  }
  const char* option = i + 2 < argc ? argv[i + 2] : "";
  const bool thug1_mode = std::strcmp(option, "-thug1") == 0;
  const bool debug_mode = std::strcmp(option, "-debug") == 0;
  if (folder) return decompile_folder(file, thug1_mode, debug_mode, con, &names);
  return decompile_file(file, thug1_mode, debug_mode, con, out != nullptr ? out : "", &names);
}

}  // namespace

int run_command_line(int argc, const char* const* argv, Console& con) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "qbtool";
  // The long forms may be followed by anything; the short ones only count
  // alone, as "-h file" and "-v file" have always printed the usage text.
  if (argc >= 2) {
    const std::string_view first = argv[1];
    // "/?" is how Windows programs are asked for their help.
    if (first == "--help" || (argc == 2 && first == "-h") || (windows_conventions && first == "/?")) {
      con.write(help_text);
      return 0;
    }
    if (first == "--version" || (argc == 2 && first == "-v")) {
      con.write("qbtool " QBTOOL_VERSION "\n");
      return 0;
    }
  }
  // One file or folder alone (dropped on the program, or typed): the job its
  // name asks for.
  if (argc == 2 && argv[1][0] != '-' && argv[1][0] != '\0' && file_kind(argv[1]) != FileKind::missing) {
    return run_dropped(argv[1], con);
  }
  // Several dropped at once (Explorer passes them all): each as if alone.
  if (argc > 2 && all_dropped(argc, argv)) return run_dropped_all(std::vector<std::string>(argv + 1, argv + argc), con);
  if (argc < 3 || argv[1][0] != '-') {
    print_usage(program, con);
    return 1;
  }
  // "-n LIST" (any number) and "-o OUT" in front of "-d FILE [OPTION]", and
  // "-n LIST" in front of dropped paths. A first argument of "-o" or "-n" has
  // always been an unknown letter, so no command line that worked before
  // means anything new.
  if (std::strcmp(argv[1], "-o") == 0 || std::strcmp(argv[1], "-n") == 0) return run_with_names(argc, argv, con);
  if (argv[1] == format_option) return run_format(argc, argv, 1, nullptr, con);
  // Only the fourth argument is ever looked at as an option.
  const char* option = argc > 3 ? argv[3] : "";
  bool thug1_mode = false;
  bool debug_mode = false;

  if ((argv[1][1] == 'c' || argv[1][1] == 'd') && output_after_file(argc, argv, 3)) {
    print_usage(program, con);
    return 1;
  }

  switch (argv[1][1]) {
    case 'c':
      thug1_mode = std::strcmp(option, "-thug1") == 0;
      if (file_kind(argv[2]) == FileKind::directory) return compile_folder(argv[2], thug1_mode, con);
      return compile_file(argv[2], thug1_mode, con);
    case 'd':
      debug_mode = std::strcmp(option, "-debug") == 0;
      thug1_mode = std::strcmp(option, "-thug1") == 0;
      if (file_kind(argv[2]) == FileKind::directory) return decompile_folder(argv[2], thug1_mode, debug_mode, con);
      return decompile_file(argv[2], thug1_mode, debug_mode, con);
    case 'p':
      return pre_command(argc - 3, argv + 2, con);
    case 't':
      con.write("THIS FUNCTION IS DEPRECATED...\n");
      return extract_table(argv[2], con);
    case 'k':
      return name_command(argc - 2, argv + 2, con);
    default:
      print_usage(program, con);
      return 1;
  }
}

}  // namespace qb
