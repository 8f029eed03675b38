// The formatter: reads the text into items the way the compiler's statement
// loop would (the same characters start the same items, keywords match as
// prefixes), gives the items that stand for tokens the decompiler's layout
// (decompiler/layout.hpp), and prints them with their own spellings. Comments,
// "#addx" lines and includes keep their place among the tokens.
#include "format/format.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/console.hpp"
#include "common/number.hpp"
#include "common/text.hpp"
#include "decompiler/layout.hpp"
#include "qb/script_chars.hpp"
#include "qb/tokens.hpp"

namespace qb {

namespace {

enum class Part : std::uint8_t {
  token,    // stands for a token: has an opcode and the layout of that opcode
  before,   // "call": a word that goes with the token after it
  after,    // "arguments", ":OFFSET(n)": go with the token before them
  mark,     // ":POS(n)": stands between tokens
  comment,  // "#/" to the end of the line
  line,     // "#addx ..." and '%include "..."': lines of their own
};

struct Item {
  std::string_view text;
  Part part = Part::token;
  std::uint8_t opcode = 0;
  std::string_view gap;       // the whitespace in front of it
  bool own_line = true;       // nothing but whitespace in front of it on its line
  bool blank_before = false;  // an empty line in front of it
};

// Just past the first `c` at or after `from` (the end of the text if none).
std::size_t past(std::string_view t, std::size_t from, char c) {
  const std::size_t at = t.find(c, from);
  return at == std::string_view::npos ? t.size() : at + 1;
}

bool starts(std::string_view t, std::size_t at, std::string_view word) {
  return at <= t.size() && t.substr(at, word.size()) == word;
}

// The keywords in the order the compiler tries them (it takes the first that
// the text starts with).
constexpr Token keyword_tokens[] = {
    tok_function, tok_end_function, tok_while,  tok_loop_to, tok_continue,   tok_not,        tok_or,
    tok_and,      tok_is_null,      tok_return, tok_if,      tok_do_if,      tok_end_if,     tok_else,
    tok_do_else,  tok_switch,       tok_case,   tok_default, tok_end_switch, tok_short_jump,
};

// The item at `p` (not whitespace); returns its end.
std::size_t read_item(std::string_view t, std::size_t p, Item& item) {
  item.part = Part::token;
  const char c = t[p];
  std::size_t end = p + 1;
  if (c == '#') {
    if (starts(t, p + 1, "/")) {
      end = t.find('\n', p);
      if (end == std::string_view::npos) end = t.size();
      while (end > p && t[end - 1] == '\r') --end;
      item.part = Part::comment;
    } else {
      // "#addx 0x... "name"": up to the name's closing quote.
      end = past(t, past(t, p, '"'), '"');
      item.part = Part::line;
    }
  } else if (c == '%') {
    std::size_t w = p + 1;
    while (w < t.size() && is_word_char(t[w])) ++w;
    const std::string_view word = t.substr(p + 1, w - p - 1);
    if (word == include_word) {
      end = past(t, past(t, w, '"'), '"');
      item.part = Part::line;
    } else if (word == sigil_word(token_word(tok_global))) {
      end = past(t, w, '%');
      item.opcode = tok_global;
    } else if (word == sigil_word(string_form) || word == sigil_word(local_string_form)) {
      end = past(t, past(t, past(t, past(t, w, ','), '"'), '"'), ')');
      item.opcode = word == sigil_word(string_form) ? tok_string : tok_local_string;
    } else {
      end = past(t, w, ')');
      item.opcode = word == sigil_word(integer_form)   ? tok_integer
                    : word == sigil_word(float_form)   ? tok_float
                    : word == sigil_word(vector2_form) ? tok_vector2
                                                       : tok_vector3;
    }
  } else if (c == '$') {
    end = past(t, starts(t, p + 1, "\"") ? past(t, p + 2, '"') : p + 1, '$');
    item.opcode = tok_name;
  } else if (c == ':') {
    const std::string_view rest = t.substr(p + 1);
    if (rest.size() >= 2 && (rest[1] == '{' || rest[1] == '}')) {
      end = p + 3;
      for (const Token op : {tok_struct_open, tok_struct_close, tok_array_open, tok_array_close})
        if (token_word(op) == t.substr(p, 3)) item.opcode = op;
    } else if (starts(rest, 0, sigil_word(token_word(tok_end_of_line)))) {
      end = p + 2;
      item.opcode = tok_end_of_line;
    } else if (starts(rest, 0, sigil_word(raw_token_form))) {
      end = past(t, p, ')');
      const std::size_t digits = p + 3;
      item.opcode = static_cast<std::uint8_t>(digits < t.size() ? parse_number(t.substr(digits), 16) : 0);
    } else if (starts(rest, 0, sigil_word(offset_form))) {
      end = past(t, p, ')');
      item.part = Part::after;
    } else if (starts(rest, 0, sigil_word(position_form))) {
      end = past(t, p, ')');
      item.part = Part::mark;
    } else if (starts(rest, 0, sigil_word(break_to_form))) {
      end = past(t, p, ')');
      item.opcode = tok_long_jump;
    } else if (starts(rest, 0, sigil_word(token_word(tok_end_of_file)))) {
      // Nothing after ":end" is read: it all stays as it is.
      end = t.size();
      while (end > p && is_script_space(t[end - 1])) --end;
      item.opcode = tok_end_of_file;
    }
  } else if (c == '-' && starts(t, p, token_word(tok_arrow))) {
    end = p + 2;
    item.opcode = tok_arrow;
  } else if (is_word_start_char(c)) {
    for (const Token op : keyword_tokens) {
      if (starts(t, p, token_word(op))) {
        item.opcode = op;
        return p + token_word(op).size();
      }
    }
    if (starts(t, p, call_word)) {
      item.part = Part::before;
      return p + call_word.size();
    }
    if (starts(t, p, arguments_word)) {
      item.part = Part::after;
      return p + arguments_word.size();
    }
    if (starts(t, p, select_word)) {
      end = past(t, p, ')');
      const std::size_t open = p + select_word.size();
      const std::size_t digits = t.find_first_not_of(" \t\r\n(", open);
      item.opcode = static_cast<std::uint8_t>(digits < end ? parse_number(t.substr(digits), 16) : tok_select_2f);
      return end;
    }
    while (end < t.size() && is_word_char(t[end])) ++end;  // no keyword: the compile refused it already
  } else {
    for (const Token op : {tok_equals, tok_plus, tok_minus, tok_multiply, tok_divide, tok_less_than, tok_greater_than,
                           tok_open_paren, tok_close_paren, tok_semicolon, tok_dot}) {
      if (token_word(op)[0] == c) item.opcode = op;
    }
  }
  return end;
}

std::vector<Item> read_items(std::string_view t) {
  std::vector<Item> items;
  items.reserve(t.size() / 8);  // most items and the blanks after them take more
  std::size_t p = 0;
  while (p < t.size()) {
    const std::size_t gap = p;
    while (p < t.size() && is_script_space(t[p])) ++p;
    if (p == t.size()) break;
    Item item;
    item.gap = t.substr(gap, p - gap);
    const std::size_t breaks = std::count(item.gap.begin(), item.gap.end(), '\n');
    item.own_line = items.empty() || breaks > 0;
    item.blank_before = breaks > 1;
    const std::size_t end = read_item(t, p, item);
    item.text = t.substr(p, end - p);
    items.push_back(item);
    p = end;
  }
  return items;
}

// The decompiler's layout of every token item, worked out over the stream of
// their opcodes as it would over the compiled file.
std::vector<decompiler::QB_INSTR> token_layouts(const std::vector<Item>& items, bool thug1) {
  std::vector<std::uint8_t> opcodes;
  for (const Item& item : items)
    if (item.part == Part::token) opcodes.push_back(item.opcode);
  decompiler::DecompileState st;
  st.source_text = opcodes.data();
  st.source_size = static_cast<std::uint32_t>(opcodes.size());
  st.thug1_mode = thug1;
  std::vector<decompiler::QB_INSTR> layouts;
  layouts.reserve(opcodes.size());
  for (std::uint32_t i = 0; i < opcodes.size(); ++i) {
    decompiler::QB_INSTR in = decompiler::fixed_layout(opcodes[i], thug1);
    if (decompiler::has_context_layout(opcodes[i])) decompiler::add_context_layout(st, in, i + 1);
    st.previous_opcode = opcodes[i];
    layouts.push_back(in);
  }
  return layouts;
}

// Prints the items as the decompiler prints its records: a line break (and
// the indent) before or after a token as its layout says, the blanks of the
// decompiler's own text of a token around the text's spelling of it.
class Printer {
 public:
  explicit Printer(std::size_t size) { out_.reserve(size + size / 8); }

