// The statement loop: recognises one item at a time by its first character or
// its keyword and appends its tokens. Keywords match as prefixes of longer
// words on purpose (the script text relies on "ANDOR" being two tokens).
// Blocks and includes do not recurse: they are pushed on CompileState's stacks
// and this loop goes on with their statements.
#include <string_view>

#include "common/fatal.hpp"
#include "compiler/internal.hpp"
#include "qb/tokens.hpp"

namespace qb::compiler {

namespace {

struct Keyword {
  std::string_view text;
  Token token;
};

// Keywords that compile to a single token with no operand, in both dialects.
constexpr Keyword plain_keywords[] = {
    {"function", tok_function},
    {"endfunction", tok_end_function},
    {"while", tok_while},
    {"loop_to", tok_loop_to},
    {"continue", tok_continue},
    {"NOT", tok_not},
    {"OR", tok_or},
    {"AND", tok_and},
    {"isNull", tok_is_null},
    {"return", tok_return},
};

constexpr Keyword thug1_switch_keywords[] = {
    {"case", tok_case},
    {"default", tok_default},
    {"end_switch", tok_end_switch},
};

void emit(CompileState& st, std::string_view text, Token token) {
  consume(st, text);
  st.output_bytes.push_back(token);
}

void compile_name(CompileState& st) {
  expect_char(st, '$');
  // The line of the name itself: reading on has counted the line breaks behind it.
  const long long line = st.line_number;
  read_word(st);
  expect_char(st, '$');
  const std::uint32_t checksum = lookup_name(st, st.word_buffer, line);
  st.output_bytes.push_back(tok_name);
  append_u32(st.output_bytes, checksum);
}

// Compiles the item at read_pos if it starts with a keyword. Returns false when
// no keyword matched; sets `closing` when a block keyword ends this loop.
bool compile_keyword(CompileState& st, bool& closing) {
  for (const Keyword& k : plain_keywords) {
    if (starts_with(st, k.text)) {
      emit(st, k.text, k.token);
      return true;
    }
  }
  if (starts_with(st, "if")) {
    consume(st, "if");
    begin_if(st);
    return true;
  }
  if (starts_with(st, "doIf")) {
    consume(st, "doIf");
    begin_do_if(st);
    return true;
  }
  if (starts_with(st, "endif") || starts_with(st, "else") || starts_with(st, "doElse")) {
    if (st.if_depth == 0) fail(st.con, 1, "endif/else without if at line %lld\n", st.line_number);
    closing = true;
    return true;
  }
  if (starts_with(st, "switch")) {
    consume(st, "switch");
    if (st.thug1_mode)
      st.output_bytes.push_back(tok_switch);
    else
      begin_switch(st);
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
  if (starts_with(st, "case") || starts_with(st, "endcase") || starts_with(st, "end_switch")) {
    if (st.switch_depth == 0) fail(st.con, 1, "case/endcase/endswitch without switch at line %lld\n", st.line_number);
    closing = true;
    return true;
  }
  // "call" and "arguments" only decorate a call in the decompiled text.
  if (starts_with(st, "call")) {
    consume(st, "call");
    return true;
  }
  if (starts_with(st, "arguments")) {
    consume(st, "arguments");
    return true;
  }
  if (starts_with(st, "select")) {
    consume(st, "select");
    compile_select(st);
    return true;
  }
  return false;
}

Token operator_token(char c) {
  switch (c) {
    case '=':
      return tok_equals;
    case '+':
      return tok_plus;
    case '-':
      return tok_minus;
    case '*':
      return tok_multiply;
    case '/':
      return tok_divide;
    case '<':
      return tok_less_than;
    case '>':
      return tok_greater_than;
    case '(':
      return tok_open_paren;
    case ')':
      return tok_close_paren;
    case ';':
      return tok_semicolon;
    default:
      return tok_end_of_file;
  }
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
        if (char_at(st, 1) == '>') {
          emit(st, "->", tok_arrow);
          continue;
        }
        break;
      default:
        break;
    }
    const Token op = operator_token(c);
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
    if (c == '.') {
      emit(st, ".", tok_dot);
      continue;
    }
    fail(st.con, 1, "Unkown how to handle '%c' at line %lld\n", c, st.line_number);
  }
}

}  // namespace

void compile_statements(CompileState& st) {
  const std::size_t outer_blocks = st.open_blocks.size();
  for (;;) {
    compile_items(st);
    if (st.open_blocks.size() == outer_blocks) return;
    continue_block(st);
  }
}

}  // namespace qb::compiler
