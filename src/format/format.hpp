// Formatting: a script text's own tokens laid out again with the decompiler's
// line breaks and indents. Every spelling, comment, "#addx" line and include
// stays as written; only the whitespace between them changes. A text is only
// ever given back formatted when the result compiles to the very bytes the
// text compiles to.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiler.hpp"

namespace qb {

struct FormatRequest {
  std::string_view text;
  std::string name;  // the text's name for includes and messages; may be empty
  std::string path;  // where the text lives, for includes beside it; may be empty
  bool thug1_mode = false;
  SourceReader read_include = read_source_file;
};

struct FormatOutput {
  // 0: `text` holds the formatted text. Otherwise the text is left alone and
  // `message` says why: the compile's own message (and status) for a text
  // that does not compile.
  int status = 0;
  std::string text;
  std::string message;
};

// The message of a text whose formatted form would compile differently.
inline constexpr std::string_view format_changes_bytes =
    "Formatting would change what the text compiles to; the text is left as it is.\n";

// Formats a text held in memory (the file of --format, or an editor's buffer
// with the editor's own reader for its includes); reads nothing but its
// includes, through `read_include`, and writes nothing. The result is the
// whole text, to replace the whole text.
FormatOutput format_source(const FormatRequest& request);

}  // namespace qb
