#include "lsp/analysis.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

#include "common/console.hpp"
#include "common/number.hpp"
#include "common/system.hpp"
#include "pre/checksum.hpp"

namespace qb::lsp {

namespace {

std::string hex8(std::uint32_t value) {
  std::string out = "0x00000000";
  for (int k = 9; k >= 2; --k, value >>= 4) out[static_cast<std::size_t>(k)] = "0123456789abcdef"[value & 0xF];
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

const Document* open_document(const Server& server, const std::string& path) {
  const std::string key = normal_path(absolute_path(path));
  for (const auto& [uri, doc] : server.documents)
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

Range span_range(const Document& doc, Span s) {
  return range_of(doc.text, doc.lines, s.begin, s.end);
}

std::string_view span_text(const Document& doc, Span s) {
  return std::string_view(doc.text).substr(s.begin, s.end - s.begin);
}

// The names an included text brings, and the texts it includes in turn.
void collect_included(const Server& server, Document& doc, const std::string& name, const std::string& including,
                      long long include, int depth, std::set<std::string>& seen) {
  if (depth > 32) return;
  const SourceFile source = read_for_editor(server, name, including);
  if (source.status != SourceFile::Status::ok) return;
  const std::string path = absolute_path(source.path);
  const std::string key = normal_path(path);
  if (!seen.insert(key).second) return;
  doc.included_paths.push_back(key);
  const std::string_view text(reinterpret_cast<const char*>(source.text.data()), source.text.size());
  const Scan scan = scan_script(text);
  const LineIndex lines = index_lines(text);
  const std::string uri = path_to_uri(path);
  for (const long long item : scan.order) {
    if (item < 0) {
      collect_included(server, doc, scan.includes[static_cast<std::size_t>(~item)].name, source.path, include,
                       depth + 1, seen);
      continue;
    }
    const NameDecl& decl = scan.decls[static_cast<std::size_t>(item)];
    const Range range = range_of(text, lines, decl.whole.begin, decl.whole.end);
    doc.names.push_back(VisibleName{decl.name, decl.checksum, uri,
                                    base_name(name) + " " + line_text(range.start.line + 1), range,
                                    include});
  }
}

void collect_names(const Server& server, Document& doc) {
  std::set<std::string> seen;
  if (!doc.path.empty()) seen.insert(normal_path(doc.path));
  for (const long long item : doc.scan.order) {
    if (item < 0) {
      collect_included(server, doc, doc.scan.includes[static_cast<std::size_t>(~item)].name, doc.path, ~item, 1, seen);
      continue;
    }
    const NameDecl& decl = doc.scan.decls[static_cast<std::size_t>(item)];
    const Range range = span_range(doc, decl.whole);
    doc.names.push_back(
        VisibleName{decl.name, decl.checksum, doc.uri, line_text(range.start.line + 1), range, -1});
  }
}

// The compile of the document's text, exactly as -c would run it.
CompileOutput compile_document(const Server& server, const Document& doc) {
  CompileRequest request;
  request.text = doc.text;
  request.name = doc.path.empty() ? doc.uri : doc.path;
  request.path = doc.path;
  request.thug1_mode = server.thug1_mode;
  request.read_include = [&server](const std::string& name, const std::string& including) {
    return read_for_editor(server, name, including);
  };
  CompileOutput out;
  try {
    Console con;
    out = compile_source(request, con);
  } catch (const std::bad_alloc&) {
    out.status = 2;
  }
  return out;
}

void compile_finding(const Server& server, Document& doc, const CompileOutput& out) {
  if (out.status == 0) return;
  Finding f;
  f.code = "compile";
  std::string message = out.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = out.status == 2 ? "Out of memory" : format_text("Compile failed (%d)", out.status);
  // An error inside an included text stands on the include line, naming the text and its line.
  std::string prefix;
  for (std::size_t k = 1; k < out.stop.size(); ++k)
    prefix += format_text("'%s' line %lld: ", out.stop[k].text.c_str(), out.stop[k].line);
  f.message = prefix + message;
  f.range = whole_line(doc, out.stop.empty() ? 0 : out.stop[0].line - 1);
  if (out.status == 6 && out.stop.size() == 1) {
    const std::size_t open = message.find('\'');
    const std::size_t close = message.rfind("' is unknown");
    if (open != std::string::npos && close != std::string::npos && close > open) {
      const std::string name = message.substr(open + 1, close - open - 1);
      f.code = "unknown-name";
      f.fixes.push_back(declare_fix(server, doc, name));
    }
  }
  doc.findings.insert(doc.findings.begin(), std::move(f));
}

void value_findings(Document& doc) {
  for (const IntValue& v : doc.scan.ints) {
    if (!v.has_decimal || v.hex.end == v.hex.begin) continue;
    const std::string_view hex = span_text(doc, v.hex);
    const auto hex_value = static_cast<std::uint32_t>(parse_number(hex, 16));
    const auto value = static_cast<std::uint32_t>(v.value);
    if (hex_value == value) continue;
    Finding f;
    f.range = span_range(doc, v.whole);
    f.severity = 2;
    f.code = "integer-halves";
    f.message = format_text("The hex part reads %u, not %u (the compiler takes the decimal)", hex_value, value);
    f.fixes.push_back(
        Fix{format_text("Make the hex part %08x", value), doc.uri, span_range(doc, v.hex), format_text("%08x", value)});
    f.fixes.push_back(Fix{format_text("Make the decimal %u", hex_value), doc.uri, span_range(doc, v.decimal),
                          format_text("%u", hex_value)});
    doc.findings.push_back(std::move(f));
  }
  for (const StringValue& v : doc.scan.strings) {
    if (v.length.end == v.length.begin) continue;
    const std::string_view length = span_text(doc, v.length);
    const std::string wanted = std::to_string(v.text_size);
    if (length == wanted) continue;
    Finding f;
    f.range = span_range(doc, v.whole);
    f.severity = 2;
    f.code = "string-length";
    f.message = format_text("The length says %.*s, the text has %zu bytes",
                            static_cast<int>(std::min<std::size_t>(length.size(), 40)), length.data(), v.text_size);
    f.fixes.push_back(Fix{"Make the length " + wanted, doc.uri, span_range(doc, v.length), wanted});
    doc.findings.push_back(std::move(f));
  }
}

void name_findings(Document& doc) {
  std::unordered_map<std::string, std::size_t> first;
  std::set<std::pair<long long, std::string>> told;  // include line and name already warned about
  for (std::size_t k = 0; k < doc.names.size(); ++k) {
    const VisibleName& n = doc.names[k];
    const auto [it, fresh] = first.try_emplace(n.name, k);
    if (fresh) continue;
    const VisibleName& was = doc.names[it->second];
    if (was.checksum == n.checksum) continue;
    Finding f;
    f.severity = 2;
    f.code = "name-twice";
    if (n.include < 0) {
      f.range = n.range;
    } else {
      if (!told.insert({n.include, n.name}).second) continue;
      f.range = span_range(doc, doc.scan.includes[static_cast<std::size_t>(n.include)].whole);
    }
    f.message = format_text("'%s' is declared again as %s (%s); the first, %s (%s), is the one used", n.name.c_str(),
                            hex8(n.checksum).c_str(), n.where.c_str(), hex8(was.checksum).c_str(), was.where.c_str());
    doc.findings.push_back(std::move(f));
  }
  for (const NameDecl& d : doc.scan.decls) {
    const std::uint32_t game = path_checksum(d.name);
    if (game == d.checksum) continue;
    Finding f;
    f.severity = 3;
    f.code = "checksum";
    f.range = span_range(doc, d.whole);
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

SourceFile read_for_editor(const Server& server, const std::string& name, const std::string& including_path) {
  std::vector<std::string> candidates;
  if (is_absolute_path(name)) {
    candidates.push_back(name);
  } else {
    candidates.push_back(server.root.empty() ? name : server.root + "/" + name);
    const std::string folder = folder_of(including_path);
    if (!folder.empty()) candidates.push_back(folder + name);
  }
  for (const std::string& path : candidates) {
    if (const Document* open = open_document(server, path)) {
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
  return missing;
}

const VisibleName* find_name(const Document& doc, std::string_view name) {
  for (const VisibleName& n : doc.names)
    if (n.name == name) return &n;
  return nullptr;
}

Fix declare_fix(const Server& server, const Document& doc, const std::string& name) {
  const std::string line = format_text("#addx %s \"%s\"\n", hex8(path_checksum(name)).c_str(), name.c_str());
  for (const IncludeLine& include : doc.scan.includes) {
    if (!ends_with_table(include.name)) continue;
    const SourceFile source = read_for_editor(server, include.name, doc.path);
    if (source.status != SourceFile::Status::ok) break;
    const std::string_view text(reinterpret_cast<const char*>(source.text.data()), source.text.size());
    const LineIndex lines = index_lines(text);
    const Position end = position_of(text, lines, text.size());
    const bool needs_break = !text.empty() && text.back() != '\n';
    return Fix{format_text("Declare '%s' in %s", name.c_str(), include.name.c_str()),
               path_to_uri(absolute_path(source.path)), Range{end, end}, (needs_break ? "\n" : "") + line};
  }
  return Fix{format_text("Declare '%s' at the top", name.c_str()), doc.uri, Range{}, line};
}

void analyse(const Server& server, Document& doc) {
  // The compile runs beside the scan and the warnings, which take about as
  // long: both only read the document's text and the server's documents.
  CompileOutput compiled;
  std::thread compile([&server, &doc, &compiled] { compiled = compile_document(server, doc); });
  try {
    doc.lines = index_lines(doc.text);
    doc.scan = scan_script(doc.text);
    doc.names.clear();
    doc.included_paths.clear();
    doc.findings.clear();
    collect_names(server, doc);
    value_findings(doc);
    name_findings(doc);
  } catch (...) {
    compile.join();
    throw;
  }
  compile.join();
  compile_finding(server, doc, compiled);
}

}  // namespace qb::lsp
