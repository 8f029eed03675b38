// The reading pass: decodes every token of the loaded file, first to collect
// the name entries and jump targets, then into QB_INSTR records a chunk at a
// time (printer.cpp turns them into text).
#include <array>
#include <cstring>
#include <string_view>

#include "common/bytes.hpp"
#include "common/fatal.hpp"
#include "common/platform.hpp"
#include "decompiler/state.hpp"
#include "qb/tokens.hpp"

namespace qb::decompiler {

namespace {

// True when `count` more bytes follow the read position.
bool available(const DecompileState& st, std::uint64_t count) {
  return count <= static_cast<std::uint64_t>(st.source_size - st.read_pos);
}

// The NUL that ends a text starting at `from`, or nullptr when the data ends first.
const std::uint8_t* find_nul(const DecompileState& st, std::uint32_t from) {
  if (from >= st.source_size) return nullptr;
  return static_cast<const std::uint8_t*>(std::memchr(st.source_text + from, 0, st.source_size - from));
}

std::uint32_t jump_target(std::uint32_t after_field, std::uint32_t value) {
  return after_field + value;
}

// Steps over the operands of the token whose opcode was just read; the first
// run (`collecting`) also takes in name entries and jump targets. Returns
// false, with nothing changed, when the operands run past the end of the data.
template <bool collecting>
bool decode_operands(DecompileState& st, QB_INSTR& in, bool& keep_record) {
  const TokenInfo& info = token_info(in.opcode);
  switch (info.layout) {
    case Layout::unassigned:
      // No size is known for it, so nothing after it can be read.
      in.kind = RecordKind::unknown;
      st.stop_reading = true;
      st.reading_failed = true;
      return true;

    case Layout::fixed:
      if (!available(st, info.fixed_size)) return false;
      if (collecting && in.opcode == tok_long_jump)
        note_jump(st, jump_target(st.read_pos + 4, load_u32(st.source_text + st.read_pos)));
      if (in.opcode == tok_end_of_file) st.stop_reading = true;
      st.read_pos += info.fixed_size;
      return true;

    case Layout::case_jump: {
      const std::uint32_t size = case_operand_size(st.thug1_mode);
      if (!available(st, size)) return false;
      st.read_pos += size;
      return true;
    }

    case Layout::string: {
      if (!available(st, 4)) return false;
      const std::uint32_t length = load_u32(st.source_text + st.read_pos);
      // The text runs to the first NUL, which must lie inside the file, and
      // the read position moves on by the length field.
      if (!available(st, 4ull + length) || find_nul(st, st.read_pos + 4) == nullptr) return false;
      st.read_pos += 4 + length;
      return true;
    }

    case Layout::name_entry: {
      if (!available(st, 4)) return false;
      const std::uint8_t* nul = find_nul(st, st.read_pos + 4);
      if (nul == nullptr) return false;
      if (collecting) {
        const auto* text = reinterpret_cast<const char*>(st.source_text + st.read_pos + 4);
        const std::uint32_t checksum = load_u32(st.source_text + st.read_pos);
        st.name_table.push_back({checksum, std::string(text, reinterpret_cast<const char*>(nul))});
      }
      st.read_pos = static_cast<std::uint32_t>(nul - st.source_text) + 1;
      keep_record = false;
      return true;
    }

    case Layout::select: {
      if (!available(st, 4)) return false;
      const auto count = static_cast<std::int32_t>(load_u32(st.source_text + st.read_pos));
      const std::uint64_t branches = count > 0 ? static_cast<std::uint64_t>(count) : 0;
      if (!available(st, 4 + 6 * branches)) return false;
      std::uint32_t field = st.read_pos + 4 + 2 * static_cast<std::uint32_t>(branches);
      if (collecting) {
        for (std::uint64_t i = 0; i < branches; ++i, field += 4)
          note_jump(st, jump_target(field + 4, load_u32(st.source_text + field)));
      } else {
        field += 4 * static_cast<std::uint32_t>(branches);
      }
      st.read_pos = field;
      return true;
    }
  }
  return false;
}

// The second run at a token start `pos` that the next listed target has
// reached: targets passed on the way lie inside operands and get no mark; a
// target at `pos` gets its position mark ahead of the token. Kept out of line:
// the reading loop stays smaller, and few tokens are targets.
QB_NEVER_INLINE void take_mark(DecompileState& st, std::uint32_t pos) {
  while (st.mark_offsets[st.next_mark] < pos) ++st.next_mark;
  if (st.mark_offsets[st.next_mark] != pos) return;
  ++st.next_mark;
  QB_INSTR mark{};
  mark.offset = pos;
  mark.kind = RecordKind::position_mark;
  st.instructions.push_back(mark);
}

template <bool collecting>
QB_ALWAYS_INLINE void read_token(DecompileState& st, Console& con) {
  QB_INSTR in{};
  in.offset = st.read_pos;
  in.opcode = st.source_text[st.read_pos++];
  in.kind = RecordKind::token;

  if (!collecting && st.mark_offsets[st.next_mark] <= in.offset) take_mark(st, in.offset);

  if (in.opcode == tok_short_jump && st.thug1_mode) {
    fail(con, 1, "GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
                 "Maybe this file doesn't work with -thug1?\n");
  }

  bool keep_record = true;
  if (decode_operands<collecting>(st, in, keep_record)) {
    if (!collecting && in.kind == RecordKind::token) set_layout(st, in);
  } else {
    in.kind = RecordKind::truncated;
    st.stop_reading = true;
    st.reading_failed = true;
  }
  if (!collecting && keep_record) st.instructions.push_back(in);
  st.previous_opcode = in.opcode;
}

// The length of a token (opcode and operands) that the reading runs may step
// over without a look at its operands: nothing to collect, no end of the
// reading, no abort. 0 for every other opcode.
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

constexpr std::array<std::uint8_t, 256> default_steps = plain_steps(false);
constexpr std::array<std::uint8_t, 256> thug1_steps = plain_steps(true);

}  // namespace

void collect_pass(DecompileState& st, Console& con) {
  const std::uint8_t* const steps = st.thug1_mode ? thug1_steps.data() : default_steps.data();
  const std::uint8_t* const text = st.source_text;
  const std::uint32_t size = st.source_size;
  std::uint32_t pos = st.read_pos;
  while (pos < size && !st.stop_reading) {
    // Most tokens only need stepping over; the rest take the full path.
    const std::uint32_t step = steps[text[pos]];
    if (step != 0 && step <= size - pos) {
      pos += step;
    } else {
      st.read_pos = pos;
      read_token<true>(st, con);
      pos = st.read_pos;
    }
  }
  st.read_pos = pos;
}

void restart_reading(DecompileState& st) {
  number_marks(st);
  st.name_texts.build(st.name_table);
  st.mark_offsets.push_back(0xFFFFFFFF);  // past every token: offsets stay below the file size
  st.next_mark = 0;
  st.read_pos = 0;
  st.stop_reading = false;
  st.previous_opcode = 0xFF;
  st.call_mode = false;
}

bool read_instructions(DecompileState& st, Console& con, std::size_t limit) {
  const std::uint8_t* const steps = st.thug1_mode ? thug1_steps.data() : default_steps.data();
  const QB_INSTR* const templates = record_templates(st.thug1_mode);
  const std::uint8_t* const text = st.source_text;
  const std::uint32_t size = st.source_size;
  while (st.read_pos < size && !st.stop_reading) {
    if (st.instructions.size() >= limit) return true;
    const std::uint32_t pos = st.read_pos;
    const std::uint8_t opcode = text[pos];
    const std::uint32_t step = steps[opcode];
    if (step == 0 || step > size - pos) {
      read_token<false>(st, con);
      continue;
    }
    // The same record as read_token() gives, from the opcode's template.
    if (st.mark_offsets[st.next_mark] <= pos) take_mark(st, pos);
    // The record is formed where it stays: one built on the stack from two
    // overlapping stores would be read back slowly when copied.
    st.instructions.push_back(templates[opcode]);
    QB_INSTR& in = st.instructions.back();
    in.offset = pos;
    st.read_pos = pos + step;
    if (has_context_layout(opcode)) set_context_layout(st, in);
    st.previous_opcode = opcode;
  }
  return false;
}

}  // namespace qb::decompiler
