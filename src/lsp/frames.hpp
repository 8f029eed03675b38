// The base protocol's framing: each message is a header block ("Content-Length:
// N" and any other "Name: value" lines, each ended by CR LF, then an empty
// line) followed by N bytes of JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb::lsp {

// A frame body larger than this is read past, not kept: no editor sends a
// script this size, and holding it would only invite running out of memory.
inline constexpr std::size_t max_frame_body = std::size_t{64} << 20;
// A header block longer than this is not a header block.
inline constexpr std::size_t max_frame_header = 8192;
// Of a body too large to keep, this much of its start is kept: enough to tell
// which request or document it was about.
inline constexpr std::size_t max_frame_head = 4096;

struct Frame {
  enum class Kind { message, bad_header, too_large };
  Kind kind = Kind::message;
  std::string body;        // of a message; the start of a body too large
  std::size_t length = 0;  // the body's length as its header gave it
};

// Takes the input in whatever pieces it arrives and hands out whole frames.
// Every byte fed is either part of a frame handed out or dropped with a
// bad_header or too_large frame, so no input can stall the reader.
struct FrameReader {
  std::string pending;        // bytes not yet part of a finished frame
  std::size_t body_left = 0;  // of a frame being read
  std::size_t length = 0;     // of the frame being read, as its header gave it
  bool skipping = false;      // the frame being read is too large: drop its body
  bool in_body = false;
  std::string body;
};

void feed(FrameReader& reader, std::string_view bytes);
// The next whole frame, if there is one.
bool next_frame(FrameReader& reader, Frame& frame);

// Makes a body that is not UTF-8 readable as JSON: every byte that is not part
// of a well-formed UTF-8 sequence is taken as the Latin-1 character it is.
// Returns how many bytes were taken so (0: the body is as it was).
std::size_t read_leniently(std::string& body);

// A string value of a JSON body taken out of it (see take_long_strings): the
// `literal`-th string literal of the body (keys counted too, from 0), as the
// text it stands for.
struct LongString {
  std::size_t literal = 0;
  std::string text;
};

// String literals of a body at least this long are taken out before it is
// parsed: an opened script is one such string, and a JSON parser builds its
// text in a buffer that grows by doubling, beside the body and the result.
inline constexpr std::size_t long_string = std::size_t{1} << 16;

// Takes every well-formed string value of at least `shortest` bytes out of a
// JSON body (valid UTF-8), leaving "" in its place, and returns what each
// stood for. Keys, and literals a JSON parser would refuse, stay: the body
// parses as it did, each taken value then being "".
std::vector<LongString> take_long_strings(std::string& body, std::size_t shortest = long_string);

// The body with its header, ready to be written.
std::string frame_message(std::string_view body);

}  // namespace qb::lsp
