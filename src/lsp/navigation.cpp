// References, highlights and rename work on checksums: a name, its bracket
// form and its quoted form are one name wherever they give the same checksum.
// The places come from the open documents' compiles and from compiles of the
// script and table files under the workspace's root that no open document
// reads. Formatting lives here too: it is the other request that edits.
#include <algorithm>
#include <filesystem>
#include <new>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "common/console.hpp"
#include "common/number.hpp"
#include "common/platform.hpp"
#include "format/format.hpp"
#include "lsp/analysis.hpp"
#include "lsp/features.hpp"
#include "qb/checksum.hpp"
#include "qb/name_entry.hpp"

namespace qb::lsp {

namespace {

// Files of the workspace larger than this are not read for names, nor more
// than so many of them, nor is the walk taken further than so many entries (a
// workspace opened at "/" or a home folder is not a project).
constexpr std::uintmax_t largest_workspace_file = 4u << 20;
constexpr std::size_t most_workspace_files = 4000;
constexpr std::size_t most_workspace_entries = 100000;

bool ends_with_folded(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return fold_name(text.substr(text.size() - end.size())) == fold_name(end);
}

bool is_script_or_table(std::string_view path) {
  return ends_with_folded(path, ".qbs") || ends_with_folded(path, ".qbi");
}

// A declaration of the game's tables: a table file that "-d" wrote, or a line
// its maker marked as seen in the game's files.
bool game_declaration(const Declaration& d, std::string_view path) {
  return d.note.rfind("seen in ", 0) == 0 || ends_with_folded(path, ".qb_table.qbi");
}

// The declarations and known uses of the document's own text (`own`) or of
// the texts it includes (not `own`).
void add_places(const Document& doc, bool own, std::vector<NamePlace>& out) {
  const CompileIndex& index = doc.index;
  std::vector<std::string> uris(index.texts.size());
  const auto uri = [&](std::size_t k) -> const std::string& {
    if (uris[k].empty()) uris[k] = uri_of(doc, k);
    return uris[k];
  };
  const auto wanted = [&](const TextSpan& s) { return (s.text == 0) == own && s.text < index.texts.size(); };
  for (const Declaration& d : index.declarations) {
    if (!wanted(d.place)) continue;
    NamePlace p;
    p.uri = uri(d.place.text);
    p.checksum = d.checksum;
    p.range = range_in(doc, d.place);
    p.declaration = true;
    p.game = game_declaration(d, d.place.text == 0 ? doc.path : index.texts[d.place.text].path);
    p.name = d.name;
    // The name stands just before the closing quote.
    TextSpan name = d.place;
    const std::string_view text = text_of(doc, d.place.text);
    if (d.place.end > d.name.size() && text.substr(d.place.end - 1 - d.name.size(), d.name.size()) == d.name) {
      name.end = d.place.end - 1;
      name.begin = static_cast<std::uint32_t>(name.end - d.name.size());
    }
    p.word = range_in(doc, name);
    out.push_back(std::move(p));
  }
  for (const NameUse& use : index.names) {
    if (!use.known || !wanted(use.place)) continue;
    out.push_back(NamePlace{uri(use.place.text), use.checksum, range_in(doc, use.place), range_in(doc, use.word_place()),
                            use.form, false, false, std::string(name_word(doc, use))});
  }
}

// The places of a file on the disk, from its compile as an editor's document
// would have it.
std::vector<NamePlace> places_on_disk(const Workspace& workspace, const std::string& path) {
  Document doc;
  Bytes bytes;
  if (read_whole_file(path, bytes) != ReadStatus::ok) return {};
  doc.text.assign(bytes.begin(), bytes.end());
  doc.path = path;
  doc.uri = path_to_uri(path);
  doc.encoding = encoding_of(doc.text, workspace.read_as);
  doc.lines = index_lines(doc.text, doc.encoding);
  compile_document(workspace, doc);
  std::vector<NamePlace> places;
  add_places(doc, true, places);
  return places;
}

// The script and table files under the workspace's root that no open document
// reads, each compiled once for as long as it stays as it is.
void add_workspace_files(Workspace& workspace, const std::set<std::string>& read, std::vector<NamePlace>& out) {
  if (workspace.root.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(fs::path(workspace.root), fs::directory_options::skip_permission_denied, ec);
  std::map<std::string, DiskNames> kept;
  std::size_t files = 0;
  std::size_t entries = 0;
  for (; !ec && it != fs::recursive_directory_iterator() && ++entries <= most_workspace_entries; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec)) {
      if (!name.empty() && name.front() == '.') it.disable_recursion_pending();
      continue;
    }
    const std::string path = entry.path().generic_string();
    if (!is_script_or_table(path) || !entry.is_regular_file(ec)) continue;
    if (++files > most_workspace_files) break;
    const std::string key = normal_path(path);
    if (read.count(key) != 0) continue;
    const FileStamp stamp = file_stamp(path);
    if (stamp.size > largest_workspace_file) continue;
    auto known = workspace.disk_names.find(key);
    DiskNames names;
    if (known != workspace.disk_names.end() && known->second.stamp == stamp) {
      names = std::move(known->second);
    } else {
      names.stamp = stamp;
      names.places = places_on_disk(workspace, path);
    }
    out.insert(out.end(), names.places.begin(), names.places.end());
    kept.emplace(key, std::move(names));
  }
  workspace.disk_names = std::move(kept);
}

// Every place of every name: the open documents' own texts first (their
// editor's URIs win), then what they include, then the workspace's files.
std::vector<NamePlace> all_places(Workspace& workspace) {
  std::vector<NamePlace> places;
  std::set<std::string> read;
  for (const auto& [uri, doc] : workspace.documents) {
    add_places(doc, true, places);
    if (!doc.path.empty()) read.insert(normal_path(doc.path));
    read.insert(doc.included_paths.begin(), doc.included_paths.end());
  }
  for (const auto& [uri, doc] : workspace.documents) add_places(doc, false, places);
  add_workspace_files(workspace, read, places);
  // One text read by several documents (or open and included) counts once.
  std::set<std::tuple<std::string, long long, long long>> seen;
  std::vector<NamePlace> unique;
  for (NamePlace& p : places) {
    const std::string path = uri_to_path(p.uri);
    if (seen.emplace(path.empty() ? p.uri : normal_path(path), p.range.start.line, p.range.start.character).second)
      unique.push_back(std::move(p));
  }
  return unique;
}

// The name at `offset` of the document: a use whose checksum is known, or a declaration.
struct Target {
  bool found = false;
  std::uint32_t checksum = 0;
  Range word;
  std::string name;
};

Target target_at(const Document& doc, std::size_t offset) {
  std::vector<NamePlace> own;
  add_places(doc, true, own);
  const Position at = position_of(doc.text, doc.lines, offset);
  const auto before = [](Position a, Position b) {
    return a.line < b.line || (a.line == b.line && a.character < b.character);
  };
  for (const NamePlace& p : own) {
    if (before(at, p.range.start) || !before(at, p.range.end)) continue;
    return Target{true, p.checksum, p.word, p.name};
  }
  return {};
}

bool can_be_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == 0x7F || c == '"' || c == '$' || c == '[' || c == ']' || c == '#') return false;
  }
  return true;
}

