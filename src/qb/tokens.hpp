// The QB token format: every token byte, its operand layout and how it is
// written in script text.
// This is the one definition that the compiler, the decompiler and the table
// extraction share.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qb {

enum Token : std::uint8_t {
  tok_end_of_file = 0x00,
  tok_end_of_line = 0x01,
  tok_numbered_end_of_line = 0x02,
  tok_struct_open = 0x03,
  tok_struct_close = 0x04,
  tok_array_open = 0x05,
  tok_array_close = 0x06,
  tok_equals = 0x07,
  tok_arrow = 0x08,
  tok_semicolon = 0x09,
  tok_minus = 0x0A,
  tok_plus = 0x0B,
  tok_divide = 0x0C,
  tok_multiply = 0x0D,
  tok_open_paren = 0x0E,
  tok_close_paren = 0x0F,
  tok_less_than = 0x12,
  tok_greater_than = 0x14,
  tok_name = 0x16,
  tok_integer = 0x17,
  tok_float = 0x1A,
  tok_string = 0x1B,
  tok_local_string = 0x1C,
  tok_vector3 = 0x1E,
  tok_vector2 = 0x1F,
  tok_while = 0x20,
  tok_loop_to = 0x21,
  tok_continue = 0x22,
  tok_function = 0x23,
  tok_end_function = 0x24,
  tok_do_if = 0x25,
  tok_do_else = 0x26,
  tok_end_if = 0x28,
  tok_return = 0x29,
  tok_name_entry = 0x2B,
  tok_is_null = 0x2C,
  tok_global = 0x2D,
  tok_long_jump = 0x2E,
  tok_select_2f = 0x2F,
  tok_or = 0x32,
  tok_and = 0x33,
  tok_select_37 = 0x37,
  tok_not = 0x39,
  tok_switch = 0x3C,
  tok_end_switch = 0x3D,
  tok_case = 0x3E,
  tok_default = 0x3F,
  tok_select_40 = 0x40,
  tok_select_41 = 0x41,
  tok_dot = 0x42,
  tok_if = 0x47,
  tok_else = 0x48,
  tok_short_jump = 0x49,
};

// How the operands after an opcode byte are laid out.
enum class Layout : std::uint8_t {
  unassigned,  // no operand size is defined: a reader cannot step over it
  fixed,       // `fixed_size` bytes (possibly 0)
  string,      // 32-bit length L, then L bytes (characters and a NUL)
  name_entry,  // 32-bit checksum, then the name's characters and a NUL
  select,      // 32-bit count n, n byte pairs, n 32-bit jump offsets
  case_jump,   // default dialect: an embedded short-jump (0x49 + 16 bits); THUG1: none
};

struct TokenInfo {
  Layout layout;
  std::uint8_t fixed_size;
  // How the token is written in script text, for tokens written the same
  // whatever their operands: the decompiler prints it as it stands, the
  // compiler reads the word without the spaces around it (token_word).
  // Empty for the rest.
  std::string_view text;
};

