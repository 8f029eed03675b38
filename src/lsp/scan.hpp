// A forgiving read of script text for the editor: where the names, values,
// jump marks, includes and functions stand, found the way the compiler reads
// them but going on past anything it would stop at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::lsp {

// Byte offsets into the text, `end` one past the last byte.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool holds(std::size_t offset) const { return offset >= begin && offset < end; }
};

// An "#addx" line.
struct NameDecl {
  std::string name;
  std::uint32_t checksum = 0;
  Span whole;   // from the "#" to the closing quote
  Span number;  // the checksum's text after "0x"
};

// "$Name$", or "$[12345678]$": a checksum given as its four bytes in file order.
struct NameRef {
  std::string name;  // the word, or the hex digits of the bracket form
  bool bracket = false;
  Span whole;  // from the first "$" to the second
  Span word;
};

// "%i(decimal,hex)" or "%i(,hex)".
struct IntValue {
  Span whole;
  std::int32_t value = 0;  // what the compiler takes
  bool has_decimal = false;
  Span decimal;  // the number before the comma
  Span hex;      // what follows the comma, up to ")" (blanks trimmed)
};

// "%f(...)".
struct FloatValue {
  Span whole;
  float value = 0;
};

// "%s(length,"text")" and "%sc(...)".
struct StringValue {
  Span whole;
  Span length;  // the text before the comma (blanks trimmed)
  std::size_t text_size = 0;
};

// ":POS(n)", ":BREAKTO(n)", ":OFFSET(n)".
struct JumpMark {
  enum class Kind { pos, breakto, offset };
  Kind kind = Kind::pos;
  std::int32_t id = 0;
  Span whole;
};

// '%include "name"'.
struct IncludeLine {
  std::string name;
  Span whole;
};

// "function $Name$ ... endfunction".
struct FunctionBlock {
  std::string name;
  Span whole;  // to the end of "endfunction" (or of the text, when it has none)
  Span name_span;
};

struct Scan {
  std::vector<NameDecl> decls;
  std::vector<NameRef> refs;
  std::vector<IntValue> ints;
  std::vector<FloatValue> floats;
  std::vector<StringValue> strings;
  std::vector<JumpMark> marks;
  std::vector<IncludeLine> includes;
  std::vector<FunctionBlock> functions;
  // Declarations and includes by their order in the text: an index into decls
  // (>= 0) or ~index into includes (< 0). Names from an include come where it stands.
  std::vector<long long> order;
};

Scan scan_script(std::string_view text);

// The bracket form's checksum: its hex digits are the bytes in file order.
std::uint32_t bracket_checksum(std::string_view digits);

bool is_word_char(char c);

}  // namespace qb::lsp
