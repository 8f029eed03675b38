// Block compilers: if/else/endif with 16-bit jump fields, doIf/doElse/endif,
// and the default dialect's switch. A block is opened by its begin_* function;
// the statement loop compiles its statements and, where it stops, hands the
// keyword (or the end of the text) to continue_block.
#include "common/fatal.hpp"
#include "common/text.hpp"
#include "compiler/internal.hpp"
#include "qb/tokens.hpp"

namespace qb::compiler {

namespace {

// The format counts jump distances two ways, side by side:
// - the 16-bit fields of if, else and the short-jump (written here, as soon as
//   a block knows its target) count from the field's own first byte:
//   target = field + value;
// - the 32-bit fields of the long-jump and select (filled by resolve_offsets
//   once the whole text is read) count from the byte after the field:
//   target = field + 4 + value.
// The +1 and -1 next to some distances below place the target on or just past
// a closing token, where the game's own files put it.
//
// Writes a forward 16-bit jump distance into the field at `field`; refuses a
// distance that the field cannot hold rather than cutting it.
void store_jump16(CompileState& st, std::size_t field, std::size_t distance) {
  if (distance > 0xFFFF)
    fail(st.con, 1, "Jump of %zu bytes does not fit in 16 bits at line %lld\n", distance, st.line_number);
  store_u16(st.output_bytes.data() + field, static_cast<std::uint16_t>(distance));
}

std::size_t append_field16(CompileState& st) {
  const std::size_t field = st.output_bytes.size();
  append_u16(st.output_bytes, 0);
  return field;
}

// A block met a closing keyword it does not accept, or the end of the text.
[[noreturn]] void refuse_stop(CompileState& st, const char* block) {
  if (at_end(st)) {
    mark_fault(st, st.source_size, st.source_size, CompileError::Fault::open_block);
    fail(st.con, 1, "End of text inside %s at line %lld\n", block, st.line_number);
  }
  for (const Token token : {tok_end_if, tok_else, tok_do_else, tok_case, tok_short_jump, tok_end_switch}) {
    const std::string_view keyword = token_word(token);
    if (starts_with(st, keyword)) {
      mark_fault(st, st.read_pos, st.read_pos + keyword.size(), CompileError::Fault::wrong_close);
      fail(st.con, 1, "'%.*s' cannot close %s at line %lld\n", static_cast<int>(keyword.size()), keyword.data(), block,
           st.line_number);
    }
  }
  fail(st.con, 1, "Unexpected text inside %s at line %lld\n", block, st.line_number);  // not reached
}

// The block's closing keyword at `begin`, for the index.
void close_record(CompileState& st, const OpenBlock& block, std::size_t begin, Token keyword) {
  if (st.index != nullptr) index_block_closed(st, block.record, begin, begin + token_word(keyword).size());
}

// endif closes an if block and a doIf block alike; `begin` is where it stands.
void close_if_block(CompileState& st, const OpenBlock& block, std::size_t begin) {
  st.output_bytes.push_back(tok_end_if);
  close_record(st, block, begin, tok_end_if);
  --st.if_depth;
  st.open_blocks.pop_back();
}

void continue_if(CompileState& st, OpenBlock& block) {
  const std::size_t begin = st.read_pos;
  if (take_keyword(st, tok_else)) {
    // The pending field leads to the start of this else branch.
    st.output_bytes.push_back(tok_else);
    const std::size_t next = append_field16(st);
    store_jump16(st, block.field, st.output_bytes.size() - block.field);
    block.field = next;
  } else if (take_keyword(st, tok_end_if)) {
    store_jump16(st, block.field, st.output_bytes.size() - block.field + 1);
    close_if_block(st, block, begin);
  } else {
    refuse_stop(st, "an if block");
  }
}

void continue_do_if(CompileState& st, const OpenBlock& block) {
  const std::size_t begin = st.read_pos;
  if (take_keyword(st, tok_do_else)) {
    st.output_bytes.push_back(tok_do_else);
  } else if (take_keyword(st, tok_end_if)) {
    close_if_block(st, block, begin);
  } else {
    refuse_stop(st, "a doIf block");
  }
}

// The embedded short-jump after case and default: its token and 16-bit field.
static_assert(case_operand_size(false) == 1 + 2);

// Opens the clause that starts at read_pos: case (or, after an endcase,
// default), then the short-jump whose skip field is filled when the clause ends.
void begin_clause(CompileState& st, OpenBlock& block) {
  // A comment may end the line before (the decompiler notes names there).
  skip_comments(st);
  if (take_keyword(st, tok_case)) {
    st.output_bytes.push_back(tok_case);
  } else if (take_keyword(st, tok_default)) {
    st.output_bytes.push_back(tok_default);
  } else if (at_end(st)) {
    mark_fault(st, st.source_size, st.source_size, CompileError::Fault::open_block);
    fail(st.con, 1, "End of text inside a switch at line %lld\n", st.line_number);
  } else {
    fail(st.con, 1, "Unknown switch command starting with '%s' in line %lld\n", visible_char(char_at(st)).text,
         st.line_number);
  }
  st.output_bytes.push_back(tok_short_jump);
  block.field = append_field16(st);
  block.kind = BlockKind::switch_clause;
}

void end_switch(CompileState& st, const OpenBlock& block) {
  close_record(st, block, st.read_pos, tok_end_switch);
  consume(st, token_word(tok_end_switch));
  st.output_bytes.push_back(tok_end_switch);
  const std::size_t end = st.output_bytes.size();
  // The last clause's skip field points at the end-switch token itself,
  // every endcase field just behind it.
  store_jump16(st, block.field, end - block.field - 1);
  for (std::size_t i = st.break_fields.size(); i > block.first_break; --i)
    store_jump16(st, st.break_fields[i - 1], end - st.break_fields[i - 1]);
  st.break_fields.resize(block.first_break);
  --st.switch_depth;
  st.open_blocks.pop_back();
}

void continue_switch_clause(CompileState& st, OpenBlock& block) {
  if (take_keyword(st, tok_short_jump)) {
    st.output_bytes.push_back(tok_short_jump);
    st.break_fields.push_back(append_field16(st));
    store_jump16(st, block.field, st.output_bytes.size() - block.field);
  } else if (at_keyword(st, tok_end_switch)) {
    end_switch(st, block);
    return;
  } else if (at_keyword(st, tok_case)) {
    // No endcase: the clause runs on into the next one, whose token is
    // appended next; the skip field leads there. (The statement loop does not
    // stop at "default", so a default clause always follows an endcase.)
    store_jump16(st, block.field, st.output_bytes.size() - block.field);
  }
  begin_clause(st, block);
}

}  // namespace

namespace {

std::size_t open_record(CompileState& st, BlockUse::Kind kind, std::size_t begin, Token keyword) {
  if (st.index == nullptr) return no_index;
  return index_block(st, kind, begin, begin + token_word(keyword).size());
}

}  // namespace

void begin_if(CompileState& st, std::size_t begin) {
  ++st.if_depth;
  st.output_bytes.push_back(tok_if);
  const std::size_t field = append_field16(st);
  st.open_blocks.push_back(
      OpenBlock{BlockKind::if_block, field, 0, open_record(st, BlockUse::Kind::if_block, begin, tok_if)});
}

void begin_do_if(CompileState& st, std::size_t begin) {
  ++st.if_depth;
  st.output_bytes.push_back(tok_do_if);
  st.open_blocks.push_back(
      OpenBlock{BlockKind::do_if_block, 0, 0, open_record(st, BlockUse::Kind::do_if_block, begin, tok_do_if)});
}

void begin_switch(CompileState& st, std::size_t begin) {
  ++st.switch_depth;
  st.output_bytes.push_back(tok_switch);
  st.open_blocks.push_back(OpenBlock{BlockKind::switch_head, 0, st.break_fields.size(),
                                     open_record(st, BlockUse::Kind::switch_block, begin, tok_switch)});
}

void continue_block(CompileState& st) {
  OpenBlock& block = st.open_blocks.back();
  switch (block.kind) {
    case BlockKind::include:
      end_include(st);
      break;
    case BlockKind::if_block:
      continue_if(st, block);
      break;
    case BlockKind::do_if_block:
      continue_do_if(st, block);
      break;
    case BlockKind::switch_head:
      if (!at_keyword(st, tok_case)) {
        if (at_end(st)) mark_fault(st, st.source_size, st.source_size, CompileError::Fault::open_block);
        fail(st.con, 1, "Switch without cases??? fuck you??? Line %lld\nOr maybe just a foolish syntax error :P\n",
             st.line_number);
      }
      begin_clause(st, block);
      break;
    case BlockKind::switch_clause:
      continue_switch_clause(st, block);
      break;
  }
}

}  // namespace qb::compiler