std::string hex(std::uint32_t value) {
  return format_text("0x%08x", value);
}

}  // namespace

std::vector<Location> references(Workspace& workspace, const Document& doc, std::size_t offset, bool declarations) {
  std::vector<Location> list;
  const Target target = target_at(doc, offset);
  if (!target.found) return list;
  for (const NamePlace& p : all_places(workspace))
    if (p.checksum == target.checksum && (declarations || !p.declaration))
      list.push_back(Location{p.uri, p.declaration ? p.word : p.range});
  return list;
}

std::vector<Highlight> highlights(const Document& doc, std::size_t offset) {
  std::vector<Highlight> list;
  const Target target = target_at(doc, offset);
  if (!target.found) return list;
  std::vector<NamePlace> own;
  add_places(doc, true, own);
  for (const NamePlace& p : own)
    if (p.checksum == target.checksum) list.push_back(Highlight{p.declaration ? p.word : p.range, p.declaration});
  return list;
}

namespace {

// The declarations of the name at `offset`, or why it cannot be renamed.
struct Renamed {
  Target target;
  std::vector<NamePlace> places;  // of its checksum
  const NamePlace* game = nullptr;
  std::string refusal;
};

Renamed renamed(Workspace& workspace, const Document& doc, std::size_t offset) {
  Renamed r;
  r.target = target_at(doc, offset);
  if (!r.target.found) {
    r.refusal = "There is no name here to rename";
    return r;
  }
  for (NamePlace& p : all_places(workspace))
    if (p.checksum == r.target.checksum) r.places.push_back(std::move(p));
  const NamePlace* declared = nullptr;
  for (const NamePlace& p : r.places) {
    if (!p.declaration) continue;
    if (declared == nullptr) declared = &p;
    if (p.game && r.game == nullptr) r.game = &p;
  }
  if (declared == nullptr) {
    r.refusal = format_text("%s is declared in no table: only a name with an \"#addx\" line can be renamed",
                            r.target.name.empty() ? hex(r.target.checksum).c_str()
                                                  : ("'" + r.target.name + "'").c_str());
    return r;
  }
  if (r.target.name.empty()) r.target.name = declared->name;
  return r;
}

std::string where(const NamePlace& p) {
  const std::string path = uri_to_path(p.uri);
  const std::size_t slash = path.find_last_of("/\\");
  return format_text("%s line %lld", (slash == std::string::npos ? path : path.substr(slash + 1)).c_str(),
                     p.range.start.line + 1);
}

}  // namespace

