// Rules about names that hold on every system, so that what one build makes
// the other can read (an archive made on Linux extracts on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);
// The length of the well-formed UTF-8 sequence at `at` (which is inside
// `text`), its code point put in `code` when that is not null; 0 when the
// bytes there are not one.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t* code);

// The one reading of a text or a name held as bytes: UTF-8 when its bytes are
// valid UTF-8 (plain ASCII is), otherwise ISO-8859-1, one character per byte.
// Returns it as UTF-8 (the bytes themselves in the first case).
std::string text_as_utf8(std::string_view bytes);
// Latin-1 bytes as UTF-8, whatever they would read as otherwise.
std::string latin1_as_utf8(std::string_view bytes);

// True for a piece of a path (between separators) that Windows would not take
// as the plain file or folder name it reads as: device names (CON, NUL, COM1
// ... with any extension), drive and stream colons, names ending in '.' or ' ',
// control and wildcard characters, bytes that are not UTF-8. "." and ".." are
// left to the caller.
bool is_windows_unsafe_piece(std::string_view piece);

}  // namespace qb
