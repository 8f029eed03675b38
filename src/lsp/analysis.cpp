#include "lsp/analysis.hpp"

#include <algorithm>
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

// The compile of the document's text, exactly as -c would run it, with its index.
CompileOutput compile_document(const Workspace& workspace, Document& doc) {
  CompileRequest request;
  request.text = doc.text;
  request.name = doc.path.empty() ? doc.uri : doc.path;
  request.path = doc.path;
  request.thug1_mode = workspace.thug1_mode;
  request.read_include = [&workspace](const std::string& name, const std::string& including) {
    return read_for_editor(workspace, name, including);
  };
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
  return out;
}

Finding error_finding(const Document& doc, const CompileError& error) {
  Finding f;
  f.code = "compile";
  std::string message = error.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = error.status == 2 ? "Out of memory" : format_text("Compile failed (%d)", error.status);
  // An error inside an included text stands on the include line, naming the text and its line.
  std::string prefix;
  for (std::size_t k = 1; k < error.stop.size(); ++k)
    prefix += format_text("'%s' line %lld: ", error.stop[k].text.c_str(), error.stop[k].line);
  f.message = prefix + message;
  f.range = whole_line(doc, error.stop.empty() ? 0 : error.stop[0].line - 1);
  if (!error.unknown_name.empty() && error.unknown_place.text == 0) {
    f.code = "unknown-name";
    f.fixes.push_back(declare_fix(doc, error.unknown_name));
  }
  return f;
}

void compile_findings(Document& doc, const CompileOutput& out) {
  for (const CompileError& error : doc.index.errors) doc.findings.push_back(error_finding(doc, error));
  // Out of memory ends the compile without a message or an error in the index.
  if (out.status != 0 && doc.index.errors.empty()) {
    CompileError error;
    error.status = out.status;
    error.message = out.message;
    error.stop = out.stop;
    doc.findings.push_back(error_finding(doc, error));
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

}  // namespace

std::string_view text_of(const Document& doc, std::size_t text) {
  return text == 0 ? std::string_view(doc.text) : std::string_view(doc.index.texts[text].text);
}

std::string uri_of(const Document& doc, std::size_t text) {
  return text == 0 ? doc.uri : path_to_uri(absolute_path(doc.index.texts[text].path));
}

Range range_in(const Document& doc, const TextSpan& span) {
  if (span.text == 0) return range_of(doc.text, doc.lines, span.begin, span.end);
  // An included text: its place counts UTF-16 units from the start of its line.
  const std::string_view text = text_of(doc, span.text);
  const std::size_t line_break = span.begin == 0 ? std::string_view::npos : text.rfind('\n', span.begin - 1);
  const std::size_t line_start = line_break == std::string_view::npos ? 0 : line_break + 1;
  Position start{span.line - 1, utf16_length(text.substr(line_start, span.begin - line_start))};
  Position end = start;
  const std::string_view inside = text.substr(span.begin, span.end - span.begin);
  const std::size_t last_break = inside.rfind('\n');
  if (last_break == std::string_view::npos) {
    end.character += utf16_length(inside);
  } else {
    end.line += static_cast<long long>(std::count(inside.begin(), inside.end(), '\n'));
    end.character = utf16_length(inside.substr(last_break + 1));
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
    const Position end = position_of(text, index_lines(text), text.size());
    const bool needs_break = !text.empty() && text.back() != '\n';
    return Fix{format_text("Declare '%s' in %s", name.c_str(), include.name.c_str()), uri_of(doc, include.text),
               Range{end, end}, (needs_break ? "\n" : "") + line};
  }
  return Fix{format_text("Declare '%s' at the top", name.c_str()), doc.uri, Range{}, line};
}

void analyse(Workspace& workspace, Document& doc) {
  doc.names_file = names_file_for(workspace, doc);
  doc.lines = LineIndex{};  // not two of them at once
  doc.lines = index_lines(doc.text);
  const CompileOutput out = compile_document(workspace, doc);
  doc.names.clear();
  doc.included_paths.clear();
  doc.findings.clear();
  collect_names(doc);
  compile_findings(doc, out);
  value_findings(doc);
  name_findings(doc);
}

}  // namespace qb::lsp
