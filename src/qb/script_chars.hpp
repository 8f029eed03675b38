// The character classes of script text, as the compiler reads it (single
// bytes, case-sensitive; bytes from 0x80 up belong to none).
#pragma once

namespace qb {

// Whitespace: blank, tab, line feed, carriage return.
inline bool is_script_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What starts a word (a keyword, a name): letters, "_" and backslash.
inline bool is_word_start_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '\\';
}

inline bool is_word_char(char c) {
  return is_word_start_char(c) || (c >= '0' && c <= '9');
}

}  // namespace qb
