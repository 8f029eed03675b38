#include "app/frontend.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_command.hpp"
#include "app/drop.hpp"
#include "app/help.hpp"
#include "app/name_command.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "common/usage.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "table/extract.hpp"

namespace qb {

namespace {

void print_usage(const char* program, Console& con) {
  con.print("Usage: %s -[c,d,t] filename\nc = compile\nd = decompile\nt = create table file\n", program);
  con.write(help_pointer);
}

// Every argument names a file or folder that exists, none looks like an option.
bool all_dropped(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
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
  // "-o OUT -d FILE [OPTION]" writes the decompiled text to OUT; the option is
  // the argument right after FILE, as without "-o". A first argument of "-o"
  // has always been an unknown letter, so no command line that worked before
  // means anything new.
  if (std::strcmp(argv[1], "-o") == 0) {
    if (argc < 5 || argv[2][0] == '\0' || argv[3][0] != '-' || argv[3][1] != 'd') {
      print_usage(program, con);
      return 1;
    }
    if (output_after_file(argc, argv, 5)) {
      print_usage(program, con);
      return 1;
    }
    const char* option = argc > 5 ? argv[5] : "";
    return decompile_file(argv[4], std::strcmp(option, "-thug1") == 0, std::strcmp(option, "-debug") == 0, con,
                          argv[2]);
  }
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
