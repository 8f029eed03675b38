// Reading primitives. Every one that consumes something skips the whitespace
// behind it, never the whitespace in front: the next item starts at read_pos.
#include "common/fatal.hpp"
#include "common/number.hpp"
#include "common/text.hpp"
#include "compiler/internal.hpp"
#include "qb/script_chars.hpp"

namespace qb::compiler {

bool is_digit(const CompileState& st) {
  return char_at(st) >= '0' && char_at(st) <= '9';
}
bool is_word_start(const CompileState& st) {
  return is_word_start_char(char_at(st));
}

bool starts_with(const CompileState& st, std::string_view word) {
  if (st.read_pos >= st.source_size || st.source_size - st.read_pos < word.size()) return false;
  return std::string_view(reinterpret_cast<const char*>(st.source_text) + st.read_pos, word.size()) == word;
}

std::string_view rest(const CompileState& st) {
  if (st.read_pos >= st.source_size) return {};
  return {reinterpret_cast<const char*>(st.source_text) + st.read_pos, st.source_size - st.read_pos};
}

std::size_t text_start(const std::uint8_t* text, std::size_t size) {
  return size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
}

std::optional<std::string> text_encoding_problem(const std::string& name, Bytes& text) {
  const TextReading reading = read_utf16_text(text);
  if (reading.encoding != TextEncoding::refused) return std::nullopt;
  return format_text("Couldn't read UTF-16 text in '%s' at line %lld: save it as UTF-8 or ANSI\n", name.c_str(),
                     reading.line);
}

void skip_whitespace(CompileState& st) {
  const std::uint8_t* text = st.source_text;
  std::size_t pos = st.read_pos;
  while (pos < st.source_size && is_script_space(static_cast<char>(text[pos]))) {
    if (text[pos] == '\n') ++st.line_number;
    ++pos;
  }
  st.read_pos = pos;
}

namespace {

// With an index the word is noted first; out of line, so that the plain
// compile's consume stays a leaf that saves no registers (it runs for every
// word and operator of the text).
QB_NEVER_INLINE void consume_indexed(CompileState& st, std::string_view word) {
  index_word(st, st.read_pos, st.read_pos + word.size());
  st.read_pos += word.size();
  skip_whitespace(st);
}

}  // namespace

void consume(CompileState& st, std::string_view word) {
  if (st.index != nullptr) return consume_indexed(st, word);
  st.read_pos += word.size();
  skip_whitespace(st);
}

namespace {

// Out of line, so that the common path of expect_char stays small.
[[noreturn]] QB_NEVER_INLINE void missing_char(CompileState& st, char expected) {
  mark_fault(st, st.read_pos - 1);  // what stands where `expected` should
  fail(st.con, 5, "'%s' Expected - line %lld\n", visible_char(expected).text, st.line_number);
}

}  // namespace

void expect_char(CompileState& st, char expected) {
  const char c = char_at(st);
  ++st.read_pos;
  if (c != expected) missing_char(st, expected);
  skip_whitespace(st);
}

void read_string(CompileState& st) {
  if (char_at(st) != '"') fail(st.con, 1, "*** error @%lld: STRING expected!\n", st.line_number);
  ++st.read_pos;
  const std::size_t first = st.read_pos;
  while (st.read_pos < st.source_size && st.source_text[st.read_pos] != 0 && st.source_text[st.read_pos] != '"')
    ++st.read_pos;
  st.string_buffer.assign(reinterpret_cast<const char*>(st.source_text) + first, st.read_pos - first);
  ++st.read_pos;  // the closing quote, or one past where the text ran out
  skip_whitespace(st);
}

void read_word(CompileState& st) {
  if (!is_word_start(st)) fail(st.con, 1, "*** error @%lld: WORD expected!\n", st.line_number);
  const std::size_t first = st.read_pos;
  while (is_word_char(char_at(st))) ++st.read_pos;
  st.word_buffer.assign(reinterpret_cast<const char*>(st.source_text) + first, st.read_pos - first);
  skip_whitespace(st);
}

void skip_hex_digits(CompileState& st) {
  while (is_hex_digit(char_at(st))) ++st.read_pos;
}

void skip_decimal_digits(CompileState& st) {
  while (is_digit(st)) ++st.read_pos;
}

std::int32_t read_number(CompileState& st) {
  skip_whitespace(st);
  const std::int32_t value = parse_number(rest(st), 0);
  while (char_at(st) == '-') ++st.read_pos;
  if (char_at(st) == '0' && char_at(st, 1) == 'x') st.read_pos += 2;
  while (char_at(st) == '-') ++st.read_pos;
  skip_hex_digits(st);
  skip_whitespace(st);
  return value;
}

std::int32_t read_hex_number(CompileState& st) {
  const std::int32_t value = parse_number(rest(st), 16);
  skip_hex_digits(st);
  skip_whitespace(st);
  return value;
}

}  // namespace qb::compiler
