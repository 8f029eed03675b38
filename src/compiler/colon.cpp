// Colon commands (":i", ":s{", ":u(..)", labels and long jumps, ":end") and
// the select header. Label references are filled in by resolve_offsets.
#include <iterator>
#include <string_view>

#include "common/fatal.hpp"
#include "common/number.hpp"
#include "common/text.hpp"
#include "compiler/internal.hpp"
#include "qb/tokens.hpp"

namespace qb::compiler {

namespace {

// The words after ':' as the token table spells them, worked out once.
constexpr std::string_view end_of_line_word = sigil_word(token_word(tok_end_of_line));
static_assert(end_of_line_word.size() == 1);
constexpr std::string_view end_of_file_word = sigil_word(token_word(tok_end_of_file));
constexpr std::string_view offset_word = sigil_word(offset_form);
constexpr std::string_view position_word = sigil_word(position_form);
constexpr std::string_view break_to_word = sigil_word(break_to_form);
constexpr char raw_token_letter = sigil_word(raw_token_form)[0];
constexpr Token combo_tokens[] = {tok_struct_open, tok_struct_close, tok_array_open, tok_array_close};
constexpr std::string_view combo_words[] = {
    sigil_word(token_word(tok_struct_open)), sigil_word(token_word(tok_struct_close)),
    sigil_word(token_word(tok_array_open)), sigil_word(token_word(tok_array_close))};

// "(" n ")" with n in decimal digits: the label number of OFFSET, BREAKTO and POS.
std::int32_t read_label(CompileState& st) {
  expect_char(st, '(');
  const std::int32_t id = parse_number(rest(st), 0);
  skip_decimal_digits(st);
  expect_char(st, ')');
  return id;
}

// `begin`: where the command's ":" stands, for the index.
void add_reference(CompileState& st, std::size_t field, JumpUse::Kind kind, std::size_t begin) {
  const long long line = st.line_number;
  const std::int32_t id = read_label(st);
  st.offset_references.push_back(QB_OFFSET{field, id, 4, st.current_text, line});
  append_u32(st.output_bytes, 0);
  if (st.index != nullptr) index_jump(st, kind, id, begin);
}

std::uint8_t read_hex_byte(CompileState& st) {
  const auto value = static_cast<std::uint32_t>(parse_number(rest(st), 16));
  skip_hex_digits(st);
  return static_cast<std::uint8_t>(value);
}

// ":s{", ":a{", ":s}" and ":a}".
void compile_combo(CompileState& st, bool open) {
  const std::string_view combo = rest(st).substr(0, 2);
  for (std::size_t k = 0; k < std::size(combo_tokens); ++k) {
    if (combo == combo_words[k]) {
      st.output_bytes.push_back(combo_tokens[k]);
      if (st.index != nullptr) index_word(st, st.read_pos, st.read_pos + 2);
      st.read_pos += 2;
      skip_whitespace(st);
      return;
    }
  }
  mark_fault(st, st.read_pos - 1, st.read_pos + 2);  // from the ":"
  if (open) fail(st.con, 1, "Unkown :*{ combo at line %lld\n", st.line_number);
  fail(st.con, 1, "Unkown :*} combo at line %lld\n", st.line_number);
}

}  // namespace

void compile_colon_command(CompileState& st) {
  const std::size_t begin = st.read_pos - 1;  // the ":"
  const char c1 = char_at(st);
  const char c2 = char_at(st, 1);
  if (c2 == '{') {
    compile_combo(st, true);
  } else if (c2 == '}') {
    compile_combo(st, false);
  } else if (c1 == end_of_line_word[0]) {  // the commonest command: one letter, one compare
    consume(st, end_of_line_word);
    st.output_bytes.push_back(tok_end_of_line);
  } else if (c1 == raw_token_letter) {
    // Raw token: any byte followed by a 32-bit value.
    ++st.read_pos;
    expect_char(st, '(');
    st.output_bytes.push_back(read_hex_byte(st));
    expect_char(st, ':');
    const auto value = static_cast<std::uint32_t>(parse_number(rest(st), 16));
    append_u32(st.output_bytes, value);
    skip_hex_digits(st);
    expect_char(st, ')');
  } else if (take_word(st, offset_word)) {
    add_reference(st, st.output_bytes.size(), JumpUse::Kind::offset, begin);
  } else if (take_word(st, position_word)) {
    const std::int32_t id = read_label(st);
    st.first_target.try_emplace(id, st.offset_targets.size());
    st.offset_targets.push_back(QB_OFFSET{st.output_bytes.size(), id, 0, 0, 0});
    if (st.index != nullptr) index_jump(st, JumpUse::Kind::target, id, begin);
  } else if (take_word(st, break_to_word)) {
    st.output_bytes.push_back(tok_long_jump);
    add_reference(st, st.output_bytes.size(), JumpUse::Kind::break_to, begin);
  } else if (starts_with(st, end_of_file_word)) {
    // Nothing after ":end" in this text is read; the end token is appended
    // by the driver after the name entries.
    st.read_pos = st.source_size;
    if (st.if_depth != 0 || st.switch_depth != 0) {
      mark_fault(st, begin, begin + 1 + end_of_file_word.size(), CompileError::Fault::open_block);
      fail(st.con, 1, ":end within a switch(%i) or an if(%i) at line %lld\n", st.switch_depth, st.if_depth,
           st.line_number);
    }
  } else {
    mark_fault(st, begin);
    fail(st.con, 1, "Unknown Colon command starting with '%s' at line %lld\n", visible_char(c1).text, st.line_number);
  }
}

void compile_select(CompileState& st) {
  expect_char(st, '(');
  const std::uint8_t opcode = read_hex_byte(st);
  expect_char(st, ',');
  st.output_bytes.push_back(opcode);
  const std::int32_t count = parse_number(rest(st), 0);
  skip_decimal_digits(st);
  expect_char(st, ',');
  append_u32(st.output_bytes, static_cast<std::uint32_t>(count));
  for (std::int32_t left = count; left > 0; --left) {
    if (!is_hex_digit(char_at(st))) fail(st.con, 1, "Wrong select syntax...\n");
    st.output_bytes.push_back(read_hex_byte(st));
    skip_whitespace(st);
    st.output_bytes.push_back(read_hex_byte(st));
    skip_whitespace(st);
  }
  expect_char(st, ')');
}

}  // namespace qb::compiler