RenameStart prepare_rename(Workspace& workspace, const Document& doc, std::size_t offset) {
  const Renamed r = renamed(workspace, doc, offset);
  if (!r.refusal.empty()) return RenameStart{false, {}, {}, r.refusal};
  return RenameStart{true, r.target.word, r.target.name, {}};
}

RenameEdits rename(Workspace& workspace, const Document& doc, std::size_t offset, const std::string& new_name) {
  const Renamed r = renamed(workspace, doc, offset);
  if (!r.refusal.empty()) return RenameEdits{{}, r.refusal};
  if (!can_be_name(new_name))
    return RenameEdits{{}, "'" + new_name + "' cannot be a name: it holds a blank, a quote, '$', '[', ']' or '#'"};
  const std::uint32_t old_checksum = r.target.checksum;
  const std::uint32_t new_checksum = path_checksum(new_name);
  if (r.game != nullptr && new_checksum != old_checksum)
    return RenameEdits{{},
                       format_text("'%s' is the game's name (declared at %s): it can only be respelled with the "
                                   "same checksum, such as in other letter case; '%s' is %s, not %s",
                                   r.target.name.c_str(), where(*r.game).c_str(), new_name.c_str(),
                                   hex(new_checksum).c_str(), hex(old_checksum).c_str())};
  // Another name by the new one (in any letter case) would become this one.
  for (const NamePlace& p : all_places(workspace))
    if (p.declaration && p.checksum != old_checksum && fold_name(p.name) == fold_name(new_name))
      return RenameEdits{{},
                         format_text("'%s' is declared already as %s (at %s)", p.name.c_str(), hex(p.checksum).c_str(),
                                     where(p).c_str())};
  RenameEdits out;
  for (const NamePlace& p : r.places) {
    if (p.declaration) {
      std::string line;
      append_addx_line(line, new_checksum, new_name);
      line.pop_back();  // the line's end stays as it is
      out.edits.push_back(Fix{{}, p.uri, p.range, std::move(line)});
    } else if (p.form == NameForm::bracket) {
      if (new_checksum == old_checksum) continue;
      std::string digits;
      append_hex8(digits, byte_swap32(new_checksum));
      out.edits.push_back(Fix{{}, p.uri, p.word, std::move(digits)});
    } else if (p.name != new_name) {
      out.edits.push_back(Fix{{}, p.uri, p.word, new_name});
    }
  }
  return out;
}

Formatting format_document(const Workspace& workspace, const Document& doc) {
  FormatRequest request;
  request.text = doc.text;
  request.name = doc.path.empty() ? doc.uri : doc.path;
  request.path = doc.path;
  request.thug1_mode = workspace.thug1_mode;
  request.read_include = [&workspace](const std::string& name, const std::string& including) {
    return read_for_editor(workspace, name, including);
  };
  FormatOutput out = format_source(request);
  if (out.status != 0) {
    while (!out.message.empty() && (out.message.back() == '\n' || out.message.back() == '\r')) out.message.pop_back();
    if (out.message.empty()) out.message = format_text("The text does not compile (%d): it is left as it is", out.status);
    return Formatting{std::nullopt, out.message};
  }
  if (out.text == doc.text) return {};
  const Range whole{Position{0, 0}, position_of(doc.text, doc.lines, doc.text.size())};
  return Formatting{Fix{"Format", doc.uri, whole, to_protocol(out.text, doc.encoding)}, {}};
}

}  // namespace qb::lsp
