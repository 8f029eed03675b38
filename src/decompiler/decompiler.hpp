// The decompile command (-d): a QB file to script text and a table file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "qb/dictionary.hpp"

namespace qb {

// A run over bytes already in memory.
struct DecompileRequest {
  std::string table_name;  // the table file as the include line names it
  bool thug1_mode = false;
  bool debug_mode = false;
  // The table file that is already where this run's would go, if any. One that
  // differs from this file's names (a modder may have added lines to it) is
  // kept: the header says so in a "#/" line after the include line.
  std::optional<std::string_view> existing_table;
  // Names for the checksums without a name entry: one name prints as
  // $"name"$, names that share a checksum are listed in a "#/" comment on
  // the line of its bracket form. Not owned.
  const NameDictionary* dictionary = nullptr;
};

struct DecompileResult {
  // 0, 1 after a reading that stopped short or the -thug1 short-jump abort,
  // or 2 when memory runs out.
  int status = 0;
  std::string table_text;        // the table file for these names (empty unless the status is 0)
  bool table_kept = false;       // the existing table differs: it stays, `table_text` is not for writing
  std::string stop;              // why a failed run stopped (no final line break; empty for no memory)
  std::size_t pooled_names = 0;  // names printed from a dictionary's pooled entries (NameSource::pooled)
};

// Prints the script text of `data` on `con`, without touching the disk.
DecompileResult decompile(const Bytes& data, const DecompileRequest& request, Console& con);

// The same run, the include line naming "<file_name>_table.qbi".
int decompile_bytes(const Bytes& data, const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                    std::string& table_text);

// Reads `file_name`, prints its script text on `con` and writes the name table
// to "<file_name>_table.qbi". Returns the exit status: 0 after a run that
// read the file to its end, printed the text and wrote the table file; 1 when
// the input cannot be opened, the reading stopped at an unknown opcode or a
// token cut short (the text is printed, no table file is written), or a
// short-jump turns up with `thug1_mode`; 2 when memory runs out or the table
// file cannot be written. A table file already there that differs from the
// one this run makes is kept (see DecompileRequest); one with the same bytes
// is left alone.
//
// With a `text_file`, the script text of a successful run is written to that
// file instead (atomically, before the table file), so that no shell stands
// between the text and the disk, and its include line names the table file
// as seen from the text file's folder; a run that fails prints on `con` what
// it would have written and leaves `text_file` alone.
int decompile_file(const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con,
                   const std::string& text_file = {}, const NameDictionary* dictionary = nullptr);

// What a run that writes its text to a file did with each file.
enum class TextFate {
  written,    // the text file is new, or was replaced
  unchanged,  // it held exactly this text already
  kept,       // it differs and `keep_text` was asked for: left as it was
};

struct DecompileFileOutcome {
  int status = 0;
  TextFate text = TextFate::written;
  bool table_kept = false;
  std::string message;           // why a failed run failed, without a final line break
  std::size_t pooled_names = 0;  // see DecompileResult
};

// The run of decompile_file with a `text_file`, printing what it does on
// `con`; with `keep_text` (the folder form), a text file that differs from the
// new text is never replaced.
DecompileFileOutcome decompile_to_file(const std::string& file_name, const std::string& text_file, bool thug1_mode,
                                       bool debug_mode, bool keep_text, Console& con,
                                       const NameDictionary* dictionary = nullptr);

// The names of the name entries of `data`, as far as it can be read.
std::vector<std::string> entry_names(const Bytes& data);

}  // namespace qb
