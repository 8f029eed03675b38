#include "lsp/analysis.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <filesystem>
#include <new>
#include <set>
#include <unordered_map>

#include "common/console.hpp"
#include "common/number.hpp"
#include "common/paths.hpp"
#include "common/system.hpp"
#include "pre/checksum.hpp"
#include "qb/name_entry.hpp"
#include "qb/tokens.hpp"

namespace qb::lsp {

namespace {

std::string hex8(std::uint32_t value) {
  std::string out = "0x";
  append_hex8(out, value);
  return out;
}

// "line N", built without printf: every declaration gets one, thousands per change.
std::string line_text(long long line) {
  return "line " + std::to_string(line);
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || is_absolute_path(path)) return path;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
  return ec ? path : full.generic_string();
}

const Document* open_document(const Workspace& workspace, const std::string& path) {
  const std::string key = normal_path(absolute_path(path));
  for (const auto& [uri, doc] : workspace.documents)
    if (!doc.path.empty() && normal_path(doc.path) == key) return &doc;
  return nullptr;
}

std::string base_name(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

Range whole_line(const Document& doc, long long line) {
  line = std::clamp<long long>(line, 0, static_cast<long long>(doc.lines.starts.size()) - 1);
  const std::string_view text = line_text(doc.text, doc.lines, line);
  const std::size_t first = std::min(text.find_first_not_of(" \t"), text.size());
  const std::size_t begin = doc.lines.starts[static_cast<std::size_t>(line)];
  return range_of(doc.text, doc.lines, begin + first, begin + text.size());
}

std::string_view span_text(const Document& doc, const TextSpan& s) {
  return text_of(doc, s.text).substr(s.begin, s.end - s.begin);
}

// The document's own include that brought in text `k`.
std::size_t top_include(const CompileIndex& index, std::size_t k) {
  while (k != 0 && index.texts[k].parent != 0) k = index.texts[k].parent;
  return k == 0 ? no_index : index.texts[k].include;
}

}  // namespace

CompileOutput compile_document(const Workspace& workspace, Document& doc) {
  CompileRequest request;
  request.text = doc.text;
  request.text_ends_in_zero = true;  // a std::string's: compiled where it stands
  request.name = doc.path.empty() ? doc.uri : doc.path;
  request.path = doc.path;
  request.thug1_mode = workspace.thug1_mode;
  if (workspace.read_include) {
    request.read_include = workspace.read_include;
  } else {
    request.read_include = [&workspace](const std::string& name, const std::string& including) {
      return read_for_editor(workspace, name, including);
    };
  }
  doc.index = CompileIndex{};
  // Room for the uses at once (every name has two dollar signs, every integer
  // its "%i("), rather than a large script's lists growing (and copied) piece by piece.
  doc.index.names.reserve(static_cast<std::size_t>(std::count(doc.text.begin(), doc.text.end(), '$')) / 2);
  std::size_t integers = 0;
  for (std::size_t k = doc.text.find("%i("); k != std::string::npos; k = doc.text.find("%i(", k + 3)) ++integers;
  doc.index.integers.reserve(integers);
  request.index = &doc.index;
  CompileOutput out;
  try {
    Console con;
    out = compile_source(request, con);
  } catch (const std::bad_alloc&) {
    out.status = 2;
  }
  Bytes().swap(out.bytes);  // the findings need the errors, not the stream
  return out;
}

namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The keywords of the script text, for "did you mean".
std::vector<std::string_view> script_keywords() {
  std::vector<std::string_view> words;
  for (std::size_t k = 0; k < token_table.size(); ++k) {
    const std::string_view word = token_word(static_cast<std::uint8_t>(k));
    if (!word.empty() && is_letter(word.front()) && is_letter(word.back())) words.push_back(word);
  }
  for (const std::string_view word : {call_word, arguments_word, select_word}) words.push_back(word);
  return words;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Edits (insert, delete, change, swap of two neighbours) from `a` to `b`, case
// aside; most + 1 once they are sure to be more than `most`. Words are short:
// one longer than 64 letters is never near anything.
std::size_t edits_between(std::string_view a, std::string_view b, std::size_t most) {
  constexpr std::size_t longest = 64;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if ((n > m ? n - m : m - n) > most || n > longest || m > longest) return most + 1;
  std::array<std::size_t, longest + 1> rows[3];
  std::size_t* before = rows[0].data();
  std::size_t* row = rows[1].data();
  std::size_t* now = rows[2].data();
  for (std::size_t j = 0; j <= m; ++j) row[j] = j;
  std::size_t row_least = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    now[0] = i;
    std::size_t least = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      now[j] = std::min({row[j] + 1, now[j - 1] + 1, row[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        now[j] = std::min(now[j], before[j - 2] + 1);
      least = std::min(least, now[j]);
    }
    // Two rows past `most`: no later one comes back under it.
    if (least > most && row_least > most) return most + 1;
    row_least = least;
    std::swap(before, row);
    std::swap(row, now);
  }
  return row[m];
}

// A word that may be suggested, with the letters it holds (a bit each).
struct Candidate {
  std::string_view word;
  std::uint64_t letters = 0;
};

std::uint64_t letters_of(std::string_view word) {
  std::uint64_t bits = 0;
  for (const char c : word) bits |= std::uint64_t{1} << (static_cast<unsigned char>(lower(c)) % 64);
  return bits;
}

std::vector<Candidate> candidates_of(const std::vector<std::string_view>& words) {
  std::vector<Candidate> list;
  list.reserve(words.size());
  for (const std::string_view w : words) list.push_back(Candidate{w, letters_of(w)});
  return list;
}

// The candidate nearest `word` (the first of equals), when it is near enough
// to be what was meant: one edit for a short word, two for a longer one. An
// edit changes which letters a word holds by two at most, which rules out
// most candidates before their edits are counted.
std::string nearest(std::string_view word, const std::vector<Candidate>& candidates) {
  const std::size_t most = word.size() <= 4 ? 1 : 2;
  const std::uint64_t letters = letters_of(word);
  std::string best;
  std::size_t best_edits = most + 1;
  for (const Candidate& candidate : candidates) {
    const std::string_view c = candidate.word;
    if (c == word || static_cast<std::size_t>(std::popcount(letters ^ candidate.letters)) > 2 * most) continue;
    const std::size_t edits = edits_between(word, c, most);
    if (edits < best_edits && edits < std::max(word.size(), c.size())) {
      best_edits = edits;
      best.assign(c);
    }
  }
  return best;
}

// Where a place of the compile shows in the document: its own, or the
// document's include line that brought its text in.
Range shown_range(const Document& doc, const TextSpan& place) {
  if (place.text == 0) return range_in(doc, place);
  const std::size_t include = top_include(doc.index, place.text);
  return include == no_index ? Range{} : range_in(doc, doc.index.includes[include].place);
}

std::string block_name(BlockUse::Kind kind) {
  switch (kind) {
    case BlockUse::Kind::if_block:
      return "if";
    case BlockUse::Kind::do_if_block:
      return "doIf";
    case BlockUse::Kind::switch_block:
      return "switch";
    case BlockUse::Kind::select:
      break;
  }
  return "select";
}

// The block that opens at `place`.
const BlockUse* block_at(const Document& doc, const TextSpan& place) {
  for (const BlockUse& block : doc.index.blocks)
    if (block.open.text == place.text && block.open.begin == place.begin) return &block;
  return nullptr;
}

// What the words the compile did not know were probably meant to be: the
// nearest keyword for a word, the nearest declared name for a name. Each word
// is looked up once, and only so many: a text with thousands of unknown names
// against a large table would otherwise cost seconds on every change.
class Suggestions {
 public:
  explicit Suggestions(const Document& doc) : doc_(doc) {}
  std::string keyword(const std::string& word) { return lookup(word, true); }
  std::string name(const std::string& word) { return lookup(word, false); }

 private:
  std::string lookup(const std::string& word, bool keyword) {
    static const std::vector<Candidate> keywords = candidates_of(script_keywords());
    const auto [at, fresh] = known_.try_emplace(std::string(keyword ? "k" : "n") + word);
    if (!fresh || known_.size() > 100) return at->second;
    if (!keyword && names_.empty()) {
      std::vector<std::string_view> names;
      for (const VisibleName& n : doc_.names) names.push_back(n.name);
      names_ = candidates_of(names);
    }
    at->second = nearest(word, keyword ? keywords : names_);
    return at->second;
  }
  const Document& doc_;
  std::vector<Candidate> names_;
  std::unordered_map<std::string, std::string> known_;
};

Finding error_finding(const Document& doc, const CompileError& error, Suggestions& suggest) {
  Finding f;
  f.code = "compile";
  std::string message = error.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = error.status == 2 ? "Out of memory" : format_text("Compile failed (%d)", error.status);
  f.message = message;
  f.range =
      error.placed ? shown_range(doc, error.place) : whole_line(doc, error.stop.empty() ? 0 : error.stop[0].line - 1);
  // An error inside an included text stands on the include line; it says
  // where in that text, and points there.
  if (error.stop.size() > 1) {
    std::string where;
    for (std::size_t k = 1; k < error.stop.size(); ++k)
      where += format_text("%s'%s' line %lld", k > 1 ? ", " : "", error.stop[k].text.c_str(), error.stop[k].line);
    f.message += " (in " + where + ")";
    if (error.placed)
      f.related.push_back(RelatedPlace{uri_of(doc, error.place.text), range_in(doc, error.place), "The error"});
  }
  switch (error.fault) {
    case CompileError::Fault::open_block: {
      f.code = "open-block";
      const BlockUse* block = block_at(doc, error.place);
      const std::string name = block == nullptr ? "block" : block_name(block->kind);
      f.message += ". The " + name + " that opens here is never closed.";
      const bool at_end = error.related.begin == error.related.end;
      f.related.push_back(RelatedPlace{uri_of(doc, error.related.text), range_in(doc, error.related),
                                       at_end ? "The text ends here" : "':end' ends the text here"});
      break;
    }
    case CompileError::Fault::wrong_close: {
      const BlockUse* block = block_at(doc, error.related);
      const std::string name = block == nullptr ? "block" : block_name(block->kind);
      f.related.push_back(RelatedPlace{uri_of(doc, error.related.text), range_in(doc, error.related),
                                       "The " + name + " it stands in opens here"});
      break;
    }
    case CompileError::Fault::unknown_word: {
      f.code = "unknown-word";
      const std::string meant = suggest.keyword(error.word);
      f.message +=
          ". '" + error.word + "' is not a keyword" + (meant.empty() ? "." : "; did you mean '" + meant + "'?");
      if (!meant.empty() && error.place.text == 0)
        f.fixes.push_back(Fix{"Change '" + error.word + "' to '" + meant + "'", doc.uri, f.range, meant});
      break;
    }
    case CompileError::Fault::unknown_name: {
      if (error.place.text != 0) break;
      f.code = "unknown-name";
      const std::string meant = suggest.name(error.word);
      if (!meant.empty()) {
        f.message += ". Did you mean '" + meant + "'?";
        f.fixes.push_back(
            Fix{"Change '" + error.word + "' to '" + meant + "'", doc.uri, range_in(doc, error.place), meant});
      }
      f.fixes.push_back(declare_fix(doc, error.word));
      break;
    }
    case CompileError::Fault::other:
      break;
  }
  return f;
}

// A block opened by a statement that failed stays open after it (the compile
// goes on with its blocks kept): that it is never closed is the same fault,
// not told again (it is known by its opening on the line of an earlier error).
void compile_findings(Document& doc, const CompileOutput& out) {
  Suggestions suggest(doc);
  std::set<std::pair<std::size_t, long long>> failed_lines;
  for (const CompileError& error : doc.index.errors) {
    const std::pair<std::size_t, long long> line{error.place.text, error.place.line};
    if (error.fault == CompileError::Fault::open_block && failed_lines.count(line) != 0) continue;
    if (error.placed) failed_lines.insert(line);
    doc.findings.push_back(error_finding(doc, error, suggest));
  }
  // Out of memory ends the compile without a message or an error in the index.
  if (out.status != 0 && doc.index.errors.empty()) {
    CompileError error;
    error.status = out.status;
    error.message = out.message;
    error.stop = out.stop;
    doc.findings.push_back(error_finding(doc, error, suggest));
  }
}

void value_findings(Document& doc) {
  for (const IntegerUse& v : doc.index.integers) {
    if (v.place.text != 0 || !v.has_decimal || v.hex.end == v.hex.begin) continue;
    const auto value = static_cast<std::uint32_t>(v.value);
    if (v.hex_value == value) continue;
    Finding f;
    f.range = range_in(doc, v.place);
    f.severity = 2;
    f.code = "integer-halves";
    f.message = format_text("The hex part reads %u, not %u (the compiler takes the decimal)", v.hex_value, value);
    f.fixes.push_back(
        Fix{format_text("Make the hex part %08x", value), doc.uri, range_in(doc, v.hex), format_text("%08x", value)});
    f.fixes.push_back(Fix{format_text("Make the decimal %u", v.hex_value), doc.uri, range_in(doc, v.decimal),
                          format_text("%u", v.hex_value)});
    doc.findings.push_back(std::move(f));
  }
  for (const StringUse& v : doc.index.strings) {
    if (v.place.text != 0 || v.length.end == v.length.begin) continue;
    const std::string_view length = span_text(doc, v.length);
    const std::string wanted = std::to_string(v.size);
    if (length == wanted) continue;
    Finding f;
    f.range = range_in(doc, v.place);
    f.severity = 2;
    f.code = "string-length";
    f.message = format_text("The length says %.*s, the text has %zu bytes",
                            static_cast<int>(std::min<std::size_t>(length.size(), 40)), length.data(), v.size);
    f.fixes.push_back(Fix{"Make the length " + wanted, doc.uri, range_in(doc, v.length), wanted});
    doc.findings.push_back(std::move(f));
  }
}

// Where an "#addx" line's name came from, as the line's comment says: the
// tools that write such lines note it; a line without a note was typed.
std::string origin_of(const std::string& note) {
  if (note.rfind("seen in ", 0) == 0 || note == "found by search") return note;
  return "typed by hand";
}

std::shared_ptr<const NamesFile> names_file_for(Workspace& workspace, const Document& doc) {
  std::string file;
  if (!doc.path.empty()) file = find_in_folder_or_above(std::string(folder_of(doc.path)), names_file_name);
  if (file.empty() && !workspace.root.empty()) file = find_in_folder_or_above(workspace.root + "/", names_file_name);
  if (file.empty()) return nullptr;
  auto [at, added] = workspace.names_files.try_emplace(file);
  if (added) {
    auto loaded = std::make_shared<NamesFile>();
    loaded->path = file;
    Bytes text;
    if (read_whole_file(file, text) == ReadStatus::ok) {
      loaded->names.add_text(text);
      workspace.log.push_back(format_text("Names from '%s'", file.c_str()));
    } else {
      workspace.log.push_back(format_text("Couldn't read names file '%s'!", file.c_str()));
    }
    at->second = std::move(loaded);
  }
  return at->second;
}

void collect_names(Document& doc) {
  const CompileIndex& index = doc.index;
  std::vector<std::string> uris(index.texts.size());
  for (std::size_t k = 0; k < index.texts.size(); ++k) uris[k] = uri_of(doc, k);
  for (const Declaration& decl : index.declarations) {
    const std::size_t k = decl.place.text;
    std::string where = line_text(decl.place.line);
    if (k != 0) where = base_name(index.texts[k].name) + " " + where;
    doc.names.push_back(VisibleName{decl.name, decl.checksum, uris[k], std::move(where), range_in(doc, decl.place),
                                    top_include(index, k), origin_of(decl.note)});
  }
  std::set<std::string> seen;
  for (std::size_t k = 1; k < index.texts.size(); ++k) {
    std::string key = normal_path(absolute_path(index.texts[k].path));
    if (seen.insert(key).second) doc.included_paths.push_back(std::move(key));
  }
}

void name_findings(Document& doc) {
  std::unordered_map<std::string, std::size_t> first;
  std::set<std::pair<std::size_t, std::string>> told;  // include and name already warned about
  for (std::size_t k = 0; k < doc.names.size(); ++k) {
    const VisibleName& n = doc.names[k];
    const auto [it, fresh] = first.try_emplace(n.name, k);
    if (fresh) continue;
    const VisibleName& was = doc.names[it->second];
    if (was.checksum == n.checksum) continue;
    Finding f;
    f.severity = 2;
    f.code = "name-twice";
    if (n.include == no_index) {
      f.range = n.range;
    } else {
      if (!told.insert({n.include, n.name}).second) continue;
      f.range = range_in(doc, doc.index.includes[n.include].place);
    }
    f.message = format_text("'%s' is declared again as %s (%s); the first, %s (%s), is the one used", n.name.c_str(),
                            hex8(n.checksum).c_str(), n.where.c_str(), hex8(was.checksum).c_str(), was.where.c_str());
    doc.findings.push_back(std::move(f));
  }
  for (const Declaration& d : doc.index.declarations) {
    if (d.place.text != 0) continue;
    const std::uint32_t game = path_checksum(d.name);
    if (game == d.checksum) continue;
    Finding f;
    f.severity = 3;
    f.code = "checksum";
    f.range = range_in(doc, d.place);
    // Thousands of these in a script of made-up checksums: no printf.
    f.message = "'" + d.name + "' is " + hex8(d.checksum) + " here; the game's checksum of the name is " + hex8(game);
    doc.findings.push_back(std::move(f));
  }
}

bool ends_with_table(std::string_view name) {
  if (name.size() < 4) return false;
  std::string end(name.substr(name.size() - 4));
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return end == ".qbi";
}

Encoding text_encoding(const Document& doc, std::size_t text) {
  return text < doc.encodings.size() ? doc.encodings[text] : Encoding::utf8;
}

}  // namespace

std::string_view text_of(const Document& doc, std::size_t text) {
  return text == 0 ? std::string_view(doc.text) : std::string_view(doc.index.texts[text].text);
}

std::string_view name_word(const Document& doc, const NameUse& use) {
  return span_text(doc, use.word_place());
}

std::string uri_of(const Document& doc, std::size_t text) {
  return text == 0 ? doc.uri : path_to_uri(absolute_path(doc.index.texts[text].path));
}

Range range_in(const Document& doc, const TextSpan& span) {
  if (span.text == 0) return range_of(doc.text, doc.lines, span.begin, span.end);
  // An included text: its place counts UTF-16 units from the start of its line.
  const std::string_view text = text_of(doc, span.text);
  const Encoding encoding = text_encoding(doc, span.text);
  const std::size_t line_break = span.begin == 0 ? std::string_view::npos : text.rfind('\n', span.begin - 1);
  const std::size_t line_start = line_break == std::string_view::npos ? 0 : line_break + 1;
  Position start{span.line - 1, utf16_length(text.substr(line_start, span.begin - line_start), encoding)};
  Position end = start;
  const std::string_view inside = text.substr(span.begin, span.end - span.begin);
  const std::size_t last_break = inside.rfind('\n');
  if (last_break == std::string_view::npos) {
    end.character += utf16_length(inside, encoding);
  } else {
    end.line += static_cast<long long>(std::count(inside.begin(), inside.end(), '\n'));
    end.character = utf16_length(inside.substr(last_break + 1), encoding);
  }
  return Range{start, end};
}

SourceFile read_for_editor(const Workspace& workspace, const std::string& name, const std::string& including_path) {
  // The workspace's root stands for the working folder of -c.
  const std::vector<std::string> candidates = include_candidates(name, including_path, workspace.root);
  for (const std::string& path : candidates) {
    if (const Document* open = open_document(workspace, path)) {
      SourceFile source;
      source.status = SourceFile::Status::ok;
      source.text.assign(open->text.begin(), open->text.end());
      source.path = open->path;
      source.identity = source_identity(open->path);
      if (source.identity.empty()) source.identity = "open:" + normal_path(open->path);
      return source;
    }
    if (file_kind(path) != FileKind::missing) return read_source_file(path, {});
  }
  SourceFile missing;
  missing.path = name;
  missing.tried = candidates;
  return missing;
}

const VisibleName* find_name(const Document& doc, std::string_view name) {
  for (const VisibleName& n : doc.names)
    if (n.name == name) return &n;
  return nullptr;
}

Fix declare_fix(const Document& doc, const std::string& name) {
  std::string line;
  append_addx_line(line, path_checksum(name), name);
  for (const IncludeUse& include : doc.index.includes) {
    if (include.place.text != 0 || !ends_with_table(include.name)) continue;
    if (include.text == no_index) break;
    const std::string_view text = text_of(doc, include.text);
    const Position end = position_of(text, index_lines(text, text_encoding(doc, include.text)), text.size());
    const bool needs_break = !text.empty() && text.back() != '\n';
    return Fix{format_text("Declare '%s' in %s", name.c_str(), include.name.c_str()), uri_of(doc, include.text),
               Range{end, end}, (needs_break ? "\n" : "") + line};
  }
  return Fix{format_text("Declare '%s' at the top", name.c_str()), doc.uri, Range{}, line};
}

void analyse(Workspace& workspace, Document& doc) {
  doc.names_file = names_file_for(workspace, doc);
  // What the last analysis found goes before the compile: never two of them at once.
  doc.names = {};
  doc.included_paths = {};
  doc.findings = {};
  // The line starts are made again after the compile, whose stream is gone by then.
  doc.lines = LineIndex{};
  const CompileOutput out = compile_document(workspace, doc);
  if (doc.index.line_starts.empty()) {
    doc.lines = index_lines(doc.text, doc.encoding);
  } else {
    // The compile's, rather than a second look for every line end.
    doc.lines.encoding = doc.encoding;
    doc.lines.starts.assign(doc.index.line_starts.begin(), doc.index.line_starts.end());
    std::vector<std::uint32_t>().swap(doc.index.line_starts);
  }
  doc.encodings.assign(1, doc.encoding);
  for (std::size_t k = 1; k < doc.index.texts.size(); ++k) {
    const Document* open = open_document(workspace, doc.index.texts[k].path);
    doc.encodings.push_back(open != nullptr ? open->encoding : encoding_of(doc.index.texts[k].text, workspace.read_as));
  }
  collect_names(doc);
  compile_findings(doc, out);
  value_findings(doc);
  name_findings(doc);
}

}  // namespace qb::lsp
