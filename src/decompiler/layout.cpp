// Block structure: where lines break, how deep they are indented, and the
// numbered marks that stand for 32-bit jumps. The 16-bit jumps of if, else and
// switch branches are never followed; the keywords alone give the structure.
#include <array>
#include <bit>

#include "decompiler/state.hpp"
#include "qb/tokens.hpp"

namespace qb::decompiler {

namespace {

// The layout of a token that does not depend on what stands around it.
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

constexpr std::array<QB_INSTR, 256> fixed_layouts(bool thug1) {
  std::array<QB_INSTR, 256> t{};
  for (int op = 0; op < 256; ++op) t[op] = fixed_layout(static_cast<std::uint8_t>(op), thug1);
  return t;
}

constexpr std::array<QB_INSTR, 256> default_layouts = fixed_layouts(false);
constexpr std::array<QB_INSTR, 256> thug1_layouts = fixed_layouts(true);

}  // namespace

const QB_INSTR* record_templates(bool thug1_mode) {
  return thug1_mode ? thug1_layouts.data() : default_layouts.data();
}

void set_layout(DecompileState& st, QB_INSTR& in) {
  const QB_INSTR& layout = record_templates(st.thug1_mode)[in.opcode];
  in.break_before = layout.break_before;
  in.break_after = layout.break_after;
  in.indent_before = layout.indent_before;
  in.indent_after = layout.indent_after;
  if (has_context_layout(in.opcode)) set_context_layout(st, in);
}


void note_jump(DecompileState& st, std::uint32_t target) {
  // Only targets inside the file can ever be reached at a token start.
  if (target < st.source_size) set_bit(st.target_bits, target);
  st.jump_refs.push_back(target);
}

namespace {

// How many targets inside the file lie before `target`.
std::uint32_t rank_of(const DecompileState& st, std::uint32_t target) {
  const std::uint64_t below = (std::uint64_t{1} << (target & 63)) - 1;
  return st.target_rank[target >> 6] + static_cast<std::uint32_t>(std::popcount(st.target_bits[target >> 6] & below));
}

}  // namespace

std::uint32_t mark_at(const DecompileState& st, std::uint32_t target) {
  return st.rank_mark[rank_of(st, target)];
}

void number_marks(DecompileState& st) {
  constexpr std::uint32_t no_mark = 0xFFFFFFFF;
  st.target_rank.resize(st.target_bits.size());
  std::uint32_t count = 0;
  for (std::size_t w = 0; w < st.target_bits.size(); ++w) {
    st.target_rank[w] = count;
    count += static_cast<std::uint32_t>(std::popcount(st.target_bits[w]));
  }
  st.mark_offsets.reserve(count + 1);
  for (std::size_t w = 0; w < st.target_bits.size(); ++w) {
    for (std::uint64_t bits = st.target_bits[w]; bits != 0; bits &= bits - 1)
      st.mark_offsets.push_back(static_cast<std::uint32_t>(64 * w) + static_cast<std::uint32_t>(std::countr_zero(bits)));
  }
  st.rank_mark.assign(count, no_mark);
  // A target's number is the count of distinct targets before its first jump.
  std::uint32_t next = 0;
  for (std::uint32_t& ref : st.jump_refs) {
    std::uint32_t mark;
    if (ref < st.source_size) {
      std::uint32_t& known = st.rank_mark[rank_of(st, ref)];
      if (known == no_mark) known = next++;
      mark = known;
    } else {
      const auto [entry, fresh] = st.outside_mark.try_emplace(ref, next);
      if (fresh) ++next;
      mark = entry->second;
    }
    ref = mark;
  }
}

}  // namespace qb::decompiler
