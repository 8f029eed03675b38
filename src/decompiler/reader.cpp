// The reading pass: reads every token of the loaded file twice, first to
// collect the name entries and jump targets, then to build the QB_INSTR
// records a chunk at a time (printer.cpp turns them into text). Both runs
// read a token in read_token(), the one place where a record is built.
#include <array>
#include <cstring>
#include <string>

#include "common/bytes.hpp"
#include "common/fatal.hpp"
#include "common/platform.hpp"
#include "decompiler/layout.hpp"
#include "decompiler/state.hpp"
#include "qb/tokens.hpp"

namespace qb::decompiler {

namespace {

// The length of a token (opcode and operands) that the reading may step over
// without a look at its operands: nothing to collect, no end of the reading,
// no abort. 0 for every other opcode: read_operands() reads those.
constexpr std::array<std::uint8_t, 256> plain_steps(bool thug1) {
  std::array<std::uint8_t, 256> t{};
  for (int op = 0; op < 256; ++op) {
    const TokenInfo& info = token_info(static_cast<std::uint8_t>(op));
    if (info.layout == Layout::fixed)
      t[op] = static_cast<std::uint8_t>(1 + info.fixed_size);
    else if (info.layout == Layout::case_jump)
      t[op] = static_cast<std::uint8_t>(1 + case_operand_size(thug1));
  }
  t[tok_end_of_file] = 0;
  t[tok_long_jump] = 0;
  if (thug1) t[tok_short_jump] = 0;
  return t;
}

// What read_token() looks up by opcode, for one dialect: side by side, so
// that one base address serves both.
struct OpcodeTables {
  std::array<std::uint8_t, 256> steps;  // plain_steps()
  std::array<QB_INSTR, 256> layouts;    // fixed_layouts() (layout.hpp)
};

constexpr OpcodeTables default_tables{plain_steps(false), fixed_layouts(false)};
constexpr OpcodeTables thug1_tables{plain_steps(true), fixed_layouts(true)};

// What read_token() needs at every token, taken out of the state once per
// run.
struct Reading {
  const std::uint8_t* text;
  std::uint32_t size;
  const OpcodeTables* tables;
};

Reading reading(const DecompileState& st) {
  return {st.source_text, st.source_size, st.thug1_mode ? &thug1_tables : &default_tables};
}

// How the reading of a token ended.
enum class Read : std::uint8_t {
  token,       // read whole: its record is the opcode's
  name_entry,  // read whole; a name entry leaves no record
  unknown,     // an opcode of no known size: the reading stops at it
  truncated,   // operands that run past the data: the reading stops at it
};

// Ends the reading at a token that cannot be read.
Read stop(DecompileState& st, Read how) {
  st.stop_reading = true;
  st.reading_failed = true;
  return how;
}

// True when `count` bytes follow `pos`.
bool available(const DecompileState& st, std::uint32_t pos, std::uint64_t count) {
  return count <= static_cast<std::uint64_t>(st.source_size - pos);
}

// The NUL that ends a text starting at `from`, or nullptr when the data ends first.
const std::uint8_t* find_nul(const DecompileState& st, std::uint32_t from) {
  if (from >= st.source_size) return nullptr;
  return static_cast<const std::uint8_t*>(std::memchr(st.source_text + from, 0, st.source_size - from));
}

// A 32-bit jump counts from the byte after its field. The sum wraps modulo
// 2^32 on purpose: a backward jump is stored as a negative distance, and the
// wrap brings it back to its target (a target outside the data gets no mark).
std::uint32_t jump_target(std::uint32_t after_field, std::uint32_t value) {
  return after_field + value;
}

// Reads the token at `pos` that the step table leaves to it: checks that its
// operands lie inside the data and, in the first run (`collecting`), takes in
// name entries and jump targets. Sets `end` to the offset after the token
// (after its opcode when the reading stops there).
template <bool collecting>
Read read_operands(DecompileState& st, Console& con, std::uint32_t pos, std::uint32_t& end) {
  const std::uint8_t opcode = st.source_text[pos];
  if (opcode == tok_short_jump && st.thug1_mode) {
    fail(con, 1,
         "GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
         "Maybe this file doesn't work with -thug1?\n");
  }
  const std::uint32_t at = pos + 1;  // the operands
  end = at;
  const TokenInfo& info = token_info(opcode);
  switch (info.layout) {
    case Layout::unassigned:
      // No size is known for it, so nothing after it can be read.
      return stop(st, Read::unknown);

    case Layout::fixed:
      if (!available(st, at, info.fixed_size)) return stop(st, Read::truncated);
      if (collecting && opcode == tok_long_jump) st.marks.add_jump(jump_target(at + 4, load_u32(st.source_text + at)));
      if (opcode == tok_end_of_file) st.stop_reading = true;
      end = at + info.fixed_size;
      return Read::token;

    case Layout::case_jump:
      // The step table takes every whole case and default: only one cut short comes here.
      return stop(st, Read::truncated);

    case Layout::string: {
      if (!available(st, at, 4)) return stop(st, Read::truncated);
      const std::uint32_t length = load_u32(st.source_text + at);
      // The text runs to the first NUL, which must lie inside the file, and
      // the reading moves on by the length field.
      if (!available(st, at, 4ull + length) || find_nul(st, at + 4) == nullptr) return stop(st, Read::truncated);
      end = at + 4 + length;
      return Read::token;
    }

    case Layout::name_entry: {
      if (!available(st, at, 4)) return stop(st, Read::truncated);
      const std::uint8_t* nul = find_nul(st, at + 4);
      if (nul == nullptr) return stop(st, Read::truncated);
      if (collecting) {
        const auto* text = reinterpret_cast<const char*>(st.source_text + at + 4);
        const std::uint32_t checksum = load_u32(st.source_text + at);
        st.name_table.push_back({checksum, std::string(text, reinterpret_cast<const char*>(nul))});
      }
      end = static_cast<std::uint32_t>(nul - st.source_text) + 1;
      return Read::name_entry;
    }

    case Layout::select: {
      if (!available(st, at, 4)) return stop(st, Read::truncated);
      const auto count = static_cast<std::int32_t>(load_u32(st.source_text + at));
      const std::uint64_t branches = count > 0 ? static_cast<std::uint64_t>(count) : 0;
      if (!available(st, at, 4 + 6 * branches)) return stop(st, Read::truncated);
      std::uint32_t field = at + 4 + 2 * static_cast<std::uint32_t>(branches);
      if (collecting) {
        for (std::uint64_t i = 0; i < branches; ++i, field += 4)
          st.marks.add_jump(jump_target(field + 4, load_u32(st.source_text + field)));
      } else {
        field += 4 * static_cast<std::uint32_t>(branches);
      }
      end = field;
      return Read::token;
    }
  }
  return stop(st, Read::truncated);
}

// The second run at a token start `pos` that the next listed target has
// reached: the token gets a position mark ahead of it when a target lies at
// `pos`. Kept out of line: the reading loop stays smaller, and few tokens are
// targets.
QB_NEVER_INLINE void add_position_mark(DecompileState& st, std::uint32_t pos) {
  if (!st.marks.take(pos)) return;
  QB_INSTR mark{};
  mark.offset = pos;
  mark.kind = RecordKind::position_mark;
  st.instructions.push_back(mark);
}

// Reads the token at `pos` and returns the offset after it. The first run
// (`collecting`) only takes in what read_operands() collects; the second
// builds the token's record, with a position mark ahead of it when a jump
// points at it. Most tokens need only the step table; the rest go through
// read_operands().
template <bool collecting>
QB_ALWAYS_INLINE std::uint32_t read_token(DecompileState& st, Console& con, const Reading& r, std::uint32_t pos) {
  const std::uint8_t opcode = r.text[pos];
  const std::uint32_t step = r.tables->steps[opcode];
  if (!collecting && st.marks.reached(pos)) add_position_mark(st, pos);
  std::uint32_t end;
  Read read = Read::token;
  if (step != 0 && step <= r.size - pos)
    end = pos + step;
  else
    read = read_operands<collecting>(st, con, pos, end);
  if constexpr (!collecting) {
    if (read == Read::token) {
      // The record is formed where it stays: one built on the stack from two
      // overlapping stores would be read back slowly when copied.
      st.instructions.push_back(r.tables->layouts[opcode]);
      QB_INSTR& in = st.instructions.back();
      in.offset = pos;
      if (has_context_layout(opcode)) add_context_layout(st, in, end);
    } else if (read != Read::name_entry) {
      // Where the reading stopped: the offset and the opcode, no layout.
      QB_INSTR in{};
      in.offset = pos;
      in.opcode = opcode;
      in.kind = read == Read::unknown ? RecordKind::unknown : RecordKind::truncated;
      st.instructions.push_back(in);
    }
    st.previous_opcode = opcode;
  }
  return end;
}

}  // namespace

void collect_pass(DecompileState& st, Console& con) {
  const Reading r = reading(st);
  std::uint32_t pos = st.read_pos;
  while (pos < r.size && !st.stop_reading) pos = read_token<true>(st, con, r, pos);
  st.read_pos = pos;
}

void restart_reading(DecompileState& st) {
  st.marks.number_targets();
  st.name_texts.build(st.name_table);
  st.read_pos = 0;
  st.stop_reading = false;
  st.previous_opcode = 0xFF;
  st.call_mode = false;
}

bool read_instructions(DecompileState& st, Console& con, std::size_t limit) {
  const Reading r = reading(st);
  std::uint32_t pos = st.read_pos;
  bool more = false;
  while (pos < r.size && !st.stop_reading) {
    if (st.instructions.size() >= limit) {
      more = true;
      break;
    }
    pos = read_token<false>(st, con, r, pos);
  }
  st.read_pos = pos;
  return more;
}

}  // namespace qb::decompiler
