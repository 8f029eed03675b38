#include "lsp/text.hpp"

#include <algorithm>

#include "common/names.hpp"

namespace qb::lsp {

namespace {

// UTF-16 code units of the character that starts with byte `lead`. In UTF-8
// a continuation byte counts nothing, a four-byte sequence a surrogate pair;
// in Latin-1 every byte is a character of one unit.
int utf16_units(unsigned char lead, Encoding encoding) {
  if (encoding == Encoding::latin1) return 1;
  if ((lead & 0xC0) == 0x80) return 0;
  return lead >= 0xF0 ? 2 : 1;
}

// `name` in lower case without '-' and '_': "UTF-8" and "utf8" are one name.
std::string plain_name(std::string_view name) {
  std::string out;
  for (const char c : name)
    if (c != '-' && c != '_') out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return out;
}

std::size_t line_end(std::string_view text, const LineIndex& lines, std::size_t line) {
  std::size_t end = line + 1 < lines.starts.size() ? lines.starts[line + 1] - 1 : text.size();
  if (end > lines.starts[line] && text[end - 1] == '\r' && end < text.size()) --end;
  return end;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Encoding encoding_of(std::string_view bytes) {
  return is_utf8(bytes) ? Encoding::utf8 : Encoding::latin1;
}

std::optional<Encoding> encoding_named(std::string_view name) {
  const std::string plain = plain_name(name);
  if (plain == "utf8") return Encoding::utf8;
  for (const char* latin1 : {"latin1", "iso88591", "l1", "iso885911987"})
    if (plain == latin1) return Encoding::latin1;
  return std::nullopt;
}

Encoding encoding_of(std::string_view bytes, const std::vector<Encoding>& read_as) {
  for (const Encoding encoding : read_as)
    if (encoding == Encoding::latin1 || is_utf8(bytes)) return encoding;
  return encoding_of(bytes);
}

std::optional<std::vector<Encoding>> encodings_named(std::string_view names) {
  std::vector<Encoding> list;
  if (names.empty()) return list;
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string_view::npos) comma = names.size();
    std::string_view name = names.substr(start, comma - start);
    start = comma + 1;
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const std::optional<Encoding> encoding = encoding_named(name);
    if (!encoding) return std::nullopt;
    list.push_back(*encoding);
  }
  return list;
}

const char* encoding_name(Encoding encoding) {
  return encoding == Encoding::latin1 ? "Latin-1" : "UTF-8";
}

std::string to_protocol(std::string_view bytes, Encoding encoding) {
  return encoding == Encoding::utf8 ? std::string(bytes) : latin1_as_utf8(bytes);
}

std::string from_protocol(std::string text, Encoding encoding, std::size_t& unheld) {
  if (encoding == Encoding::utf8) return text;
  // Made where it stands: no character takes more bytes in Latin-1 than in UTF-8.
  std::size_t out = 0;
  for (std::size_t k = 0; k < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = utf8_sequence(text, k, &code);
    if (length == 0) {  // not UTF-8 after all: the byte is taken as it is
      length = 1;
      code = static_cast<unsigned char>(text[k]);
    }
    k += length;
    if (code <= 0xFF) {
      text[out++] = static_cast<char>(code);
    } else {
      text[out++] = '?';
      if (code > 0xFFFF) text[out++] = '?';
      ++unheld;
    }
  }
  text.resize(out);
  return text;
}

long long utf16_length(std::string_view text, Encoding encoding) {
  if (encoding == Encoding::latin1) return static_cast<long long>(text.size());
  long long units = 0;
  for (const char c : text) units += utf16_units(static_cast<unsigned char>(c), encoding);
  return units;
}

LineIndex index_lines(std::string_view text, Encoding encoding) {
  LineIndex lines;
  lines.encoding = encoding;
  lines.starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  lines.starts.push_back(0);
  for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1))
    lines.starts.push_back(k + 1);
  return lines;
}

Position position_of(std::string_view text, const LineIndex& lines, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto after = std::upper_bound(lines.starts.begin(), lines.starts.end(), offset);
  const std::size_t line = static_cast<std::size_t>(after - lines.starts.begin()) - 1;
  long long column = 0;
  for (std::size_t k = lines.starts[line]; k < offset; ++k)
    column += utf16_units(static_cast<unsigned char>(text[k]), lines.encoding);
  return Position{static_cast<long long>(line), column};
}

