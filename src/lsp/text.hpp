// Positions as the protocol counts them (lines from 0, columns in UTF-16 code
// units) over texts held as bytes, and file URIs as paths.
#pragma once

#include <cstddef>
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

// Where every line of a text starts; lines end at LF (a CR before it belongs
// to the line end, as the compiler skips it like a blank).
struct LineIndex {
  std::vector<std::size_t> starts;
};

LineIndex index_lines(std::string_view text);

// The UTF-16 code units of a piece of UTF-8 text.
long long utf16_length(std::string_view text);

// The byte offset to and from a protocol position. A position past the end of
// its line is taken as the line's end, a line past the last as the text's end.
Position position_of(std::string_view text, const LineIndex& lines, std::size_t offset);
std::size_t offset_of(std::string_view text, const LineIndex& lines, Position position);
Range range_of(std::string_view text, const LineIndex& lines, std::size_t begin, std::size_t end);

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
