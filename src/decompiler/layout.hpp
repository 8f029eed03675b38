// The layout rules: where lines break and how deep they are indented. A
// record's layout comes from its opcode alone (fixed_layout()) and, for
// end-of-lines and names, from the tokens around it (add_context_layout()).
// The second run of the reading pass (reader.cpp) lays out every token it
// reads, so the rules are all inline here, in the one file that includes them:
// behind a call, they would cost a decompile some 3% more instructions.
#pragma once

#include <array>
#include <cstdint>

#include "decompiler/state.hpp"
#include "qb/tokens.hpp"

namespace qb::decompiler {

// The numbers below are fixed, not tuned: they give the indents that every
// decompiled text has always had, so texts decompiled before and after a
// change compare line for line. They need not balance (the default dialect's
// select opens a level nothing closes; end_switch closes two): the compiler
// ignores indents, so an odd one costs nothing, and changing it would change
// every text that holds it.
//
// The record of a token with its layout as far as the opcode alone decides
// it; the reading pass fills in the offset. Tokens that pass
// has_context_layout() need add_context_layout() on top.
constexpr QB_INSTR fixed_layout(std::uint8_t opcode, bool thug1) {
  QB_INSTR in{};
  in.opcode = opcode;
  in.kind = RecordKind::token;
  if (is_select_token(opcode)) {
    // In the default dialect a select opens a level that nothing closes.
    in.break_after = true;
    in.indent_after = thug1 ? 0 : 1;
    return in;
  }
  switch (opcode) {
    case tok_end_of_file:
      in.break_after = true;
      break;
    case tok_struct_open:
    case tok_array_open:
      in.indent_after = 1;
      break;
    case tok_struct_close:
    case tok_array_close:
      in.indent_after = -1;
      break;
    case tok_while:
      in.break_after = true;
      in.indent_after = 1;
      break;
    case tok_loop_to:
      in.indent_after = -1;
      break;
    case tok_continue:
      in.break_after = true;
      break;
    case tok_function:
      in.indent_after = 1;
      break;
    case tok_end_function:
      in.indent_after = -1;
      break;
    case tok_do_if:
      in.indent_after = 1;
      break;
    case tok_end_if:
      in.indent_after = -1;
      break;
    case tok_return:
      in.break_after = true;
      break;
    case tok_long_jump:
      in.break_before = true;
      in.indent_before = -1;
      in.break_after = true;
      break;
    case tok_switch:
      in.indent_after = 1;
      break;
    case tok_end_switch:
      // The default dialect closes the last branch (it has no endcase) and the switch.
      in.break_after = true;
      in.indent_after = thug1 ? -1 : -2;
      break;
    case tok_case:
    case tok_default:
      in.indent_after = thug1 ? 0 : 1;
      break;
    case tok_if:
      in.indent_after = 1;
      break;
    case tok_short_jump:
      in.break_after = true;
      in.indent_after = -1;
      break;
    default:
      break;
  }
  return in;
}

// fixed_layout() of every opcode, by opcode.
constexpr std::array<QB_INSTR, 256> fixed_layouts(bool thug1) {
  std::array<QB_INSTR, 256> t{};
  for (int op = 0; op < 256; ++op) t[op] = fixed_layout(static_cast<std::uint8_t>(op), thug1);
  return t;
}

// The tokens whose layout depends on the tokens around them as well.
constexpr bool has_context_layout(std::uint8_t opcode) {
  return opcode == tok_end_of_line || opcode == tok_numbered_end_of_line || opcode == tok_name;
}

// Lines that start with these closing keywords stand one level out.
constexpr bool pulls_line_out(int opcode) {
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

// The opcode of the token at `pos` (just after the one being laid out), or -1
// at the end of the data.
inline int opcode_at(const DecompileState& st, std::uint32_t pos) {
  return pos < st.source_size ? st.source_text[pos] : -1;
}

// An end-of-line breaks the line before it, closes the level that a call form
// opened, and one more after another end-of-line; the line it starts stands
// one level out when a closing keyword follows.
inline void end_of_line(DecompileState& st, QB_INSTR& in, int next_opcode) {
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
  if (pulls_line_out(next_opcode)) --in.indent_before;
}

// Adds the layout that depends on the neighbours to the record of a token that
// passes has_context_layout(); `end` is the offset just after its operands.
// st.previous_opcode is still the opcode of the token before it.
inline void add_context_layout(DecompileState& st, QB_INSTR& in, std::uint32_t end) {
  switch (in.opcode) {
    case tok_end_of_line:
    case tok_numbered_end_of_line:
      end_of_line(st, in, opcode_at(st, end));
      break;
    case tok_name:
      // A name followed directly by another name is a call; its arguments go on
      // the next line, one level deeper, until the next end-of-line.
      if (!st.call_mode && opcode_at(st, end) == tok_name) {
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

}  // namespace qb::decompiler
