/*
 * Writes "#addx" lines with a note behind them, and turns a checksum typed in either byte order
 * into its value.
 */
#include "names/lines.hpp"

#include "common/number.hpp"
#include "qb/name_entry.hpp"

namespace qb {

void append_noted_addx_line(std::string& out, std::uint32_t checksum, std::string_view name, std::string_view origin) {
  append_addx_line(out, checksum, name);
  if (origin.empty()) return;
  // Takes off the line end that append_addx_line wrote, so that the note stands on the same line.
  out.pop_back();
  out += " #/ ";
  out += origin;
  out += '\n';
}

std::optional<std::uint32_t> parse_checksum_argument(std::string_view text, std::string& why) {
  // Setting bit 0x20 lets "0X" pass as well as "0x".
  if (text.size() == 10 && text[0] == '0' && (text[1] | 0x20) == 'x' && all_hex_digits(text.substr(2)))
    return hex_digits_value(text.substr(2));
  std::string_view bytes = text;
  if (bytes.size() == 12 && bytes.front() == '$' && bytes.back() == '$') bytes = bytes.substr(1, 10);
  if (bytes.size() == 10 && bytes.front() == '[' && bytes.back() == ']' && all_hex_digits(bytes.substr(1, 8))) {
    const std::uint32_t v = hex_digits_value(bytes.substr(1, 8));
    // Reverses the four bytes: [78563412] reads as 0x78563412 and returns 0x12345678.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  // Eight bare digits are refused, not guessed at, and the message shows both ways to write them.
  if (all_hex_digits(text) && text.size() == 8) {
    why = "bare hex digits could be either order: write 0x" + std::string(text) +
          " if it is the value (as -k prints it) or [" + std::string(text) +
          "] if it is the bytes in file order (as -d prints them)";
  } else {
    why =
        "write 0x and 8 hex digits (the value, as -k prints it) or [12345678] / $[12345678]$ (the bytes in file order, "
        "as -d prints them)";
  }
  return std::nullopt;
}

}  // namespace qb
