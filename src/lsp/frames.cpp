#include "lsp/frames.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "common/names.hpp"

namespace qb::lsp {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The Content-Length of a header block, or -1 when it has none that is a
// plain decimal number of at most 18 digits.
long long content_length(std::string_view header) {
  long long length = -1;
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !same_name(trim(line.substr(0, colon)), "Content-Length")) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    if (value.empty() || value.size() > 18) return -1;
    long long n = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    length = n;
  }
  return length;
}

}  // namespace

void feed(FrameReader& reader, std::string_view bytes) {
  reader.pending.append(bytes);
}

bool next_frame(FrameReader& reader, Frame& frame) {
  for (;;) {
    if (reader.in_body) {
      const std::size_t take = std::min(reader.body_left, reader.pending.size());
      const std::size_t keep =
          reader.skipping ? std::min(take, max_frame_head - std::min(max_frame_head, reader.body.size())) : take;
      reader.body.append(reader.pending, 0, keep);
      reader.pending.erase(0, take);
      reader.body_left -= take;
      if (reader.body_left > 0) return false;
      reader.in_body = false;
      frame.kind = reader.skipping ? Frame::Kind::too_large : Frame::Kind::message;
      frame.body = std::move(reader.body);
      frame.length = reader.length;
      reader.body.clear();
      return true;
    }
    // Header lines end with CR LF; a bare LF is taken too.
    std::size_t end = std::string::npos;
    std::size_t after = 0;
    for (std::size_t k = reader.pending.find('\n'); k != std::string::npos; k = reader.pending.find('\n', k + 1)) {
      if (k >= 1 && reader.pending[k - 1] == '\n') {
        end = k;
        after = k + 1;
        break;
      }
      if (k >= 2 && reader.pending[k - 1] == '\r' && reader.pending[k - 2] == '\n') {
        end = k;
        after = k + 1;
        break;
      }
      if (k > max_frame_header) break;
    }
    if (end == std::string::npos) {
      if (reader.pending.size() <= max_frame_header) return false;
      // No header ends within bounds: drop it all (a frame after it resyncs
      // once its header arrives whole).
      reader.pending.clear();
      frame.kind = Frame::Kind::bad_header;
      frame.body.clear();
      frame.length = 0;
      return true;
    }
    const long long length = content_length(std::string_view(reader.pending).substr(0, end));
    // A block with nothing but blank lines is the gap between frames.
    const bool blank = reader.pending.find_first_not_of("\r\n") >= end;
    reader.pending.erase(0, after);
    if (blank) continue;
    if (length < 0) {
      frame.kind = Frame::Kind::bad_header;
      frame.body.clear();
      frame.length = 0;
      return true;
    }
    reader.in_body = true;
    reader.skipping = static_cast<unsigned long long>(length) > max_frame_body;
    reader.body_left = static_cast<std::size_t>(length);
    reader.length = reader.body_left;
    reader.body.clear();
    if (!reader.skipping) reader.body.reserve(reader.body_left);
  }
}

std::size_t read_leniently(std::string& body) {
  std::size_t taken = 0;
  std::string out;
  for (std::size_t k = 0; k < body.size();) {
    const std::size_t length = utf8_sequence(body, k, nullptr);
    if (length > 0) {
      if (taken > 0) out.append(body, k, length);
      k += length;
      continue;
    }
    if (taken++ == 0) out.assign(body, 0, k);
    out += latin1_as_utf8(std::string_view(body).substr(k, 1));
    ++k;
  }
  if (taken > 0) body = std::move(out);
  return taken;
}

namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a "\u" escape at body[at], or -1.
long escaped_unit(std::string_view body, std::size_t at) {
  if (body.size() - at < 6 || body[at] != '\\' || body[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hex_value(body[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

void append_utf8(std::string* out, std::uint32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

constexpr std::size_t refused = std::string_view::npos;

// The bytes that stand for themselves in a string literal: printable ASCII
// but the quote and the backslash.
constexpr auto plain_in_literal = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Reads the string literal whose quote stands at body[at]: `end` is set past
// its closing quote and its text appended to `out` (when given); returns the
// size of that text, or `refused` for what a JSON parser would not take (a
// control character, an escape JSON has not, a lone surrogate, bytes that are
// not UTF-8, no closing quote).
std::size_t read_literal(std::string_view body, std::size_t at, std::size_t& end, std::string* out) {
  std::size_t size = 0;
  std::size_t k = at + 1;
  while (k < body.size()) {
    // A run of plain characters, at once.
    std::size_t run = k;
    while (run < body.size() && plain_in_literal[static_cast<unsigned char>(body[run])]) ++run;
    if (run > k) {
      if (out != nullptr) out->append(body, k, run - k);
      size += run - k;
      k = run;
      if (k == body.size()) break;
    }
    const auto c = static_cast<unsigned char>(body[k]);
    if (c == '"') {
      end = k + 1;
      return size;
    }
    if (c < 0x20) return refused;
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(body, k, nullptr);
      if (length == 0) return refused;
      if (out != nullptr) out->append(body, k, length);
      size += length;
      k += length;
      continue;
    }
    if (c != '\\') {
      if (out != nullptr) out->push_back(static_cast<char>(c));
      ++size;
      ++k;
      continue;
    }
    if (k + 1 >= body.size()) return refused;
    char plain = 0;
    switch (body[k + 1]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return refused;
    }
    if (plain != 0) {
      if (out != nullptr) out->push_back(plain);
      ++size;
      k += 2;
      continue;
    }
    const long unit = escaped_unit(body, k);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return refused;
    std::uint32_t code = static_cast<std::uint32_t>(unit);
    k += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = escaped_unit(body, k);
      if (low < 0xDC00 || low > 0xDFFF) return refused;
      code = 0x10000 + ((code - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
      k += 6;
    }
    const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (out != nullptr) append_utf8(out, code);
    size += length;
  }
  return refused;
}

}  // namespace

std::vector<LongString> take_long_strings(std::string& body, std::size_t shortest) {
  std::vector<LongString> taken;
  std::size_t literal = 0;  // literals seen
  std::size_t kept = 0;     // bytes of the body kept, moved down over what was taken
  std::size_t read = 0;     // bytes of the body looked at
  const auto keep = [&](std::size_t count) {
    if (kept != read) std::memmove(body.data() + kept, body.data() + read, count);
    kept += count;
    read += count;
  };
  for (std::size_t at = body.find('"'); at != std::string::npos; at = body.find('"', read)) {
    std::size_t end = 0;
    const std::size_t size = read_literal(body, at, end, nullptr);
    if (size == refused) break;  // the parser stops there: nothing after it matters
    std::size_t next = end;
    while (next < body.size() && is_json_space(body[next])) ++next;
    const bool key = next < body.size() && body[next] == ':';
    if (end - at - 2 >= shortest && !key) {
      LongString s{literal, {}};
      s.text.reserve(size);
      read_literal(body, at, end, &s.text);
      taken.push_back(std::move(s));
      keep(at + 1 - read);  // up to its opening quote
      read = end - 1;       // its closing quote
    }
    keep(end - read);
    ++literal;
  }
  keep(body.size() - read);
  body.resize(kept);
  return taken;
}

std::string frame_message(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace qb::lsp
