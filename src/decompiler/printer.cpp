// The printing pass: turns the records of the reading pass into script text,
// one chunk at a time, in the console's buffer.
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/number.hpp"
#include "common/platform.hpp"
#include "decompiler/state.hpp"
#include "qb/tokens.hpp"

namespace qb::decompiler {

namespace {

// Numbers are formed in the console's buffer itself: formed elsewhere byte
// by byte and then copied, they would be read back in wider pieces than they
// were written, which stalls.
void put_decimal(Console& con, std::int64_t v) {
  char* const out = con.room(20);
  con.commit(std::to_chars(out, out + 20, v).ptr);
}

// Lowercase hexadecimal, zero-padded to `width` digits (0: no padding).
void put_hex(Console& con, std::uint32_t v, int width) {
  int n = 1;
  while (n < 8 && (v >> (4 * n)) != 0) ++n;
  if (n < width) n = width;
  char* const out = con.room(8);
  for (int i = n - 1; i >= 0; --i, v >>= 4) out[i] = "0123456789abcdef"[v & 0xF];
  con.commit(out + n);
}

// A whole float of 2^63 or more, `mantissa` * 2^`shift` (at most 128 bits), as
// "%f" prints it. Worked out in 32-bit pieces, exactly: the standard library's
// floating to_chars is not in every library the tool is built with.
void put_large_whole(Console& con, bool negative, std::uint32_t mantissa, int shift) {
  std::uint32_t limbs[5] = {};  // little end first
  const int word = shift / 32;
  const int bit = shift % 32;
  const std::uint64_t placed = static_cast<std::uint64_t>(mantissa) << bit;
  limbs[word] = static_cast<std::uint32_t>(placed);
  limbs[word + 1] = static_cast<std::uint32_t>(placed >> 32);
  // Nine decimal digits at a time, the lowest group first.
  std::uint32_t groups[5];
  int count = 0;
  for (int top = word + 1; top >= 0;) {
    std::uint64_t rest = 0;
    for (int i = top; i >= 0; --i) {
      const std::uint64_t cur = (rest << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(cur / 1000000000);
      rest = cur % 1000000000;
    }
    groups[count++] = static_cast<std::uint32_t>(rest);
    while (top >= 0 && limbs[top] == 0) --top;
  }
  char* p = con.room(54);  // sign, 45 digits, point, 6 decimals
  if (negative) *p++ = '-';
  p = std::to_chars(p, p + 9, groups[count - 1]).ptr;
  for (int g = count - 2; g >= 0; --g) {
    std::uint32_t v = groups[g];
    for (int i = 8; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    p += 9;
  }
  std::memcpy(p, ".000000", 7);
  con.commit(p + 7);
}

// A float as "%f" prints it: six decimals, the exact value rounded half to
// even, a minus sign whenever the sign bit is set. Values below 2^63 are
// formed in integer arithmetic; larger ones, infinities and NaNs go the slow way.
void put_fixed(Console& con, std::uint32_t bits) {
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  std::uint64_t mantissa = bits & 0x7FFFFF;
  int shift;  // the value is mantissa * 2^shift
  if (exponent == 0) {
    shift = -149;
  } else {
    mantissa |= 0x800000;
    shift = static_cast<int>(exponent) - 150;
  }
  if (exponent == 0xFF) {
    con.print("%f", static_cast<double>(bits_float(bits)));
    return;
  }
  if (shift > 39) {
    put_large_whole(con, (bits >> 31) != 0, static_cast<std::uint32_t>(mantissa), shift);
    return;
  }
  std::uint64_t whole;
  std::uint32_t millionths = 0;
  if (shift >= 0) {
    whole = mantissa << shift;
  } else {
    // The value in millionths: mantissa * 10^6 < 2^44, so a shift of 64 or
    // more leaves less than a half.
    std::uint64_t scaled = 0;
    if (shift > -64) {
      const int s = -shift;
      const std::uint64_t product = mantissa * 1000000;
      const std::uint64_t rest = product & ((std::uint64_t{1} << s) - 1);
      const std::uint64_t half = std::uint64_t{1} << (s - 1);
      scaled = product >> s;
      if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }
    whole = scaled / 1000000;
    millionths = static_cast<std::uint32_t>(scaled % 1000000);
  }
  char* p = con.room(28);  // sign, 19 digits, point, 6 decimals
  if ((bits >> 31) != 0) *p++ = '-';
  p = std::to_chars(p, p + 19, whole).ptr;
  *p = '.';
  for (int i = 6; i >= 1; --i, millionths /= 10) p[i] = static_cast<char>('0' + millionths % 10);
  con.commit(p + 7);
}

// A list of floats from consecutive operands: "(a,b,c)".
void put_floats(Console& con, std::string_view head, const std::uint8_t* p, int count) {
  con.write(head);
  for (int i = 0; i < count; ++i) {
    if (i > 0) con.put(',');
    put_fixed(con, load_u32(p + 4 * i));
  }
  con.put(')');
}

// "[digits]" of a checksum without a name: the bytes reversed, so that the
// digits show the operand bytes in file order. One piece of output: this is
// most of what a file without names prints.
inline void put_bracket_digits(Console& con, std::uint32_t checksum) {
  std::uint32_t v = byte_swap32(checksum);
  char* const out = con.room(10);
  out[0] = '[';
  for (int i = 8; i >= 1; --i, v >>= 4) out[i] = "0123456789abcdef"[v & 0xF];
  out[9] = ']';
  con.commit(out + 10);
}

// A checksum without a name entry: its dictionary name, or the bracket form
// (with the candidates noted when several names share it).
QB_NEVER_INLINE void put_unnamed(const DecompileState& st, PrintState& ps, std::uint32_t checksum, Console& con) {
  const DictionaryEntry* e = st.dictionary != nullptr ? st.dictionary->find(checksum) : nullptr;
  if (e != nullptr && e->others.empty()) {
    con.put('"');
    con.write(e->name);
    con.put('"');
    ps.pooled_names += e->source == NameSource::pooled;
    return;
  }
  put_bracket_digits(con, checksum);
  if (e == nullptr) return;
  std::string digits;
  append_hex8(digits, byte_swap32(checksum));
  ps.note += ps.note.empty() ? " #/ $[" : "; $[";
  ps.note += digits;
  ps.note += "]$ could be \"" + e->name;
  for (std::size_t i = 0; i < e->others.size(); ++i)
    ps.note += (i + 1 == e->others.size() ? "\" or \"" : "\", \"") + e->others[i];
  ps.note += '"';
}

// A name between dollar signs: "$text$", or for a checksum without a name
// entry "$"text"$" from a dictionary or "$[digits]$".
void put_name(const DecompileState& st, PrintState& ps, std::uint32_t checksum, Console& con) {
  const NameTexts::Slot* slot = st.name_texts.find(checksum);
  if (slot != nullptr && slot->size != 0) {
    char* out = con.room(sizeof slot->text);
    std::memcpy(out, slot->text, sizeof slot->text);
    con.commit(out + slot->size);
    return;
  }
  con.put('$');
  if (slot != nullptr) {
    con.write(st.name_table[slot->index].text);
  } else if (st.dictionary == nullptr) {
    put_bracket_digits(con, checksum);
  } else {
    put_unnamed(st, ps, checksum, con);
  }
  con.put('$');
}

void put_string(const std::uint8_t* operands, std::string_view head, Console& con) {
  const std::uint32_t length = load_u32(operands);
  const auto* text = reinterpret_cast<const char*>(operands + 4);
  con.write(head);
  put_decimal(con, static_cast<std::int32_t>(length - 1));
  con.write(",\"");
  con.write(std::string_view(text, std::strlen(text)));  // the reader saw its NUL inside the file
  con.write("\")");
}

void put_select(const DecompileState& st, PrintState& ps, const QB_INSTR& in, Console& con) {
  const std::uint8_t* p = st.source_text + in.offset + 1;
  const auto count = static_cast<std::int32_t>(load_u32(p));
  const std::uint32_t branches = count > 0 ? static_cast<std::uint32_t>(count) : 0;
  con.write(select_word);
  con.put('(');
  put_hex(con, in.opcode, 2);
  con.put(',');
  put_decimal(con, count);
  con.put(',');
  for (std::uint32_t i = 0; i < 2 * branches; ++i) {
    con.put(' ');
    put_hex(con, p[4 + i], 2);
  }
  con.write(") ");
  for (std::uint32_t i = 0; i < branches; ++i) {
    con.write(offset_form);
    put_decimal(con, st.marks.jump_number(ps.next_jump++));
    con.put(')');
  }
}

void put_numbered(std::string_view word, std::int32_t number, const char* tail, Console& con) {
  con.write(word);
  con.put('[');
  put_decimal(con, number);
  con.put(']');
  con.write(tail);
}

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The text of every token that prints the same whatever its operands, by
// opcode (the token table's); empty for the rest. With -debug the if-block
// keywords carry a number and are formed while printing.
constexpr std::string_view fixed_text(std::uint8_t opcode, bool debug) {
  const bool numbered = opcode == tok_if || opcode == tok_else || opcode == tok_end_if || opcode == tok_return;
  return debug && numbered ? std::string_view() : token_info(opcode).text;
}

// A text of up to 16 bytes that is copied whole: the console is asked for
// room for all 16 and moves on by `size`.
struct ShortText {
  char text[16];
  std::uint8_t size;
};

constexpr std::array<ShortText, 256> fixed_texts(bool debug) {
  std::array<ShortText, 256> t{};
  for (int op = 0; op < 256; ++op) {
    const std::string_view text = fixed_text(static_cast<std::uint8_t>(op), debug);
    if (text.size() > sizeof t[op].text) throw "a fixed token text is longer than a ShortText holds";
    for (std::size_t i = 0; i < text.size(); ++i) t[op].text[i] = text[i];
    t[op].size = static_cast<std::uint8_t>(text.size());
  }
  return t;
}

constexpr std::array<ShortText, 256> plain_texts = fixed_texts(false);
constexpr std::array<ShortText, 256> debug_texts = fixed_texts(true);

void put_token_text(const DecompileState& st, PrintState& ps, const QB_INSTR& in, Console& con) {
  const ShortText& fixed = (st.debug_mode ? debug_texts : plain_texts)[in.opcode];
  if (fixed.size != 0) {
    char* out = con.room(sizeof fixed.text);
    std::memcpy(out, fixed.text, sizeof fixed.text);
    con.commit(out + fixed.size);
    return;
  }
  const std::uint8_t* p = st.source_text + in.offset + 1;  // the operands
  switch (in.opcode) {
    case tok_numbered_end_of_line:
      con.write(raw_token_form);
      con.write("02:");
      put_hex(con, load_u32(p), 8);
      con.put(')');
      break;
    case tok_name:
      put_name(st, ps, load_u32(p), con);
      break;
    case tok_integer:
      con.write(integer_form);
      put_decimal(con, load_u32(p));
      con.put(',');
      put_hex(con, load_u32(p), 8);
      con.put(')');
      break;
    case tok_float:
      put_floats(con, float_form, p, 1);
      break;
    case tok_string:
      put_string(p, string_form, con);
      break;
    case tok_local_string:
      put_string(p, local_string_form, con);
      break;
    case tok_vector3:
      put_floats(con, vector3_form, p, 3);
      break;
    case tok_vector2:
      put_floats(con, vector2_form, p, 2);
      break;
    // The if-block keywords land here only with -debug.
    case tok_end_if:
      put_numbered(token_word(tok_end_if), ps.if_counter, " ", con);
      ps.if_counter = wrapping_add(ps.if_counter, -1);
      break;
    case tok_return:
      put_numbered(token_word(tok_return), ps.if_counter, "", con);
      break;
    case tok_long_jump:
      con.write(break_to_form);
      put_decimal(con, st.marks.jump_number(ps.next_jump++));
      con.put(')');
      break;
    case tok_if:
      ps.if_counter = wrapping_add(ps.if_counter, 1);
      put_numbered(token_word(tok_if), ps.if_counter, " ", con);
      break;
    case tok_else:
      put_numbered(token_word(tok_else), ps.if_counter, " ", con);
      break;
    default:
      if (is_select_token(in.opcode)) put_select(st, ps, in, con);
      break;  // name entries leave no record
  }
}

// A negative count prints no tabs; the level itself keeps counting.
void put_tabs(Console& con, std::int64_t count) {
  static constexpr std::string_view tabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  while (count > 0) {
    const auto n = count < static_cast<std::int64_t>(tabs.size()) ? static_cast<std::size_t>(count) : tabs.size();
    con.write(tabs.substr(0, n));
    count -= static_cast<std::int64_t>(n);
  }
}

// A line break and `count` tabs. Lines are rarely deeper than the tabs of one
// fixed-size copy; the tabs of a deeper one may be kept apart (Console).
void put_line_break(Console& con, std::int64_t count) {
  static constexpr char text[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  constexpr std::int64_t most = sizeof text - 2;
  if (count > most) {
    con.put('\n');
    if (!con.noted_tabs(static_cast<std::size_t>(count))) put_tabs(con, count);
    return;
  }
  char* out = con.room(sizeof text - 1);
  std::memcpy(out, text, sizeof text - 1);
  con.commit(out + 1 + (count > 0 ? count : 0));
}

void print_record_text(const DecompileState& st, PrintState& ps, const QB_INSTR& in, Console& con) {
  switch (in.kind) {
    case RecordKind::token:
      put_token_text(st, ps, in, con);
      break;
    case RecordKind::call_name:
      con.write(call_word);
      con.put(' ');
      put_name(st, ps, load_u32(st.source_text + in.offset + 1), con);
      con.put(' ');
      con.write(arguments_word);
      con.put(' ');
      break;
    case RecordKind::position_mark:
      con.put(' ');
      con.write(position_form);
      put_decimal(con, st.marks.number_of(in.offset));
      con.write(") ");
      break;
    case RecordKind::unknown:
    case RecordKind::truncated:
      put_stop_text(in, con);
      break;
  }
}

}  // namespace

void put_stop_text(const QB_INSTR& in, Console& con) {
  con.write(in.kind == RecordKind::unknown ? "Unknown instruction at " : "Truncated instruction at ");
  put_hex(con, in.offset, 8);
  con.put(':');
  put_hex(con, in.opcode, 0);
}

void put_note(PrintState& ps, Console& con) {
  con.write(ps.note);
  ps.note.clear();
}

void print_instructions(const DecompileState& st, PrintState& ps, Console& con) {
  for (const QB_INSTR& in : st.instructions) {
    if (in.break_before) {
      if (!ps.note.empty()) put_note(ps, con);
      put_line_break(con, ps.level + in.indent_before);
    }
    print_record_text(st, ps, in, con);
    ps.level += in.indent_after;
    if (in.break_after) {
      if (!ps.note.empty()) put_note(ps, con);
      put_line_break(con, ps.level);
    }
  }
}

}  // namespace qb::decompiler
