#include "app/frontend.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "app/help.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "lsp/server.hpp"
#include "pre/commands.hpp"
#include "table/extract.hpp"

namespace qb {

namespace {

void print_usage(const char* program, Console& con) {
  con.print("Usage: %s -[c,d,t] filename\nc = compile\nd = decompile\nt = create table file\n", program);
}

}  // namespace

int run_command_line(int argc, const char* const* argv, Console& con) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "qbtool";
  // The long forms may be followed by anything; the short ones only count
  // alone, as "-h file" and "-v file" have always printed the usage text.
  if (argc >= 2) {
    const std::string_view first = argv[1];
    if (first == "--help" || (argc == 2 && first == "-h")) {
      con.write(help_text);
      return 0;
    }
    // The language server talks on standard input and output until the editor ends it.
    if (first == "--lsp") {
      con.flush();
      return lsp::run_server(stdin, stdout);
    }
    if (first == "--version" || (argc == 2 && first == "-v")) {
      con.write("qbtool " QBTOOL_VERSION "\n");
      return 0;
    }
  }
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
    const char* option = argc > 5 ? argv[5] : "";
    return decompile_file(argv[4], std::strcmp(option, "-thug1") == 0, std::strcmp(option, "-debug") == 0, con,
                          argv[2]);
  }
  // Only the fourth argument is ever looked at as an option.
  const char* option = argc > 3 ? argv[3] : "";
  bool thug1_mode = false;
  bool debug_mode = false;

  switch (argv[1][1]) {
    case 'c':
      thug1_mode = std::strcmp(option, "-thug1") == 0;
      return compile_file(argv[2], thug1_mode, con);
    case 'd':
      debug_mode = std::strcmp(option, "-debug") == 0;
      thug1_mode = std::strcmp(option, "-thug1") == 0;
      return decompile_file(argv[2], thug1_mode, debug_mode, con);
    case 'p':
      return pre_command(argc - 3, argv + 2, con);
    case 't':
      con.write("THIS FUNCTION IS DEPRECATED...\n");
      return extract_table(argv[2], con);
    default:
      print_usage(program, con);
      return 1;
  }
}

}  // namespace qb
