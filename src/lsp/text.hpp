// Positions as the protocol counts them (lines from 0, columns in UTF-16 code
// units) over texts held as bytes, and file URIs as paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::lsp {

struct Position {
  long long line = 0;
  long long character = 0;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;
};

// How a text's bytes are characters. The editor holds characters and the
// protocol carries them as UTF-8; the server holds the bytes the file has on
// disk, so that lengths are counted in those bytes, as the compiler counts them.
enum class Encoding { utf8, latin1 };

// The one reading of a file's bytes: UTF-8 when they are valid UTF-8 (plain
// ASCII is), otherwise Latin-1, one character per byte.
Encoding encoding_of(std::string_view bytes);
// An encoding as editors name it ("utf-8", "utf8", "latin1", "iso-8859-1",
// "iso88591" and the like, in any case); nothing for any other name.
std::optional<Encoding> encoding_named(std::string_view name);
const char* encoding_name(Encoding encoding);
// How an editor that tries `read_as` in turn reads a file's bytes: the first
// that can (UTF-8 when the bytes are valid UTF-8, Latin-1 always); the one
// reading above when none can or the list is empty.
Encoding encoding_of(std::string_view bytes, const std::vector<Encoding>& read_as);
// A list of encodings as "utf-8,latin1"; nothing when a name is unknown.
std::optional<std::vector<Encoding>> encodings_named(std::string_view names);

// Bytes in `encoding` as the UTF-8 the protocol carries.
std::string to_protocol(std::string_view bytes, Encoding encoding);
// UTF-8 from the protocol as bytes in `encoding`. A character Latin-1 cannot
// hold becomes one '?' for each UTF-16 unit it takes, so that the editor's
// columns still count the server's bytes; `unheld` counts them.
std::string from_protocol(std::string text, Encoding encoding, std::size_t& unheld);

// Where every line of a text starts; lines end at LF (a CR before it belongs
// to the line end, as the compiler skips it like a blank). Columns count the
// UTF-16 units of the text read in `encoding`.
struct LineIndex {
  std::vector<std::size_t> starts;
  Encoding encoding = Encoding::utf8;
};

LineIndex index_lines(std::string_view text, Encoding encoding = Encoding::utf8);

// The UTF-16 code units of a piece of text.
long long utf16_length(std::string_view text, Encoding encoding = Encoding::utf8);

// The byte offset to and from a protocol position. A position past the end of
// its line is taken as the line's end, a line past the last as the text's end.
Position position_of(std::string_view text, const LineIndex& lines, std::size_t offset);
std::size_t offset_of(std::string_view text, const LineIndex& lines, Position position);
Range range_of(std::string_view text, const LineIndex& lines, std::size_t begin, std::size_t end);
// Whether `position` stands in the text (at most at its line's end, or at the
// start of the line after the last), as one the editor would send for it.
bool inside(std::string_view text, const LineIndex& lines, Position position);

// Replaces what stands between the two positions of `range` (bytes of `text`)
// with `bytes`, and keeps the line starts in step: an editor's edit, made
// without reading the whole text again. False when a position stood outside
// the text; it was taken as offset_of takes it.
bool replace_range(std::string& text, LineIndex& lines, const Range& range, std::string_view bytes);

// A line's text without its line end; `line` counts from 0.
std::string_view line_text(std::string_view text, const LineIndex& lines, long long line);

// The path a "file:" URI names ("" for any other scheme); percent escapes
// decoded, a Windows drive kept as "C:/...".
std::string uri_to_path(std::string_view uri);
// The "file:" URI of an absolute path.
std::string path_to_uri(std::string_view path);

// `path` with "." and ".." pieces resolved and '\' read as '/', for telling
// two spellings of one file apart from two files.
std::string normal_path(std::string_view path);
// The folder part of `path`, its last separator included ("" for none).
std::string folder_of(std::string_view path);
bool is_absolute_path(std::string_view path);

}  // namespace qb::lsp
