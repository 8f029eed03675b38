/*
 * Parses in two passes: the first finds where the digits end and whether a letter makes them hex,
 * the second adds them up in that radix.
 */
#include "common/number.hpp"

namespace qb {

std::int32_t parse_number(std::string_view text, int base) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) -> char { return k < text.size() ? text[k] : '\0'; };

  bool hex = base == 16;
  bool negative = false;
  while (at(i) == '-') {
    negative = !negative;
    ++i;
  }
  if (at(i) == '0' && at(i + 1) == 'x') {
    hex = true;
    i += 2;
  }
  const std::size_t first = i;
  while (is_hex_digit(at(i))) {
    // A letter anywhere changes the radix of the digits before it too: "12a" gives 0x12A, 298.
    if (at(i) > '9') hex = true;
    ++i;
  }
  const std::uint32_t radix = hex ? 16 : 10;
  std::uint32_t value = 0;
  for (std::size_t k = first; k < i; ++k) {
    char c = text[k];
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const std::uint32_t digit = c >= 'A' ? static_cast<std::uint32_t>(c - 55) : static_cast<std::uint32_t>(c - 48);
    value = value * radix + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

}  // namespace qb