std::size_t offset_of(std::string_view text, const LineIndex& lines, Position position) {
  if (position.line < 0) return 0;
  if (static_cast<std::size_t>(position.line) >= lines.starts.size()) return text.size();
  const std::size_t line = static_cast<std::size_t>(position.line);
  const std::size_t end = line_end(text, lines, line);
  std::size_t k = lines.starts[line];
  long long column = 0;
  while (k < end) {
    const int units = utf16_units(static_cast<unsigned char>(text[k]), lines.encoding);
    if (units > 0 && column + units > position.character) break;
    column += units;
    ++k;
  }
  return k;
}

Range range_of(std::string_view text, const LineIndex& lines, std::size_t begin, std::size_t end) {
  return Range{position_of(text, lines, begin), position_of(text, lines, end)};
}

bool inside(std::string_view text, const LineIndex& lines, Position position) {
  // The start of the line after the last is the text's end, as clients send it
  // for a change up to the end of a text with no line end after its last line.
  if (position == Position{static_cast<long long>(lines.starts.size()), 0}) return true;
  return position.line >= 0 && position.character >= 0 &&
         position_of(text, lines, offset_of(text, lines, position)) == position;
}

namespace {

// The line starts of a text whose bytes [begin, end) were replaced by `text`.
void replace_lines(LineIndex& lines, std::size_t begin, std::size_t end, std::string_view text) {
  auto& starts = lines.starts;
  // Starts inside the replaced bytes (after a line end in them) go; those after move.
  const auto first = std::upper_bound(starts.begin(), starts.end(), begin);
  const auto last = std::upper_bound(first, starts.end(), end);
  const std::size_t shift = text.size() - (end - begin);  // modulo 2^n: adding it subtracts when shorter
  for (auto it = last; it != starts.end(); ++it) *it += shift;
  std::vector<std::size_t> added;
  for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1))
    added.push_back(begin + k + 1);
  const auto at = starts.erase(first, last);
  starts.insert(at, added.begin(), added.end());
}

}  // namespace

bool replace_range(std::string& text, LineIndex& lines, const Range& range, std::string_view bytes) {
  const bool within = inside(text, lines, range.start) && inside(text, lines, range.end);
  const std::size_t begin = offset_of(text, lines, range.start);
  const std::size_t end = std::max(begin, offset_of(text, lines, range.end));
  // A text that runs out of room is made again with a little room to grow,
  // not the double a string takes (a large script is held once). A fresh
  // string, as reserve() on the full one may round up to the double.
  const std::size_t size = text.size() - (end - begin) + bytes.size();
  if (size > text.capacity()) {
    std::string grown;
    grown.reserve(size + size / 64 + 4096);
    grown.append(text, 0, begin).append(bytes).append(text, end, std::string::npos);
    text = std::move(grown);
  } else {
    text.replace(begin, end - begin, bytes);
  }
  replace_lines(lines, begin, end, bytes);
  return within;
}

std::string_view line_text(std::string_view text, const LineIndex& lines, long long line) {
  if (line < 0 || static_cast<std::size_t>(line) >= lines.starts.size()) return {};
  const std::size_t n = static_cast<std::size_t>(line);
  return text.substr(lines.starts[n], line_end(text, lines, n) - lines.starts[n]);
}

std::string uri_to_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), uri.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b);
      }))
    return {};
  uri.remove_prefix(scheme.size());
  // An authority other than "localhost" names another machine: a UNC path.
  std::string path;
  const std::size_t slash = uri.find('/');
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") path = "//" + std::string(host);
  uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
  for (std::size_t k = 0; k < uri.size(); ++k) {
    if (uri[k] == '%' && k + 2 < uri.size() && hex_value(uri[k + 1]) >= 0 && hex_value(uri[k + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(uri[k + 1]) * 16 + hex_value(uri[k + 2])));
      k += 2;
    } else {
      path.push_back(uri[k]);
    }
  }
  // "/C:/x" is the drive path "C:/x".
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
      ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z')))
    path.erase(0, 1);
  return path;
}

std::string path_to_uri(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  if (path.size() >= 2 && path[1] == ':') uri.push_back('/');
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      uri.push_back('/');
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~/:").find(ch) != std::string_view::npos) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(digits[c >> 4]);
      uri.push_back(digits[c & 15]);
    }
  }
  return uri;
}

bool is_absolute_path(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 2 && path[1] == ':';
}

std::string folder_of(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string normal_path(std::string_view path) {
  std::string out;
  if (path.size() >= 2 && path[1] == ':') {
    out.push_back(path[0]);
    out.push_back(':');
    path.remove_prefix(2);
  }
  const bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("/\\");
    const std::string_view piece = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." && !pieces.empty() && pieces.back() != "..") {
      pieces.pop_back();
    } else if (piece != ".." || !rooted) {
      pieces.push_back(piece);
    }
  }
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(pieces[k]);
  }
  return out;
}

}  // namespace qb::lsp
