// The decompiler's records and its one state record, shared by the reading
// pass (reader.cpp, with the layout rules of layout.hpp), the printing pass
// (printer.cpp) and the run as a whole (driver.cpp). The jump marks have their
// own module (marks.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "decompiler/marks.hpp"
#include "decompiler/name_texts.hpp"
#include "qb/dictionary.hpp"
#include "qb/name_entry.hpp"

namespace qb::decompiler {

// How a record is printed.
enum class RecordKind : std::uint8_t {
  token,          // text chosen by `opcode`
  call_name,      // name token in the call form: "call $" name "$ arguments "
  position_mark,  // " :POS(n) " in front of a jump target
  unknown,        // "Unknown instruction at ...": the reading stopped here
  truncated,      // "Truncated instruction at ...": operands run past the data
};

// One decoded token (or position mark). Its text is formed while printing,
// from the operand bytes that still sit in the loaded file and from the jump
// marks, so a record takes 8 bytes.
struct QB_INSTR {
  std::uint32_t offset;  // file offset of the opcode byte (of the target, for a position mark)
  std::uint8_t opcode;   // 0 in a position mark
  RecordKind kind : 3;
  bool break_before : 1;
  bool break_after : 1;
  std::int8_t indent_before;  // tab change of the line break before, that line only
  std::int8_t indent_after;   // change of the level after printing
};
static_assert(sizeof(QB_INSTR) == 8);

// The reading pass runs over the file twice. The first run collects: it fills
// the name table and the jump targets, and meets the -thug1 abort before
// anything is printed. The second run reads the same tokens again and builds
// their records, with a position mark at every token start that a jump points
// to, and hands them to the printing pass a chunk at a time, so memory stays
// bounded however many tokens the file holds.
struct DecompileState {
  // Input: the whole file, not owned.
  const std::uint8_t* source_text = nullptr;
  std::uint32_t source_size = 0;

  bool thug1_mode = false;
  bool debug_mode = false;

  std::vector<QB_INSTR> instructions;  // the chunk of records the second run has built
  std::vector<QB_NAME> name_table;
  NameTexts name_texts;                        // checksum -> printed name, filled after the first run
  const NameDictionary* dictionary = nullptr;  // for checksums without a name entry
  JumpMarks marks;

  // Reader state.
  std::uint32_t read_pos = 0;  // where the next chunk's reading starts
  bool stop_reading = false;
  bool reading_failed = false;  // stopped at an unknown opcode or a token cut short

  // The context that the layout rules (layout.hpp) carry from token to token
  // in the second run.
  std::uint8_t previous_opcode = 0xFF;  // no end-of-line before the first token
  bool call_mode = false;               // a call form's arguments are open
};

// What the printing pass keeps while it walks the records.
struct PrintState {
  std::int64_t level = 0;  // wide enough that no file can make it overflow
  // -debug numbering of if blocks. It depends only on the order of the
  // records, so it is counted here rather than stored in every record.
  std::int32_t if_counter = 0;
  // The next jump field, by its index in reading order: the printing pass
  // meets the jumps in the order the first run read them.
  std::size_t next_jump = 0;
  // The "#/" comment that goes at the end of the line being printed: the
  // candidates of a checksum that several dictionary names share.
  std::string note;
  std::size_t pooled_names = 0;  // see DecompileResult
};

// reader.cpp: the reading pass. A short-jump with -thug1 prints its two
// messages and ends the run with FatalError{1}.
void collect_pass(DecompileState& st, Console& con);
// Between the runs: numbers the jump marks, forms the printed names, and
// starts the second run over the file.
void restart_reading(DecompileState& st);
// Appends records to `instructions` until it holds at least `limit` or the
// reading stops; returns false once the reading has stopped.
bool read_instructions(DecompileState& st, Console& con, std::size_t limit);
// printer.cpp: the printing pass over `instructions`.
void print_instructions(const DecompileState& st, PrintState& ps, Console& con);
// The text of the record where the reading stopped (an unknown opcode or a
// token cut short): also why the run failed.
void put_stop_text(const QB_INSTR& in, Console& con);
// Ends the line with the comment gathered for it, if any.
void put_note(PrintState& ps, Console& con);

// driver.cpp
std::string table_file_text(const DecompileState& st);

}  // namespace qb::decompiler
