/*
 * Finds the parts of a script's text that have a place of their own (declarations, includes,
 * number and string values, jump marks, name references, function blocks) in one forward pass,
 * without compiling it. scan_script picks a reader by the character under a shared cursor, and the
 * reader moves that cursor on and adds to the Scan only once its whole construct has been read. A
 * construct that breaks off is dropped, and the pass goes on from where its reader stopped. Places
 * are byte offsets into the text, with the end exclusive.
 */
#include "lsp/scan.hpp"

#include <cstdlib>
#include <string>

#include "common/number.hpp"

namespace qb::lsp {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '\\';
}
bool is_decimal(char c) {
  return c >= '0' && c <= '9';
}

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  // Past the end this gives '\0', so callers can test the next character without a bounds check.
  char at(std::size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
  // `pos` must not exceed the text's size, since substr throws beyond it; at exactly the size it
  // yields an empty view.
  bool starts(std::string_view word) const { return text.substr(pos, word.size()) == word; }
  void blanks() {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
  }
  // Steps over `c` and the blanks behind it; false (nothing consumed) when it is not there.
  bool take(char c) {
    if (at() != c) return false;
    ++pos;
    blanks();
    return true;
  }
  // Empty, with nothing consumed, when no word starts here; a digit can continue a word but not
  // start one.
  std::string_view word() {
    const std::size_t begin = pos;
    if (is_word_start(at()))
      while (is_word_char(at())) ++pos;
    return text.substr(begin, pos - begin);
  }
  void skip_while(bool (*test)(char)) {
    while (pos < text.size() && test(text[pos])) ++pos;
  }
  // A double-quoted text (no escapes); its contents, or false when no quote opens one here.
  bool quoted(Span& inside) {
    if (at() != '"') return false;
    const std::size_t close = text.find('"', pos + 1);
    // With no closing quote the text runs to the end of the input, across line breaks. For "ab" at
    // offset 0 the inside is 1 to 3 and the cursor ends at 4.
    inside = Span{pos + 1, close == std::string_view::npos ? text.size() : close};
    pos = close == std::string_view::npos ? text.size() : close + 1;
    return true;
  }
};

Span trimmed(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return Span{begin, end};
}

std::string_view of(std::string_view text, Span s) {
  return text.substr(s.begin, s.end - s.begin);
}

bool is_hex(char c) {
  return is_hex_digit(c);
}

void read_addx(Cursor& c, std::size_t start, Scan& scan) {
  c.blanks();
  c.pos += 2;  // "0x", taken on trust as the compiler does
  // A text that ends right after "addx" would leave the cursor beyond it, and the substr below
  // would throw.
  if (c.pos > c.text.size()) c.pos = c.text.size();
  NameDecl decl;
  decl.number.begin = c.pos;
  decl.checksum = static_cast<std::uint32_t>(parse_number(c.text.substr(c.pos), 16));
  c.skip_while(is_hex);
  decl.number.end = c.pos;
  c.blanks();
  Span name;
  if (!c.quoted(name)) return;
  decl.name = std::string(of(c.text, name));
  decl.whole = Span{start, c.pos};
  // `order` keeps declarations and includes in one sequence: a declaration as its index, an
  // include as the complement of its index. An include, a declaration and another include give -1,
  // 0, -2. The size is the index only while it is taken before the push.
  scan.order.push_back(static_cast<long long>(scan.decls.size()));
  scan.decls.push_back(std::move(decl));
}

void read_int(Cursor& c, std::size_t start, Scan& scan) {
  if (!c.take('(')) return;
  IntValue v;
  if (c.at() != ',') {
    v.has_decimal = true;
    v.decimal.begin = c.pos;
    v.value = parse_number(c.text.substr(c.pos), 0);
    while (c.at() == '-') ++c.pos;
    // The span is stepped over separately from the parsing: dashes, "0x", more dashes, then
    // digits, so "-0x1F" is covered whole.
    if (c.starts("0x")) c.pos += 2;
    while (c.at() == '-') ++c.pos;
    c.skip_while(is_hex);
    v.decimal.end = c.pos;
    c.blanks();
  }
  if (!c.take(',')) return;
  const std::size_t close = c.text.find(')', c.pos);
  if (close == std::string_view::npos) return;
  v.hex = trimmed(c.text, c.pos, close);
  // The hex part gives the value only when nothing stands before the comma, as in "%i(,1F)", which
  // gives 31.
  if (!v.has_decimal) v.value = parse_number(of(c.text, v.hex), 16);
  c.pos = close + 1;
  v.whole = Span{start, c.pos};
  scan.ints.push_back(v);
}

void read_float(Cursor& c, std::size_t start, Scan& scan) {
  if (!c.take('(')) return;
  const std::size_t close = c.text.find(')', c.pos);
  if (close == std::string_view::npos) return;
  // strtod needs a terminated string, which a view into the text is not. It gives 0 when no number
  // is there, so "%f()" is recorded as 0.
  const std::string number(c.text.substr(c.pos, close - c.pos));
  FloatValue v;
  v.value = static_cast<float>(std::strtod(number.c_str(), nullptr));
  c.pos = close + 1;
  v.whole = Span{start, c.pos};
  scan.floats.push_back(v);
}

void read_string_value(Cursor& c, std::size_t start, Scan& scan) {
  if (!c.take('(')) return;
  const std::size_t comma = c.text.find(',', c.pos);
  if (comma == std::string_view::npos) return;
  StringValue v;
  // The written length is kept as a span and not parsed; `text_size` is counted from the quoted
  // text itself.
  v.length = trimmed(c.text, c.pos, comma);
  c.pos = comma;
  c.take(',');
  Span inside;
  if (!c.quoted(inside)) return;
  v.text_size = inside.end - inside.begin;
  c.blanks();
  // An unclosed quote has moved the cursor to the end of the text, so such a value is dropped here
  // as well.
  if (c.at() != ')') return;
  ++c.pos;
  v.whole = Span{start, c.pos};
  scan.strings.push_back(v);
}

