// Picks the archive command (pre/commands.hpp) from the words after -p; the
// commands print their own lines and return their status.
#include "app/archive_command.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "app/drop.hpp"
#include "common/usage.hpp"
#include "pre/commands.hpp"

namespace qb {

namespace {

void print_usage(Console& con) {
  con.write("Usage:\n");
  con.write("\tnew filename.prd\n");
  con.write("\tadd filename.prd filename.qb magic\n\n");
  con.write("magic = magic value of the QB, use HEX numbers!\n");
  con.write("Example:\n\t");
  con.write("-p add qb_scripts.prd scripts\\game\\menu\\gamemenu_pause.qb .\\gamemenu_pause.qb 0x3f142ab9\n");
  con.write(help_pointer);
}

}  // namespace

int pre_command(int count, const char* const* args, Console& con) {
  const std::string_view command = args != nullptr && args[0] != nullptr ? args[0] : "";
  if (command == "new" && count == 1) return pre_new(con, args[1]);
  if (command == "add" && count == 3) return pre_add(con, args[1], args[2], args[3], true);
  if (command == "addx" && count == 3) return pre_add(con, args[1], args[2], args[3], false);
  // `x` with member names after the archive extracts only those members.
  if (command == "x" && count >= 1) {
    const ExtractRequest request{args[1], args[1], {}, std::span(args + 2, static_cast<std::size_t>(count - 1))};
    return extract_archive(con, request).status;
  }
  if (command == "jdc" && count == 1) return pre_unpack(con, args[1]);
  if (command == "list" && count == 1) return pre_list(con, args[1]);
  // The editing commands beside the original six.
  if ((command == "put" || command == "putx") && (count == 2 || count == 3))
    return pre_put(con, args[1], args[2], count == 3 ? args[3] : args[2], command == "put");
  if (command == "rm" && count == 2) return pre_remove(con, args[1], args[2]);
  if (command == "pack" && count == 2) return pack_folder(con, args[1], args[2]).status;
  if (command == "apply" && count == 2) return apply_folder_to_archive(args[1], args[2], con);
  if (command == "restore" && count == 1) return pre_restore(con, args[1]);
  constexpr std::string_view known[] = {"new", "add",  "addx", "x",    "jdc",   "list",
                                        "put", "putx", "rm",   "pack", "apply", "restore"};
  if (std::find(std::begin(known), std::end(known), command) == std::end(known)) {
    con.print("Unknown archive command '%s'\n", std::string(command).c_str());
  }
  print_usage(con);
  return 1;
}

}  // namespace qb
