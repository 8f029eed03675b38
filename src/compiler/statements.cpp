// The statement loop: recognises one item at a time by its first character or
// its keyword and appends its tokens. Keywords match as prefixes of longer
// words on purpose (the script text relies on "ANDOR" being two tokens).
// Blocks and includes do not recurse: they are pushed on CompileState's stacks
// and this loop goes on with their statements.
#include <array>
#include <string_view>

#include "common/fatal.hpp"
#include "common/number.hpp"
#include "common/text.hpp"
#include "compiler/internal.hpp"
#include "qb/checksum.hpp"
#include "qb/script_chars.hpp"
#include "qb/tokens.hpp"
#include "qb/script_chars.hpp"

namespace qb::compiler {

namespace {

struct Keyword {
  std::string_view text;
  Token token;
};

// A keyword as the token table writes it.
constexpr Keyword keyword(Token token) {
  return {token_word(token), token};
}

// Keywords that compile to a single token with no operand, in both dialects,
// in the order they are tried.
constexpr Keyword plain_keywords[] = {
    keyword(tok_function), keyword(tok_end_function), keyword(tok_while), keyword(tok_loop_to), keyword(tok_continue),
    keyword(tok_not),      keyword(tok_or),           keyword(tok_and),   keyword(tok_is_null), keyword(tok_return),
};

constexpr Keyword thug1_switch_keywords[] = {keyword(tok_case), keyword(tok_default), keyword(tok_end_switch)};

// The single-character operators, by character (tok_end_of_file: none).
constexpr std::array<Token, 256> make_operator_tokens() {
  std::array<Token, 256> t{};
  for (Token& e : t) e = tok_end_of_file;
  for (const Token op : {tok_equals, tok_plus, tok_minus, tok_multiply, tok_divide, tok_less_than, tok_greater_than,
                         tok_open_paren, tok_close_paren, tok_semicolon}) {
    t[static_cast<unsigned char>(token_word(op)[0])] = op;
  }
  return t;
}
constexpr std::array<Token, 256> operator_tokens = make_operator_tokens();

void emit(CompileState& st, std::string_view text, Token token) {
  consume(st, text);
  st.output_bytes.push_back(token);
}

// "[12345678]", the form in which the decompiler prints a checksum that has no
// name entry: exactly 8 hexadecimal digits that show the four bytes in file
// order, so the value is the digits' number with its bytes reversed.
std::uint32_t read_bracket_checksum(CompileState& st) {
  const std::string_view digits = rest(st).substr(1, 8);
  bool well_formed = digits.size() == 8 && char_at(st, 9) == ']';
  for (const char c : digits) well_formed = well_formed && is_hex_digit(c);
  if (!well_formed)
    fail(st.con, 1, "*** error @%lld: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n",
         st.line_number);
  st.read_pos += 10;  // the brackets and the digits
  skip_whitespace(st);
  return byte_swap32(static_cast<std::uint32_t>(parse_number(digits, 16)));
}

void compile_name(CompileState& st) {
  const std::size_t begin = st.read_pos;
  expect_char(st, '$');
  std::uint32_t checksum;
  if (char_at(st) == '[') {
    const std::size_t digits = st.read_pos + 1;
    checksum = read_bracket_checksum(st);
    expect_char(st, '$');
    if (st.index != nullptr) index_name(st, begin, digits, digits + 8, NameForm::bracket, checksum);
  } else if (char_at(st) == '"') {
    // A name by its text: the game's checksum of it, and no name entry.
    const std::size_t text = st.read_pos + 1;
    std::size_t end = text;
    while (end < st.source_size && st.source_text[end] != 0 && st.source_text[end] != '"') ++end;
    checksum = path_checksum(reinterpret_cast<const char*>(st.source_text) + text, end - text);
    st.read_pos = end;
    expect_char(st, '"');
    expect_char(st, '$');
    if (st.index != nullptr) index_name(st, begin, text, end, NameForm::quoted, checksum);
  } else {
    // The line of the name itself: reading on has counted the line breaks behind it.
    const long long line = st.line_number;
    const std::size_t word = st.read_pos;
    read_word(st);
    expect_char(st, '$');
    if (st.index != nullptr) index_name(st, begin, word, word + st.word_buffer.size(), NameForm::word, 0);
    checksum = lookup_name(st, st.word_buffer, line);
    if (st.index != nullptr) {
      st.index->names.back().known = true;
      st.index->names.back().checksum = checksum;
    }
  }
  st.output_bytes.push_back(tok_name);
  append_u32(st.output_bytes, checksum);
}

// Compiles the item at read_pos if it starts with a keyword. Returns false when
// no keyword matched; sets `closing` when a block keyword ends this loop.
bool compile_keyword(CompileState& st, bool& closing) {
  const std::size_t begin = st.read_pos;
  for (const Keyword& k : plain_keywords) {
    if (starts_with(st, k.text)) {
      emit(st, k.text, k.token);
      if (st.index != nullptr) index_keyword(st, k.token, begin);
      return true;
    }
  }
  if (take_keyword(st, tok_if)) {
    begin_if(st, begin);
    return true;
  }
  if (take_keyword(st, tok_do_if)) {
    begin_do_if(st, begin);
    return true;
  }
  if (at_keyword(st, tok_end_if) || at_keyword(st, tok_else) || at_keyword(st, tok_do_else)) {
    if (st.if_depth == 0) fail(st.con, 1, "endif/else without if at line %lld\n", st.line_number);
    closing = true;
    return true;
  }
  if (take_keyword(st, tok_switch)) {
    if (st.thug1_mode)
      st.output_bytes.push_back(tok_switch);
    else
      begin_switch(st, begin);
    return true;
  }
  if (st.thug1_mode) {
    for (const Keyword& k : thug1_switch_keywords) {
      if (starts_with(st, k.text)) {
        emit(st, k.text, k.token);
        return true;
      }
    }
  }
  if (at_keyword(st, tok_case) || at_keyword(st, tok_short_jump) || at_keyword(st, tok_end_switch)) {
    if (st.switch_depth == 0) fail(st.con, 1, "case/endcase/endswitch without switch at line %lld\n", st.line_number);
    closing = true;
    return true;
  }
  // "call" and "arguments" only decorate a call in the decompiled text.
  if (take_word(st, call_word) || take_word(st, arguments_word)) return true;
  if (take_word(st, select_word)) {
    compile_select(st);
    if (st.index != nullptr) index_select(st, begin);
    return true;
  }
  return false;
}

// Compiles items until the text ends or a closing keyword of an open block
// stands at read_pos (left unread). Opening a block or an include only pushes
// it; its statements are the items that follow.
void compile_items(CompileState& st) {
  while (!at_end(st)) {
    const char c = char_at(st);
    switch (c) {
      case '#':
        ++st.read_pos;
        read_directive(st);
        continue;
      case '%':
        ++st.read_pos;
        read_percent_command(st);
        continue;
      case '$':
        compile_name(st);
        continue;
      case ':':
        ++st.read_pos;
        compile_colon_command(st);
        continue;
      case '-':
        if (char_at(st, 1) == token_word(tok_arrow)[1]) {
          emit(st, token_word(tok_arrow), tok_arrow);
          continue;
        }
        break;
      default:
        break;
    }
    const Token op = operator_tokens[static_cast<unsigned char>(c)];
    if (op != tok_end_of_file) {
      emit(st, std::string_view(&c, 1), op);
      continue;
    }
    // Only letters start keywords; skip the table for anything else.
    if (is_word_start(st)) {
      bool closing = false;
      if (compile_keyword(st, closing)) {
        if (closing) return;
        continue;
      }
    }
    if (c == token_word(tok_dot)[0]) {
      emit(st, token_word(tok_dot), tok_dot);
      continue;
    }
    mark_fault(st, st.read_pos, no_index,
               is_word_char(c) ? CompileError::Fault::unknown_word : CompileError::Fault::other);
    fail(st.con, 1, "Unkown how to handle '%s' at line %lld\n", visible_char(c).text, st.line_number);
  }
}

}  // namespace

void compile_statements(CompileState& st) {
  for (;;) {
    compile_items(st);
    if (st.open_blocks.empty()) return;
    continue_block(st);
  }
}

}  // namespace qb::compiler