void read_mark(Cursor& c, std::size_t start, JumpMark::Kind kind, std::string_view word, Scan& scan) {
  c.pos += word.size();
  c.blanks();
  if (!c.take('(')) return;
  JumpMark m;
  m.kind = kind;
  m.id = parse_number(c.text.substr(c.pos), 0);
  c.skip_while(is_decimal);
  // Only decimal digits directly followed by ")" pass: ":POS(12)" is a mark, ":POS(0x1F)" is not.
  if (c.at() != ')') return;
  ++c.pos;
  m.whole = Span{start, c.pos};
  scan.marks.push_back(m);
}

// After a "$": a name reference, or nothing when the text is not one.
bool read_ref(Cursor& c, std::size_t start, Scan& scan) {
  c.blanks();
  NameRef ref;
  if (c.at() == '[') {
    ++c.pos;
    ref.word.begin = c.pos;
    c.skip_while(is_hex);
    ref.word.end = c.pos;
    if (!c.take(']')) return false;
    ref.bracket = true;
  } else {
    ref.word.begin = c.pos;
    if (c.word().empty()) return false;
    ref.word.end = c.pos;
    c.blanks();
  }
  // Both forms need the closing "$". For "$ab$" at offset 0, `word` is 1 to 3 and `whole` is 0 to
  // 4.
  if (c.at() != '$') return false;
  ++c.pos;
  ref.name = std::string(of(c.text, ref.word));
  ref.whole = Span{start, c.pos};
  scan.refs.push_back(std::move(ref));
  return true;
}

}  // namespace

bool is_word_char(char c) {
  return is_word_start(c) || is_decimal(c);
}

// The digit pairs run from the lowest byte to the highest, so "78563412" gives 0x12345678. An odd
// last digit and anything past eight digits are ignored, and missing pairs leave their bytes zero.
std::uint32_t bracket_checksum(std::string_view digits) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k + 1 < digits.size() && k < 8; k += 2) {
    const auto byte = static_cast<std::uint32_t>(parse_number(digits.substr(k, 2), 16)) & 0xFFu;
    value |= byte << (4 * k);
  }
  return value;
}

Scan scan_script(std::string_view text) {
  Scan scan;
  Cursor c{text};
  bool function_named = true;  // the last "function" has its name already
  auto close_function = [&](std::size_t end) {
    // An end of 0 marks a block still open. Only the last block can be open, and closing it twice
    // changes nothing.
    if (!scan.functions.empty() && scan.functions.back().whole.end == 0) scan.functions.back().whole.end = end;
  };
  while (c.pos < text.size()) {
    const std::size_t start = c.pos;
    const char ch = text[c.pos];
    if (is_blank(ch)) {
      c.blanks();
    } else if (ch == '#') {
      ++c.pos;
      if (c.at() == '/') {
        const std::size_t end = text.find('\n', c.pos);
        c.pos = end == std::string_view::npos ? text.size() : end + 1;
      } else if (c.word() == "addx") {
        read_addx(c, start, scan);
      }
    } else if (ch == '%') {
      ++c.pos;
      const std::string_view word = c.word();
      c.blanks();
      if (word == "include") {
        Span name;
        if (c.quoted(name)) {
          scan.order.push_back(~static_cast<long long>(scan.includes.size()));
          scan.includes.push_back(IncludeLine{std::string(of(text, name)), Span{start, c.pos}});
        }
      } else if (word == "i") {
        read_int(c, start, scan);
      } else if (word == "f") {
        read_float(c, start, scan);
      } else if (word == "s" || word == "sc") {
        read_string_value(c, start, scan);
      }
    } else if (ch == '$') {
      ++c.pos;
      // read_ref must come first in the test, so that references are recorded outside function
      // headers too. `function_named` is false only after a block was pushed, which makes back()
      // valid here.
      if (read_ref(c, start, scan) && !function_named) {
        FunctionBlock& f = scan.functions.back();
        f.name = scan.refs.back().name;
        f.name_span = scan.refs.back().whole;
        function_named = true;
      }
    } else if (ch == ':') {
      ++c.pos;
      if (c.starts("POS")) {
        read_mark(c, start, JumpMark::Kind::pos, "POS", scan);
      } else if (c.starts("BREAKTO")) {
        read_mark(c, start, JumpMark::Kind::breakto, "BREAKTO", scan);
      } else if (c.starts("OFFSET")) {
        read_mark(c, start, JumpMark::Kind::offset, "OFFSET", scan);
      }
    } else if (ch == '"') {
      // Quoted text is stepped over whole, so a "$", "%" or "function" inside it is not taken for
      // code.
      Span ignored;
      c.quoted(ignored);
    } else if (is_word_start(ch)) {
      const std::string_view word = c.word();
      if (word.starts_with("endfunction")) {
        close_function(c.pos);
        function_named = true;
      } else if (word.starts_with("function")) {
        // A function that starts before the last one was ended closes that one at its own start.
        close_function(start);
        scan.functions.push_back(FunctionBlock{{}, Span{start, 0}, {}});
        function_named = false;
      }
    } else {
      ++c.pos;
    }
  }
  // A block with no "endfunction" reaches to the end of the text.
  close_function(text.size());
  return scan;
}

}  // namespace qb::lsp