namespace detail {

constexpr std::array<TokenInfo, 256> make_token_table() {
  std::array<TokenInfo, 256> t{};
  for (auto& e : t) e = {Layout::unassigned, 0, {}};
  const auto fixed = [&](std::uint8_t b, std::string_view text, std::uint8_t size = 0) {
    t[b] = {Layout::fixed, size, text};
  };
  fixed(tok_end_of_file, ":end");
  fixed(tok_end_of_line, ":i ");
  fixed(tok_numbered_end_of_line, "", 4);
  fixed(tok_struct_open, ":s{");
  fixed(tok_struct_close, ":s}");
  fixed(tok_array_open, ":a{");
  fixed(tok_array_close, ":a}");
  fixed(tok_equals, " = ");
  fixed(tok_arrow, "->");
  fixed(tok_semicolon, ";");
  fixed(tok_minus, " - ");
  fixed(tok_plus, " + ");
  fixed(tok_divide, " / ");
  fixed(tok_multiply, " * ");
  fixed(tok_open_paren, " (");
  fixed(tok_close_paren, ") ");
  fixed(tok_less_than, " < ");
  fixed(tok_greater_than, " > ");
  fixed(tok_name, "", 4);
  fixed(tok_integer, "", 4);
  fixed(tok_float, "", 4);
  t[tok_string] = {Layout::string, 0, {}};
  t[tok_local_string] = {Layout::string, 0, {}};
  fixed(tok_vector3, "", 12);
  fixed(tok_vector2, "", 8);
  fixed(tok_while, "while");
  fixed(tok_loop_to, "loop_to ");
  fixed(tok_continue, "continue");
  fixed(tok_function, "function ");
  fixed(tok_end_function, "endfunction");
  fixed(tok_do_if, "doIf ");
  fixed(tok_do_else, "doElse");
  fixed(tok_end_if, "endif");
  fixed(tok_return, "return");
  t[tok_name_entry] = {Layout::name_entry, 0, {}};
  fixed(tok_is_null, " isNull ");
  fixed(tok_global, "%GLOBAL%");
  fixed(tok_long_jump, "", 4);
  t[tok_select_2f] = {Layout::select, 0, {}};
  fixed(tok_or, " OR ");
  fixed(tok_and, " AND ");
  t[tok_select_37] = {Layout::select, 0, {}};
  fixed(tok_not, "NOT ");
  fixed(tok_switch, "switch ");
  fixed(tok_end_switch, "end_switch");
  // The default dialect's embedded short-jump (0x49 + 16 bits); see case_operand_size.
  t[tok_case] = {Layout::case_jump, 3, "case "};
  t[tok_default] = {Layout::case_jump, 3, "default "};
  t[tok_select_40] = {Layout::select, 0, {}};
  t[tok_select_41] = {Layout::select, 0, {}};
  fixed(tok_dot, ".");
  fixed(tok_if, "if ", 2);
  fixed(tok_else, "else ", 2);
  fixed(tok_short_jump, "endcase", 2);  // written only as a switch clause's end
  return t;
}

}  // namespace detail

inline constexpr std::array<TokenInfo, 256> token_table = detail::make_token_table();

constexpr const TokenInfo& token_info(std::uint8_t opcode) { return token_table[opcode]; }

constexpr bool is_select_token(std::uint8_t opcode) { return token_table[opcode].layout == Layout::select; }

// Size of the operands after case/default in each dialect: the table's
// embedded short-jump in the default one, none in THUG1.
constexpr std::uint8_t case_operand_size(bool thug1) { return thug1 ? 0 : token_table[tok_case].fixed_size; }

// The word a keyword or operator token is written as: its text without the
// spaces around it.
constexpr std::string_view token_word(std::uint8_t opcode) {
  std::string_view w = token_table[opcode].text;
  while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
  while (!w.empty() && w.back() == ' ') w.remove_suffix(1);
  return w;
}

// The word of a colon or percent text (":i ", ":end", "%GLOBAL%", "%i("): the
// text without its leading ':' or '%', its closing '%' or opening '(' and spaces.
constexpr std::string_view sigil_word(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && (text.back() == '(' || text.back() == '%')) text.remove_suffix(1);
  if (!text.empty() && (text.front() == ':' || text.front() == '%')) text.remove_prefix(1);
  return text;
}

// Texts formed with their operands: the decompiler writes the prefix, then the
// operands and a ')'; the compiler reads the word (sigil_word) and the rest.
inline constexpr std::string_view integer_form = "%i(";
inline constexpr std::string_view float_form = "%f(";
inline constexpr std::string_view string_form = "%s(";
inline constexpr std::string_view local_string_form = "%sc(";
inline constexpr std::string_view vector3_form = "%vec3(";
inline constexpr std::string_view vector2_form = "%vec2(";
inline constexpr std::string_view raw_token_form = ":u(";
// Jump marks: a 32-bit field's reference, the long jump's target and the place they lead to.
inline constexpr std::string_view offset_form = ":OFFSET(";
inline constexpr std::string_view break_to_form = ":BREAKTO(";
inline constexpr std::string_view position_form = ":POS(";
// The command that reads another text in place.
inline constexpr std::string_view include_word = "include";

static_assert(sigil_word(":i ") == "i" && sigil_word("%GLOBAL%") == "GLOBAL" && sigil_word("%sc(") == "sc");

// Words of the script text that stand for no token of their own: "call" and
// "arguments" around a call's name, "select" before a select token's operands.
inline constexpr std::string_view call_word = "call";
inline constexpr std::string_view arguments_word = "arguments";
inline constexpr std::string_view select_word = "select";

}  // namespace qb