  void text(std::string_view s) {
    if (out_.empty()) {
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);  // a text starts with its first item
    }
    if (need_break_) line_break(level_);
    out_ += s;
    if (!s.empty()) content_ = true;
  }

  void line_break(std::int64_t tabs) {
    need_break_ = false;
    content_ = false;
    if (out_.empty()) return;
    out_ += '\n';
    if (tabs > 0) out_.append(static_cast<std::size_t>(tabs), '\t');
  }

  // An empty line ahead of the line being started (its indent stays).
  void empty_line() {
    if (out_.empty()) return;
    const std::size_t tabs = out_.size() - (out_.find_last_not_of('\t') + 1);
    out_.insert(out_.size() - tabs, "\n");
  }

  void token(const Item& item, const decompiler::QB_INSTR& in) {
    if (in.break_before) {
      const bool after_comment = need_break_;
      line_break(level_ + in.indent_before);
      if (after_comment && item.blank_before) empty_line();
    }
    const std::string_view fixed = token_info(item.opcode).text;
    const bool spaced = !fixed.empty() && item.opcode != tok_end_of_file;
    if (spaced) text(fixed.substr(0, fixed.find_first_not_of(' ')));
    text(item.text);
    if (spaced) text(fixed.substr(fixed.find_last_not_of(' ') + 1));
    if (is_select_token(item.opcode)) text(" ");
    level_ += in.indent_after;
    pending_ = in.break_after;
  }

