#include "lsp/frames.hpp"

#include <algorithm>
#include <cctype>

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

std::string frame_message(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

}  // namespace qb::lsp
