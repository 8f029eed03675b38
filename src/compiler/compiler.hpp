// The compile command (-c): script text to a QB file, and the compile as a
// function over text in memory for the other front ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"

namespace qb {

// An included text as the compiler receives it.
struct SourceFile {
  enum class Status { ok, cannot_open, not_a_file, no_memory };
  Status status = Status::cannot_open;
  Bytes text;
  // Where it was found: includes inside it are looked up beside this path.
  std::string path;
  // Two names of one text give the same identity, so that an include of itself
  // is caught; empty when it cannot be told.
  std::string identity;
};

// The one way the compiler reads an included text: `name` as the script
// gives it, `including_path` the path of the text that includes it (empty
// for a text that is not a file). Front ends may serve texts from memory.
using SourceReader = std::function<SourceFile(const std::string& name, const std::string& including_path)>;

// The default reader: the file `name` relative to the working folder or, when
// it is not there, relative to the folder of `including_path`. Only regular
// files are read (a device never ends, a named pipe may never open).
SourceFile read_source_file(const std::string& name, const std::string& including_path);

// The identity read_source_file gives the file at `path` (empty if unknown).
std::string source_identity(const std::string& path);

// One place in a text: the text's name as the command line or the include
// gave it (empty for the text given in memory) and a line (from 1).
struct SourcePlace {
  std::string text;
  long long line = 0;
};

struct CompileOutput {
  int status = 0;
  // Status 0: the QB file. Otherwise: the stream as it stood when the compile
  // stopped (what "temp.dump" receives).
  Bytes bytes;
  // A failed compile: the message it printed, exactly (empty when it ended
  // without one, as out of memory does) ...
  std::string message;
  // ... and where it stopped: the main text's place first, then each included
  // text's down to the one that failed (the outer places are the include
  // lines). A jump mark that has no target is placed at its reference.
  std::vector<SourcePlace> stop;
};

struct CompileRequest {
  std::string_view text;
  std::string name;  // the text's name for includes and places; may be empty
  std::string path;  // where the text lives, for includes beside it; may be empty
  bool thug1_mode = false;
  SourceReader read_include = read_source_file;
};

// Compiles script text held in memory; writes no file. Messages go to `con`
// exactly as -c prints them.
CompileOutput compile_source(const CompileRequest& request, Console& con);

// compile_source of `text` with the default reader and no name.
CompileOutput compile_text(std::string_view text, bool thug1_mode, Console& con);

// Compiles `file_name` and writes `file_name`.qb (or `output_name`, when
// given); on an error after the script was loaded writes "temp.dump" instead.
// Returns the exit status.
int compile_file(const std::string& file_name, bool thug1_mode, Console& con, const std::string& output_name = {});

}  // namespace qb
