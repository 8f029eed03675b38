// The decompiler's records and its one state record, shared by the reading
// pass (reader.cpp), the layout rules (layout.cpp), the printing pass
// (printer.cpp) and the run as a whole (driver.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/console.hpp"
#include "decompiler/name_texts.hpp"
#include "qb/name_entry.hpp"
#include "qb/tokens.hpp"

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
// targets, so a record takes 8 bytes.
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

// Bit sets over file offsets (one bit per byte of the file).
inline bool test_bit(const std::vector<std::uint64_t>& bits, std::uint32_t offset) {
  return ((bits[offset >> 6] >> (offset & 63)) & 1) != 0;
}
inline void set_bit(std::vector<std::uint64_t>& bits, std::uint32_t offset) {
  bits[offset >> 6] |= std::uint64_t{1} << (offset & 63);
}

// The reading pass runs over the file twice. The first run collects: it fills
// the name table and the jump targets, and meets the -thug1 abort before
// anything is printed. The second run decodes the same records again, with a
// position mark at every token start that a jump points to, and hands them to
// the printing pass a chunk at a time, so memory stays bounded however many
// tokens the file holds.
struct DecompileState {
  // Input: the whole file, not owned.
  const std::uint8_t* source_text = nullptr;
  std::uint32_t source_size = 0;
  std::uint32_t read_pos = 0;

  bool thug1_mode = false;
  bool debug_mode = false;

  std::vector<QB_INSTR> instructions;
  std::vector<QB_NAME> name_table;
  NameTexts name_texts;  // checksum -> printed name, filled after the first run
  // One entry per jump field, in reading order: its target after the first
  // run, its mark number once number_marks() has run. The printing pass meets
  // the jumps in the same order and takes their numbers one after another.
  std::vector<std::uint32_t> jump_refs;
  // One bit per file offset that a jump points to: the check at every token
  // start stays a bit test, however many targets the file has.
  std::vector<std::uint64_t> target_bits;
  // Every target inside the file, ascending, listed from target_bits once
  // the first run is over, so that a jump backwards gets its mark as well as
  // one forwards. The second run steps along the list (next_mark): a target
  // that it passes without a token starting there lies inside operands and
  // gets no mark. An offset that no token can have ends the list.
  std::vector<std::uint32_t> mark_offsets;
  std::size_t next_mark = 0;
  // Mark numbers of targets inside the file, by their rank among the set bits
  // of target_bits (target_rank: the bits set before each 64-bit word).
  std::vector<std::uint32_t> target_rank;
  std::vector<std::uint32_t> rank_mark;
  // Targets past the end of the file -> mark number. Rare (a jump out of the
  // file), so the standard map serves.
  std::unordered_map<std::uint32_t, std::uint32_t> outside_mark;

  // Reader state.
  bool stop_reading = false;
  bool reading_failed = false;  // stopped at an unknown opcode or a token cut short
  std::uint8_t previous_opcode = 0xFF;  // no end-of-line before the first token
  bool call_mode = false;
};

// What the printing pass keeps while it walks the records.
struct PrintState {
  std::int64_t level = 0;  // wide enough that no file can make it overflow
  // -debug numbering of if blocks. It depends only on the order of the
  // records, so it is counted here rather than stored in every record.
  std::int32_t if_counter = 0;
  std::size_t next_jump = 0;  // the next entry of jump_refs
};

// reader.cpp: the reading pass. A short-jump with -thug1 prints its two
// messages and ends the run with FatalError{1}.
void collect_pass(DecompileState& st, Console& con);
// Lists and numbers the jump targets (numbers in the order the jumps were
// read); starts the second run over the file.
void restart_reading(DecompileState& st);
// Appends records to `instructions` until it holds at least `limit` or the
// reading stops; returns false once the reading has stopped.
bool read_instructions(DecompileState& st, Console& con, std::size_t limit);
// printer.cpp: the printing pass over `instructions`.
void print_instructions(const DecompileState& st, PrintState& ps, Console& con);

// layout.cpp
// Sets the layout of a token record whose operands were just read.
void set_layout(DecompileState& st, QB_INSTR& in);
// Token records with their layout filled in as far as it depends on the
// opcode alone, by opcode. Tokens that pass has_context_layout() need
// set_context_layout() on top, once their operands have been read.
const QB_INSTR* record_templates(bool thug1_mode);
constexpr bool has_context_layout(std::uint8_t opcode) {
  return opcode == tok_end_of_line || opcode == tok_numbered_end_of_line || opcode == tok_name;
}

// The layout that depends on the neighbours, here so that the reading pass
// can inline it: it runs for every end-of-line and every name.

// The opcode of the token after the one just decoded, or -1 at the end of the data.
inline int next_opcode(const DecompileState& st) {
  return st.read_pos < st.source_size ? st.source_text[st.read_pos] : -1;
}

// Lines that start with these closing keywords stand one level out.
inline bool pulls_line_out(int opcode) {
  switch (opcode) {
    case tok_struct_close:
    case tok_loop_to:
    case tok_end_function:
    case tok_do_else:
    case tok_end_if:
    case tok_else:
      return true;
    default:
      return false;
  }
}

// An end-of-line breaks the line before it, closes the level that a call form
// opened, and one more after another end-of-line; the line it starts stands
// one level out when a closing keyword follows.
inline void end_of_line(DecompileState& st, QB_INSTR& in) {
  in.break_before = true;
  if (st.call_mode) {  // closes the level that the call form opened
    st.call_mode = false;
    in.indent_before = -1;
    in.indent_after = -1;
  }
  if (st.previous_opcode == tok_end_of_line || st.previous_opcode == tok_numbered_end_of_line) {
    --in.indent_before;
    --in.indent_after;
  }
  if (pulls_line_out(next_opcode(st))) --in.indent_before;
}

// Adds the context layout of the token just read (the read position stands
// after its operands).
inline void set_context_layout(DecompileState& st, QB_INSTR& in) {
  switch (in.opcode) {
    case tok_end_of_line:
    case tok_numbered_end_of_line:
      end_of_line(st, in);
      break;
    case tok_name:
      // A name followed directly by another name is a call; its arguments go on
      // the next line, one level deeper, until the next end-of-line.
      if (!st.call_mode && next_opcode(st) == tok_name) {
        in.kind = RecordKind::call_name;
        in.break_after = true;
        in.indent_after = 1;
        st.call_mode = true;
      }
      break;
    default:
      break;
  }
}

// Notes a jump field of the first run.
void note_jump(DecompileState& st, std::uint32_t target);
// Lists the targets inside the file in mark_offsets and turns the targets in
// jump_refs into mark numbers.
void number_marks(DecompileState& st);
// The mark number of a target inside the file.
std::uint32_t mark_at(const DecompileState& st, std::uint32_t target);

// driver.cpp
std::string table_file_text(const DecompileState& st);

}  // namespace qb::decompiler
