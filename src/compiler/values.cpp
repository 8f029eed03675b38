// Directives ("#/" comments, "#addx" name-table lines), percent commands
// (literal values, "%GLOBAL%", includes) and the name table.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/number.hpp"
#include "compiler/internal.hpp"
#include "qb/tokens.hpp"

namespace qb::compiler {

namespace {

// The words after '%' as the token table spells them, worked out once.
constexpr std::string_view global_word = sigil_word(token_word(tok_global));
constexpr std::string_view integer_word = sigil_word(integer_form);
constexpr std::string_view float_word = sigil_word(float_form);
constexpr std::string_view string_word = sigil_word(string_form);
constexpr std::string_view local_string_word = sigil_word(local_string_form);
constexpr std::string_view vector2_word = sigil_word(vector2_form);
constexpr std::string_view vector3_word = sigil_word(vector3_form);

void append_float(CompileState& st, float value) {
  append_u32(st.output_bytes, float_bits(value));
}

// Rounds a double to single precision (to nearest, ties to even); values past
// the single range become infinities instead of relying on an undefined cast.
float to_single(double value) {
  // Beyond FLT_MAX plus half a unit in the last place everything rounds to infinity.
  constexpr double overflow = 0x1.ffffffp127;
  if (value >= overflow) return HUGE_VALF;
  if (value <= -overflow) return -HUGE_VALF;
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// An integer's halves for the index: the decimal from `decimal` (no_index:
// none), the hex from `hex` to the ")" just read.
QB_NEVER_INLINE void index_integer(CompileState& st, std::size_t begin, std::size_t decimal, std::size_t decimal_end,
                                   std::size_t hex, std::int32_t value) {
  IntegerUse use;
  use.value = value;
  use.place = span_to_here(st, begin);
  use.has_decimal = decimal != no_index;
  if (use.has_decimal) use.decimal = span_trimmed(st, decimal, decimal_end);
  use.hex = span_trimmed(st, hex, std::max<std::size_t>(hex, use.place.end - 1));  // up to the ")"
  const std::string_view digits(reinterpret_cast<const char*>(st.source_text) + use.hex.begin,
                                use.hex.end - use.hex.begin);
  use.hex_value = static_cast<std::uint32_t>(parse_number(digits, 16));
  st.index->integers.push_back(use);
}

void read_integer(CompileState& st, std::size_t begin) {
  st.output_bytes.push_back(tok_integer);
  expect_char(st, '(');
  std::int32_t value;
  std::size_t decimal = no_index;
  std::size_t decimal_end = 0;
  std::size_t hex;
  if (char_at(st) == ',') {
    // The decompiler writes the value twice; this form gives only the hex one.
    expect_char(st, ',');
    hex = st.read_pos;
    value = read_hex_number(st);
  } else {
    decimal = st.read_pos;
    value = read_number(st);
    decimal_end = st.read_pos;
    expect_char(st, ',');
    hex = st.read_pos;
    while (char_at(st) != ')' && char_at(st) != '\0') ++st.read_pos;
  }
  expect_char(st, ')');
  append_u32(st.output_bytes, static_cast<std::uint32_t>(value));
  if (st.index != nullptr) index_integer(st, begin, decimal, decimal_end, hex, value);
}

void read_string_value(CompileState& st, Token token, std::size_t begin) {
  st.output_bytes.push_back(token);
  expect_char(st, '(');
  // The length before the comma is the decompiler's; the text decides.
  const std::size_t length = st.read_pos;
  while (char_at(st) != ',' && char_at(st) != '\0') ++st.read_pos;
  const TextSpan length_place = st.index != nullptr ? span_to_here(st, length) : TextSpan{};
  expect_char(st, ',');
  read_string(st);
  expect_char(st, ')');
  append_u32(st.output_bytes, static_cast<std::uint32_t>(st.string_buffer.size() + 1));
  st.output_bytes.insert(st.output_bytes.end(), st.string_buffer.begin(), st.string_buffer.end());
  st.output_bytes.push_back(0);
  if (st.index != nullptr)
    st.index->strings.push_back(StringUse{st.string_buffer.size(), span_to_here(st, begin), length_place});
}

// " (looked in 'A', 'B' and 'C')": where a reader looked for an include it
// did not find; nothing when it did not say.
std::string looked_in(const std::vector<std::string>& tried) {
  if (tried.empty()) return {};
  std::string text = " (looked in ";
  for (std::size_t k = 0; k < tried.size(); ++k) {
    if (k > 0) text += k + 1 == tried.size() ? " and " : ", ";
    text += '\'' + tried[k] + '\'';
  }
  return text + ')';
}

}  // namespace

void begin_include(CompileState& st, long long include_line, std::size_t begin) {
  const std::size_t name_begin = st.read_pos;
  read_string(st);
  const std::string name = st.string_buffer;
  st.con.print("Including: '%s'\n...", name.c_str());

  SourceFile source = st.read_include(name, st.texts[st.current_text].path);
  if (st.index != nullptr) {
    const bool found = source.status == SourceFile::Status::ok;
    st.index->includes.push_back(IncludeUse{name, found ? source.path : std::string(), span_to_here(st, begin)});
  }
  // A failure of the include itself stands on its line, for front ends that show where.
  const long long line_after = st.line_number;
  st.line_number = include_line;
  // The name in its quotes, should it fail (a text may end before the closing one).
  mark_fault(st, name_begin, std::min(name_begin + name.size() + 2, st.source_size));
  switch (source.status) {
    case SourceFile::Status::ok:
      break;
    case SourceFile::Status::cannot_open:
    case SourceFile::Status::not_a_file:
      fail(st.con, 1, "Couldn't open file '%s'%s!\n", name.c_str(), looked_in(source.tried).c_str());
    case SourceFile::Status::no_memory:
      fail_silently(2);
  }
  if (const auto problem = text_encoding_problem(name, source.text)) {
    st.text_refused = true;
    fail(st.con, 1, "%s", problem->c_str());
  }
  if (!source.identity.empty() && !st.open_files.insert(source.identity).second)
    fail(st.con, 1, "Recursive include of '%s' at line %lld\n", name.c_str(), include_line);
  st.line_number = line_after;
  mark_fault(st, no_index);
  OpenInclude include{};
  include.text = std::move(source.text);
  include.identity = std::move(source.identity);
  const std::size_t size = include.text.size();
  include.text.push_back(0);  // keeps the float conversion inside the buffer
  include.saved_text = st.source_text;
  include.saved_size = st.source_size;
  include.saved_pos = st.read_pos;
  include.saved_line = st.line_number;
  include.saved_text_index = st.current_text;
  st.open_includes.push_back(std::move(include));
  st.open_blocks.push_back(OpenBlock{BlockKind::include, 0, 0});
  st.texts.push_back(SourceTextInfo{name, std::move(source.path), st.current_text, include_line});
  st.current_text = st.texts.size() - 1;

  // Moving the vector's buffer around keeps its address: the text stays put.
  st.source_text = st.open_includes.back().text.data();
  st.source_size = size;
  st.read_pos = text_start(st.source_text, size);
  st.line_number = 1;
  if (st.index != nullptr) {
    st.index->includes.back().text = st.texts.size() - 1;
    index_text(st, st.index->includes.size() - 1);
  }
  skip_whitespace(st);  // blank lines before the first item count as lines
}

void end_include(CompileState& st) {
  OpenInclude& include = st.open_includes.back();
  // The index keeps the text, so that its places can be shown.
  if (st.index != nullptr) st.index->texts[st.current_text].text.assign(include.text.begin(), include.text.end() - 1);
  st.source_text = include.saved_text;
  st.source_size = include.saved_size;
  st.read_pos = include.saved_pos;
  st.line_number = include.saved_line;
  st.current_text = include.saved_text_index;
  if (!include.identity.empty()) st.open_files.erase(include.identity);
  st.open_includes.pop_back();
  st.open_blocks.pop_back();
  st.con.write("done.\n");
  skip_whitespace(st);
}

// The value of "-?digits.digits" when it is one integer below 2^53 over a
// power of ten up to 10^22: both exact in a double, so the one division rounds
// correctly, which is what strtod does. False for anything else (an exponent,
// a hexadecimal, more digits), which strtod reads. Most literals take this
// way; strtod is slow where long double is done in software (WebAssembly).
bool read_exact_decimal(const std::uint8_t* p, const std::uint8_t* end, double& out) {
  constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  int count = 0;     // digits read, leading zeros left out
  int decimals = 0;  // digits after the dot
  bool any = false;
  bool dot = false;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') {
      any = true;
      if (digits != 0 || *p != '0') ++count;
      if (count > 19) return false;
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      if (dot) ++decimals;
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (!any || (p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X'))) return false;
  if (digits > (std::uint64_t{1} << 53) || decimals > 22) return false;
  const double value = static_cast<double>(digits) / powers[decimals];
  out = negative ? -value : value;
  return true;
}

float read_float(CompileState& st) {
  // The value is the C library's (or the same value by the exact way); the
  // extent of the text is our own, stricter rule (a dot is required, no sign
  // but minus, no exponent).
  double value = 0.0;
  if (!at_end(st)) {
    const std::uint8_t* const text = st.source_text + st.read_pos;
    if (!read_exact_decimal(text, st.source_text + st.source_size, value)) {
      value = std::strtod(reinterpret_cast<const char*>(text), nullptr);
    }
  }
  if (char_at(st) == '-') ++st.read_pos;
  skip_decimal_digits(st);
  if (char_at(st) != '.') fail(st.con, 1, "Float needs a dot... add it you fool - line %lld\n", st.line_number);
  ++st.read_pos;
  skip_decimal_digits(st);
  skip_whitespace(st);
  return to_single(value);
}

void add_name(CompileState& st, std::uint32_t checksum, std::string text) {
  st.first_name.try_emplace(text, st.name_table.size());
  st.name_table.push_back(QB_NAME{checksum, std::move(text)});
}

std::uint32_t lookup_name(CompileState& st, const std::string& name, long long line) {
  const auto found = st.first_name.find(name);
  if (found == st.first_name.end()) {
    st.line_number = line;  // where the compile stopped, for front ends that show it
    fail(st.con, 6, "Name '%s' is unknown - line %lld\n", name.c_str(), line);
  }
  return st.name_table[found->second].checksum;
}

// The "#/" comment that ends the line after byte `k`, for the index only: the
// compile itself reads it as it comes.
static std::string note_after(const CompileState& st, std::size_t k) {
  const auto blank = [&](std::size_t at) { return st.source_text[at] == ' ' || st.source_text[at] == '\t'; };
  while (k < st.source_size && blank(k)) ++k;
  if (k + 1 >= st.source_size || st.source_text[k] != '#' || st.source_text[k + 1] != '/') return {};
  k += 2;
  while (k < st.source_size && blank(k)) ++k;
  std::size_t end = k;
  while (end < st.source_size && st.source_text[end] != '\n' && st.source_text[end] != '\r' && st.source_text[end] != 0)
    ++end;
  while (end > k && blank(end - 1)) --end;
  return std::string(reinterpret_cast<const char*>(st.source_text) + k, end - k);
}

void read_directive(CompileState& st) {
  const std::size_t begin = st.read_pos - 1;  // the "#"
  if (char_at(st) == '/') {
    if (st.index != nullptr) index_comment(st, begin);
    while (!at_end(st)) {
      const std::uint8_t c = st.source_text[st.read_pos];
      if (c == 0) break;
      ++st.read_pos;
      if (c == '\n') break;
    }
    ++st.line_number;
    skip_whitespace(st);
    return;
  }
  read_word(st);
  if (st.word_buffer != "addx") {
    mark_fault(st, begin, no_index, CompileError::Fault::other, false);
    fail(st.con, 1, "Error at line %lld\n", st.line_number);
  }
  st.read_pos += 2;  // the "0x" prefix, taken on trust as the table writer puts it there
  const std::uint32_t checksum = static_cast<std::uint32_t>(parse_number(rest(st), 16));
  skip_hex_digits(st);
  skip_whitespace(st);
  read_string(st);
  add_name(st, checksum, st.string_buffer);
  if (st.index != nullptr) {
    st.index->declarations.push_back(Declaration{st.string_buffer, checksum, span_to_here(st, begin), {}});
    Declaration& d = st.index->declarations.back();
    d.note = note_after(st, d.place.end);
  }
}

void skip_comments(CompileState& st) {
  while (char_at(st) == '#' && char_at(st, 1) == '/') {
    ++st.read_pos;
    read_directive(st);
  }
}

void read_percent_command(CompileState& st) {
  const std::size_t begin = st.read_pos - 1;  // the "%"
  const long long command_line = st.line_number;
  read_word(st);
  const std::string& word = st.word_buffer;
  if (word == include_word) {
    begin_include(st, command_line, begin);
  } else if (word == global_word) {
    st.output_bytes.push_back(tok_global);
    expect_char(st, '%');
  } else if (word == integer_word) {
    read_integer(st, begin);
  } else if (word == float_word) {
    st.output_bytes.push_back(tok_float);
    expect_char(st, '(');
    const float value = read_float(st);
    expect_char(st, ')');
    append_float(st, value);
    if (st.index != nullptr) st.index->floats.push_back(FloatUse{value, span_to_here(st, begin)});
  } else if (word == string_word) {
    read_string_value(st, tok_string, begin);
  } else if (word == local_string_word) {
    read_string_value(st, tok_local_string, begin);
  } else if (word == vector2_word || word == vector3_word) {
    const int count = word == vector2_word ? 2 : 3;
    st.output_bytes.push_back(count == 2 ? tok_vector2 : tok_vector3);
    expect_char(st, '(');
    VectorUse v;
    for (int i = 0; i < count; ++i) {
      if (i > 0) expect_char(st, ',');
      v.values[i] = read_float(st);
      append_float(st, v.values[i]);
    }
    expect_char(st, ')');
    if (st.index != nullptr) {
      v.count = static_cast<std::uint8_t>(count);
      v.place = span_to_here(st, begin);
      st.index->vectors.push_back(v);
    }
  } else {
    mark_fault(st, begin, no_index, CompileError::Fault::other, false);
    fail(st.con, 1, "Unknown Percent command '%s' at line %lld\n", word.c_str(), st.line_number);
  }
}

}  // namespace qb::compiler
