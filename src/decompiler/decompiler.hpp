// The decompile command (-d): a QB file to script text and a table file.
#pragma once

#include <string>

#include "common/bytes.hpp"
#include "common/console.hpp"

namespace qb {

// Reads `file_name`, prints its script text on `con` and writes the name table
// to "<file_name>_table.qbi". Returns the exit status: 0 after a run that
// read the file to its end, printed the text and wrote the table file; 1 when
// the input cannot be opened, the reading stopped at an unknown opcode or a
// token cut short (the text is printed, no table file is written), or a
// short-jump turns up with `thug1_mode`; 2 when memory runs out or the table
// file cannot be written.
//
// With a `text_file`, the script text of a successful run is written to that
// file instead (atomically, before the table file), so that no shell stands
// between the text and the disk; a run that fails prints on `con` what it
// would have printed without it and leaves `text_file` alone.
int decompile_file(const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                   const std::string& text_file = {});

// The same run on a file already in memory, without touching the disk:
// `file_name` only goes into the include line. The table file's contents land
// in `table_text` (left empty unless the status is 0). Returns 0, 1 after a
// reading that stopped short or the -thug1 short-jump abort, or 2 when memory
// runs out.
int decompile_bytes(const Bytes& data, const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                    std::string& table_text);

}  // namespace qb