  // A comment, "#addx" or include line on a line of its own.
  void own_line(const Item& item) {
    if (content_ || need_break_) line_break(level_);
    if (item.blank_before) empty_line();
    text(item.text);
    need_break_ = true;
  }

  // After the blanks it had in the text, in place of any that the line ends
  // with (so a second run adds none).
  void trailing_comment(const Item& item) {
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
    out_ += item.gap.empty() ? std::string_view(" ") : item.gap;
    out_ += item.text;
    need_break_ = true;
  }

  // Tokens whose layout breaks the line after them break it in front of what
  // follows, so that what goes with them ("arguments", a comment) comes first.
  void settle() {
    if (pending_) line_break(level_);
    pending_ = false;
  }

  std::string finish() {
    while (!out_.empty() && (out_.back() == '\t' || out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    if (!out_.empty()) out_ += '\n';
    return std::move(out_);
  }

 private:
  std::string out_;
  std::int64_t level_ = 0;
  bool content_ = false;     // the line being printed has more than its indent
  bool need_break_ = false;  // a comment or a line of its own ends the line
  bool pending_ = false;     // a token's line break after it is still to come
};

// The text's items laid out again (no compile check).
std::string lay_out_text(std::string_view text, bool thug1_mode) {
  const std::vector<Item> items = read_items(text);
  const std::vector<decompiler::QB_INSTR> layouts = token_layouts(items, thug1_mode);
  Printer printer(text.size());
  std::size_t next_layout = 0;
  for (const Item& item : items) {
    const bool trailing_comment = item.part == Part::comment && !item.own_line;
    if (item.part == Part::after) {
      // The decompiler's "call $Name$ arguments ": blanks round the word, none round a branch.
      const std::string_view blank = item.text == arguments_word ? " " : "";
      printer.text(blank);
      printer.text(item.text);
      printer.text(blank);
      continue;
    }
    if (trailing_comment) {
      printer.trailing_comment(item);
      continue;
    }
    printer.settle();
    switch (item.part) {
      case Part::token:
        printer.token(item, layouts[next_layout++]);
        break;
      case Part::before:
        printer.text(item.text);
        printer.text(" ");
        break;
      case Part::mark:
        printer.text(" ");
        printer.text(item.text);
        printer.text(" ");
        break;
      default:
        printer.own_line(item);
        break;
    }
  }
  return printer.finish();
}

}  // namespace

FormatOutput format_source(const FormatRequest& request) {
  FormatOutput result;
  Console quiet;  // the compiles' "Including:" lines are not the formatter's to show
  CompileRequest compile{request.text,         nullptr, request.name, request.path, request.thug1_mode,
                         request.read_include, nullptr};
  const CompileOutput original = compile_source(compile, quiet);
  if (original.status != 0) {
    result.status = original.status;
    result.message = original.message;
    return result;
  }
  // UTF-16 is formatted as the 8-bit text the compile read; a UTF-8
  // byte-order mark stays in front.
  Bytes bytes(request.text.begin(), request.text.end());
  read_utf16_text(bytes);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  const bool marked = text.starts_with(byte_order_mark);
  if (marked) text.remove_prefix(byte_order_mark.size());
  std::string formatted =
      (marked ? std::string(byte_order_mark) : std::string()) + lay_out_text(text, request.thug1_mode);
  if (formatted != request.text) {
    compile.text = formatted;
    const CompileOutput check = compile_source(compile, quiet);
    if (check.status != 0 || check.bytes != original.bytes) {
      result.status = 1;
      result.message = format_changes_bytes;
      return result;
    }
  }
  result.text = std::move(formatted);
  return result;
}

}  // namespace qb
