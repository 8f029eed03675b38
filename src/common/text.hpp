// Text files as Windows tools save them, and characters as messages show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace qb {

enum class TextEncoding : std::uint8_t {
  bytes,      // 8-bit text (ASCII, UTF-8, a code page): read as it stands
  converted,  // was UTF-16 with a byte-order mark, all of it ASCII: now the same text in 8 bits
  refused,    // UTF-16 that cannot be read as 8-bit text (see TextReading::line)
};

struct TextReading {
  TextEncoding encoding;
  long long line;  // refused: the line of the first character that stands in the way
};

// Looks at a whole loaded text. UTF-16 with its byte-order mark (FF FE or
// FE FF), as Notepad's "Unicode" and Windows PowerShell's redirection save it,
// is turned into the same text in 8 bits in place when every character is
// ASCII: nothing is lost for a script. A character outside ASCII (or a half
// character at the end) refuses it, with its line. UTF-16 without a mark is
// refused at line 1 when it shows as such: an even size, every second byte
// zero and every other byte not. Any other text is left as it is.
TextReading read_utf16_text(Bytes& text);
// Whether read_utf16_text would convert or refuse the text (rather than leave it as it is).
bool may_be_utf16(ByteView text);

// Whether loaded bytes read as text a script could be: after any byte-order
// mark, no NUL and no control character but tab, line feed, form feed and
// carriage return. UTF-16 with its mark is judged by its characters.
bool is_plain_text(ByteView bytes);

// The refusal of a file that is not plain text where a script text is meant,
// naming it by `path`: "Not a script text: 'PATH'" and a line break.
std::string not_script_text_line(std::string_view path);

// A character as a message quotes it: itself, or for a control character
// (below 0x20, and 0x7F) an escape ("\r", "\x01") so that a console shows the
// whole line. `text` is zero-terminated.
struct VisibleChar {
  char text[5];
};
VisibleChar visible_char(char c);

// A text with each control character written as visible_char writes it, so
// that a message quoting it stays one line.
std::string visible_text(std::string_view text);

// A text as characters, for a console that takes characters rather than bytes:
// UTF-8 when its bytes are valid UTF-8 (pure ASCII included), otherwise
// ISO-8859-1, byte for byte. Names come both ways: from the command line as
// UTF-8, from older archives and scripts in a Western code page.
std::u16string decode_console_text(std::string_view text);

// How many bytes at the end of `text` begin a UTF-8 character that is not
// complete yet (0 to 3): the rest may follow in the next write.
std::size_t incomplete_utf8_tail(std::string_view text);

// The arguments of a Windows command line as the C runtime splits it (the
// program's name by its own rule, then white space, double quotes and
// backslashes), with one change: inside quotes, an odd number of backslashes
// right before a quote that is followed by white space or the end is kept as
// typed and the quote ends the argument. So "my folder\" is the folder, not
// the folder and a double quote that swallows the next argument. An even
// number there is the escaped form programs write, halved as usual.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace qb
