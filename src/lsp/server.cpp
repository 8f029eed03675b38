#include "lsp/server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/console.hpp"
#include "common/names.hpp"
#include "common/system.hpp"
#include "lsp/analysis.hpp"
#include "lsp/features.hpp"

namespace qb::lsp {

namespace {

using json = nlohmann::json;

// JSON-RPC and protocol error codes.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
constexpr int server_not_initialized = -32002;

// Texts from documents are their files' bytes: those that are not UTF-8 are
// Latin-1, by the one reading of a text, and go out as the characters they are.
void make_readable(json& value) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    if (!is_utf8(text)) text = latin1_as_utf8(text);
  } else if (value.is_structured()) {
    for (json& item : value) make_readable(item);
  }
}

void send(Server& server, json message) {
  make_readable(message);
  server.outbox.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void respond(Server& server, const json& id, json result) {
  send(server, json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void respond_error(Server& server, const json& id, int code, const std::string& message) {
  send(server, json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

constexpr int message_error = 1;
constexpr int message_warning = 2;

// Tells the user what the server refused or lost and why: in the editor's
// message window the first time that `kind` of failure happens, in the log
// every time.
void tell(Server& server, const std::string& kind, const std::string& message, int type = message_warning) {
  if (server.told.insert(kind).second)
    send(
        server,
        json{{"jsonrpc", "2.0"}, {"method", "window/showMessage"}, {"params", {{"type", type}, {"message", message}}}});
  send(server,
       json{{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", type}, {"message", message}}}});
}

// What a JSON exception says, without the library's tag.
std::string reason(const json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') what.remove_prefix(std::min(what.size(), what.find("] ") + 2));
  return std::string(what);
}

json to_json(Position p) {
  return json{{"line", p.line}, {"character", p.character}};
}
json to_json(const Range& r) {
  return json{{"start", to_json(r.start)}, {"end", to_json(r.end)}};
}

Position position_from(const json& j) {
  return Position{j.at("line").get<long long>(), j.at("character").get<long long>()};
}
Range range_from(const json& j) {
  return Range{position_from(j.at("start")), position_from(j.at("end"))};
}

json diagnostic_json(const Finding& f) {
  json d{{"range", to_json(f.range)},
         {"severity", f.severity},
         {"code", f.code},
         {"source", "qbtool"},
         {"message", f.message}};
  for (const RelatedPlace& r : f.related)
    d["relatedInformation"].push_back(
        json{{"location", {{"uri", r.uri}, {"range", to_json(r.range)}}}, {"message", r.message}});
  return d;
}

// Appends `text` as a JSON string literal. Printable ASCII needs nothing but
// quotes and the two escapes; anything else is escaped by the library (bytes
// that are not UTF-8 read as Latin-1, as in send).
void append_quoted(std::string& out, const std::string& text) {
  std::size_t escapes = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      out += json(text_as_utf8(text)).dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    }
    escapes += c == '"' || c == '\\' ? 1 : 0;
  }
  out += '"';
  if (escapes == 0) {
    out += text;
  } else {
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  out += '"';
}

void append_number(std::string& out, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_range(std::string& out, const Range& r) {
  out += R"({"start":{"line":)";
  append_number(out, r.start.line);
  out += R"(,"character":)";
  append_number(out, r.start.character);
  out += R"(},"end":{"line":)";
  append_number(out, r.end.line);
  out += R"(,"character":)";
  append_number(out, r.end.character);
  out += "}}";
}

// Diagnostics are sent after every change, thousands at a time for a large
// script: their fixed shape is written straight into the message, with only
// the strings going through the library, rather than built as JSON objects.
// A list the same as the one sent last is not sent again: an editor spends
// as long on each as the server, for nothing.
void publish(Server& server, Document& doc) {
  // What the analysis has to say once, such as the names file it read.
  for (const std::string& line : server.workspace.log)
    send(server,
         json{{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", line}}}});
  server.workspace.log.clear();
  std::string out = R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":)";
  append_quoted(out, doc.uri);
  out += R"(,"diagnostics":[)";
  for (const Finding& f : doc.findings) {
    if (&f != doc.findings.data()) out += ',';
    out += R"({"range":)";
    append_range(out, f.range);
    out += R"(,"severity":)";
    append_number(out, f.severity);
    out += R"(,"source":"qbtool","code":)";
    append_quoted(out, f.code);
    out += R"(,"message":)";
    append_quoted(out, f.message);
    if (!f.related.empty()) {
      out += R"(,"relatedInformation":[)";
      for (const RelatedPlace& r : f.related) {
        if (&r != f.related.data()) out += ',';
        out += R"({"location":{"uri":)";
        append_quoted(out, r.uri);
        out += R"(,"range":)";
        append_range(out, r.range);
        out += R"(},"message":)";
        append_quoted(out, r.message);
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  out += "]}}";
  const std::size_t hash = std::hash<std::string>{}(out);
  if (doc.published && doc.published_hash == hash) return;
  doc.published = true;
  doc.published_hash = hash;
  server.outbox.push_back(std::move(out));
}

bool reads(const Document& doc, const std::string& key) {
  if (std::find(doc.included_paths.begin(), doc.included_paths.end(), key) != doc.included_paths.end()) return true;
  return doc.names_file != nullptr && normal_path(doc.names_file->path) == key;
}

// The file at `key` (a normal path) is not what the open documents read:
// a names file there is read again, and every document that read it is
// analysed again.
void file_changed(Server& server, const std::string& key) {
  auto& names_files = server.workspace.names_files;
  for (auto it = names_files.begin(); it != names_files.end();)
    it = normal_path(it->first) == key ? names_files.erase(it) : std::next(it);
  for (auto& [uri, doc] : server.workspace.documents)
    if (reads(doc, key)) doc.stale = true;
}

// The document changed: it, and every other open document that includes it,
// is analysed again once the changes that came together are in.
void refresh(Server& server, Document& doc) {
  doc.stale = true;
  if (!doc.path.empty()) file_changed(server, normal_path(doc.path));
}

// Asks the editor to report changes to the files the documents read, those it
// was not asked about yet.
void register_watchers(Server& server) {
  json watchers = json::array();
  for (const auto& [path, stamp] : server.watched)
    if (server.registered.insert(path).second) watchers.push_back(json{{"globPattern", path}});
  if (watchers.empty()) return;
  const long long id = ++server.next_request;
  send(server, json{{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", "client/registerCapability"},
                    {"params",
                     {{"registrations", json::array({json{{"id", "qbtool-files-" + std::to_string(id)},
                                                          {"method", "workspace/didChangeWatchedFiles"},
                                                          {"registerOptions", {{"watchers", watchers}}}}})}}}});
}

// The files read from the disk by the open documents as they now stand: the
// included texts not open in the editor (those come from the editor) and the
// names files. A file already watched keeps the stamp it had.
void track_files(Server& server) {
  std::set<std::string> open;
  for (const auto& [uri, doc] : server.workspace.documents)
    if (!doc.path.empty()) open.insert(normal_path(doc.path));
  std::map<std::string, FileStamp> now;
  const auto keep = [&](const std::string& key) {
    const auto known = server.watched.find(key);
    now.emplace(key, known != server.watched.end() ? known->second : file_stamp(key));
  };
  for (const auto& [uri, doc] : server.workspace.documents) {
    for (const std::string& key : doc.included_paths)
      if (open.count(key) == 0) keep(key);
    if (doc.names_file != nullptr) keep(normal_path(doc.names_file->path));
  }
  server.watched = std::move(now);
  if (server.client_watches) register_watchers(server);
}

Document* document_of(Server& server, const json& params) {
  const auto found = server.workspace.documents.find(params.at("textDocument").at("uri").get<std::string>());
  return found == server.workspace.documents.end() ? nullptr : &found->second;
}

std::size_t offset_at(const Document& doc, const json& params) {
  return offset_of(doc.text, doc.lines, position_from(params.at("position")));
}

json markdown(const Hover& h) {
  return json{{"contents", {{"kind", "markdown"}, {"value", h.markdown}}}, {"range", to_json(h.range)}};
}

json location_json(const Location& l) {
  return json{{"uri", l.uri}, {"range", to_json(l.range)}};
}

int completion_kind(CompletionItem::Kind kind) {
  switch (kind) {
    case CompletionItem::Kind::keyword:
      return 14;
    case CompletionItem::Kind::form:
      return 15;  // snippet
    case CompletionItem::Kind::name:
      break;
  }
  return 21;  // constant
}

json completion_json(const std::vector<CompletionItem>& items) {
  json list = json::array();
  for (const CompletionItem& item : items) {
    json entry{{"label", item.label},
               {"kind", completion_kind(item.kind)},
               {"detail", item.detail},
               {"documentation", item.documentation}};
    if (!item.insert_text.empty()) entry["insertText"] = item.insert_text;
    list.push_back(std::move(entry));
  }
  return list;
}

json symbols_json(const std::vector<Symbol>& symbols) {
  json list = json::array();
  for (const Symbol& s : symbols)
    list.push_back(json{{"name", s.name},
                        {"kind", s.kind == Symbol::Kind::function ? 12 : 14},  // function, constant
                        {"range", to_json(s.range)},
                        {"selectionRange", to_json(s.selection)}});
  return list;
}

json folds_json(const std::vector<Fold>& folds) {
  json list = json::array();
  for (const Fold& f : folds) list.push_back(json{{"startLine", f.start}, {"endLine", f.end}});
  return list;
}

json hints_json(const std::vector<InlayHint>& hints) {
  json list = json::array();
  for (const InlayHint& h : hints)
    list.push_back(json{{"position", to_json(h.position)}, {"label", h.label}, {"paddingLeft", true}});
  return list;
}

// The files below the workspace's root that a workspace search reads, at most
// this many and none larger than this: a root that is a whole disk must not
// keep the editor waiting.
constexpr std::size_t most_scanned_files = 2000;
constexpr std::uint64_t largest_scanned_file = 16u << 20;

bool is_script_file(const std::string& path) {
  const std::size_t n = path.size();
  if (n < 4 || path[n - 4] != '.' || (path[n - 3] | 0x20) != 'q' || (path[n - 2] | 0x20) != 'b') return false;
  const char last = static_cast<char>(path[n - 1] | 0x20);
  return last == 's' || last == 'i';
}

// Functions and names of the open documents and of the scripts and tables
// below the root, whose name holds `query` (in any case). A file on disk is
// read again only when its size or time changed.
json workspace_symbols_json(Server& server, const std::string& query) {
  std::vector<WorkspaceSymbol> found;
  std::set<std::string> open;
  for (const auto& [uri, doc] : server.workspace.documents) {
    if (!doc.path.empty()) open.insert(normal_path(doc.path));
    for (WorkspaceSymbol& s : workspace_symbols(doc)) found.push_back(std::move(s));
  }
  std::map<std::string, Server::FileSymbols> kept;
  if (!server.workspace.root.empty()) {
    TreeListing tree = list_tree(server.workspace.root);
    std::sort(tree.entries.begin(), tree.entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    for (const TreeEntry& entry : tree.entries) {
      if (kept.size() >= most_scanned_files) break;
      if (entry.kind != TreeKind::file || !is_script_file(entry.path) || entry.size > largest_scanned_file) continue;
      if (open.count(normal_path(entry.path)) != 0) continue;
      const FileStamp stamp = file_stamp(entry.path);
      auto cached = server.file_symbols.find(entry.path);
      if (cached == server.file_symbols.end() || !(cached->second.stamp == stamp)) {
        Bytes bytes;
        if (read_whole_file(entry.path, bytes) != ReadStatus::ok) continue;
        Server::FileSymbols read{stamp, file_symbols(entry.path,
                                                     std::string(bytes.begin(), bytes.end()),
                                                     server.workspace.thug1_mode)};
        cached = server.file_symbols.insert_or_assign(entry.path, std::move(read)).first;
      }
      kept.insert(*cached);
    }
  }
  server.file_symbols = std::move(kept);  // files gone from the disk are forgotten
  for (const auto& [path, file] : server.file_symbols)
    found.insert(found.end(), file.symbols.begin(), file.symbols.end());
  const std::string wanted = fold_name(query);
  json list = json::array();
  for (const WorkspaceSymbol& s : found) {
    if (fold_name(s.name).find(wanted) == std::string::npos) continue;
    list.push_back(json{{"name", s.name},
                        {"kind", s.kind == Symbol::Kind::function ? 12 : 14},
                        {"location", location_json(s.location)}});
  }
  return list;
}

json action_json(const Action& action) {
  const Fix& fix = action.fix;
  json edit = {{"range", to_json(fix.range)}, {"newText", fix.new_text}};
  json a = {{"title", fix.title}, {"kind", "quickfix"}, {"edit", {{"changes", {{fix.uri, json::array({edit})}}}}}};
  if (action.finding != nullptr) a["diagnostics"] = json::array({diagnostic_json(*action.finding)});
  return a;
}

json initialize(Server& server, const json& params) {
  // The workspace folder is where includes are looked up first, as the working folder is for -c.
  std::string root;
  if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
      !params["workspaceFolders"].empty())
    root = uri_to_path(params["workspaceFolders"][0].at("uri").get<std::string>());
  if (root.empty() && params.contains("rootUri") && params["rootUri"].is_string())
    root = uri_to_path(params["rootUri"].get<std::string>());
  if (root.empty() && params.contains("rootPath") && params["rootPath"].is_string())
    root = params["rootPath"].get<std::string>();
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  server.workspace.root = root;
  if (params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
    const json& options = params["initializationOptions"];
    if (options.contains("thug1") && options["thug1"].is_boolean())
      server.workspace.thug1_mode = options["thug1"].get<bool>();
    // How the editor reads the files it opens: "latin1", "utf-8", or a list
    // tried in turn ("utf-8,latin1" is the one reading, as without it).
    if (options.contains("encoding")) {
      const json& named = options["encoding"];
      const auto list = named.is_string() ? encodings_named(named.get<std::string>()) : std::nullopt;
      if (list) {
        server.workspace.read_as = *list;
      } else {
        tell(server, "encoding",
             "The encoding " + named.dump() +
                 " is not one qbtool knows (\"utf-8\", \"latin1\" or a list of them): files are read as UTF-8 "
                 "when they are valid UTF-8, else as Latin-1");
      }
    }
  }
  // Changes to files on disk come from the editor where it can watch them for
  // us; otherwise the server looks at them itself.
  const json* watching = &params;
  for (const char* key : {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"}) {
    watching = watching->is_object() && watching->contains(key) ? &(*watching)[key] : nullptr;
    if (watching == nullptr) break;
  }
  server.client_watches = watching != nullptr && watching->is_boolean() && watching->get<bool>();
  server.initialized = true;
  return json{{"capabilities",
               {{"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                {"hoverProvider", true},
                {"definitionProvider", true},
                {"completionProvider", {{"triggerCharacters", json::array({"$", "\""})}}},
                {"codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}}},
                {"documentSymbolProvider", true},
                {"semanticTokensProvider",
                 {{"legend", {{"tokenTypes", semantic_token_types()}, {"tokenModifiers", json::array()}}},
                  {"full", true}}},
                {"foldingRangeProvider", true},
                {"inlayHintProvider", true},
                {"workspaceSymbolProvider", true},
                {"referencesProvider", true},
                {"documentHighlightProvider", true},
                {"renameProvider", {{"prepareProvider", true}}},
                {"documentFormattingProvider", true}}},
              {"serverInfo", {{"name", "qbtool"}, {"version", QBTOOL_VERSION}}}};
}

bool is_qb_file(const std::string& path) {
  const std::size_t n = path.size();
  return n >= 3 && path[n - 3] == '.' && (path[n - 2] | 0x20) == 'q' && (path[n - 1] | 0x20) == 'b';
}

// How the editor read the document's file: as the client said it reads
// files, else by the one reading of a text; a file not on disk is in the
// first encoding the client named, else UTF-8.
Encoding editor_encoding(const Server& server, const Document& doc) {
  const std::vector<Encoding>& read_as = server.workspace.read_as;
  // A QB file shown as its decompiled text: the bytes on disk are the
  // compiled file, and the text's strings are the game's bytes as they are.
  if (is_qb_file(doc.path)) return Encoding::latin1;
  Bytes disk;
  if (!doc.path.empty() && read_whole_file(doc.path, disk) == ReadStatus::ok)
    return encoding_of(std::string_view(reinterpret_cast<const char*>(disk.data()), disk.size()), read_as);
  return read_as.empty() ? Encoding::utf8 : read_as.front();
}

// Whether Latin-1 holds every character of a UTF-8 text.
bool latin1_holds(std::string_view text) {
  for (std::size_t k = 0; k < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence(text, k, &code);
    if (length > 1 && code > 0xFF) return false;
    k += length == 0 ? 1 : length;
  }
  return true;
}

// The editor's text (UTF-8, as the protocol carries it) as the bytes its
// file has, by how the editor read the file. Lengths are counted in these
// bytes. The text is taken, not copied: it may be a whole script.
void take_text(Server& server, Document& doc, std::string text) {
  doc.encoding = editor_encoding(server, doc);
  if (doc.encoding == Encoding::latin1 && !latin1_holds(text)) {
    // Characters past Latin-1: the editor did not read the file as Latin-1.
    doc.encoding = Encoding::utf8;
    server.workspace.log.push_back("'" + doc.uri + "' holds characters that Latin-1 cannot: it is read as UTF-8");
  }
  std::size_t unheld = 0;
  doc.text = from_protocol(std::move(text), doc.encoding, unheld);
}

void open_document(Server& server, json& params) {
  json& item = params.at("textDocument");
  const std::string uri = item.at("uri").get<std::string>();
  json& given = item.at("text");
  if (!given.is_string())
    throw std::invalid_argument(std::string("text must be a string, but is ") + given.type_name());
  std::string& text = given.get_ref<std::string&>();
  // Opened again: a later failure on it is news again.
  server.lost.erase(uri);
  server.told.erase("lost " + uri);
  server.told.erase("not open " + uri);
  Document& doc = server.workspace.documents[uri];
  doc.uri = uri;
  doc.path = uri_to_path(uri);
  take_text(server, doc, std::move(text));
  doc.lines = index_lines(doc.text, doc.encoding);
  doc.published = false;
  refresh(server, doc);
}

struct Change {
  bool whole = true;  // no range: the whole text
  Range range;
  std::string* text = nullptr;  // in the message, taken from it when used
};

void saved_document(Server& server, const json& params) {
  // What was written may be read by other documents, through an include or as a names file.
  const std::string path = uri_to_path(params.at("textDocument").at("uri").get<std::string>());
  if (!path.empty()) file_changed(server, normal_path(path));
  check_files(server);
}

void watched_files_changed(Server& server, const json& params) {
  for (const json& change : params.at("changes")) {
    const std::string path = uri_to_path(change.at("uri").get<std::string>());
    if (path.empty()) continue;
    const std::string key = normal_path(path);
    const auto known = server.watched.find(key);
    if (known != server.watched.end()) known->second = file_stamp(key);
    file_changed(server, key);
  }
}

void change_document(Server& server, json& params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
  // Every change is read before any is made: a message refused halfway would
  // leave the text neither the editor's old one nor its new one.
  std::vector<Change> changes;
  for (json& change : params.at("contentChanges").get_ref<json::array_t&>()) {
    Change c;
    json& text = change.at("text");
    if (!text.is_string())
      throw std::invalid_argument(std::string("text must be a string, but is ") + text.type_name());
    c.text = &text.get_ref<std::string&>();
    c.whole = !change.contains("range");
    if (!c.whole) c.range = range_from(change.at("range"));
    changes.push_back(c);
  }
  const auto found = server.workspace.documents.find(uri);
  if (found == server.workspace.documents.end()) {
    const auto lost = server.lost.find(uri);
    tell(server, "not open " + uri,
         "Changes to '" + uri + "' are ignored: " +
             (lost != server.lost.end() ? lost->second + "; open it again to have it checked"
                                        : std::string("it is not open")));
    return;
  }
  Document& doc = found->second;
  // Incremental sync: a change with a range replaces that range, one without
  // is the whole text. Editors send only what was typed, so a keystroke in a
  // large script costs no parse of the whole text, and its line starts are
  // kept in step for the next change (the analysis waits for the batch).
  bool outside = false;
  std::size_t unheld = 0;
  for (const Change& change : changes) {
    std::string text = from_protocol(std::move(*change.text), doc.encoding, unheld);
    if (change.whole) {
      doc.text = std::move(text);
      doc.lines = index_lines(doc.text, doc.encoding);
    } else {
      outside = !replace_range(doc.text, doc.lines, change.range, text) || outside;
    }
  }
  if (outside)
    tell(server, "outside " + uri,
         "A change to '" + uri +
             "' reached past the end of its line or text as the server holds it; it was made at the end, and "
             "the findings may not match the editor's text until the file is opened again");
  if (unheld > 0)
    tell(server, "unheld " + uri,
         "'" + uri + "' is read as Latin-1, which cannot hold some of the characters typed into it: " +
             "qbtool reads each of them as '?'");
  refresh(server, doc);
}

// Drops a document: the editor closed it, or the server lost its text.
void forget_document(Server& server, const std::string& uri) {
  const auto found = server.workspace.documents.find(uri);
  if (found == server.workspace.documents.end()) return;
  const std::string path = found->second.path;
  server.workspace.documents.erase(found);
  send(server, json{{"jsonrpc", "2.0"},
                    {"method", "textDocument/publishDiagnostics"},
                    {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
  // Texts that include it now read it from the disk.
  if (!path.empty()) file_changed(server, normal_path(path));
  track_files(server);
}

void close_document(Server& server, const json& params) {
  forget_document(server, params.at("textDocument").at("uri").get<std::string>());
}

// The editor's text of `uri` is unknown now: the document is dropped, and
// the user told why and what to do.
void lose_document(Server& server, const std::string& uri, const std::string& why) {
  forget_document(server, uri);
  server.lost[uri] = why;
  tell(server, "lost " + uri, "'" + uri + "' is not checked: " + why + "; open it again to have it checked",
       message_error);
}

void notification(Server& server, const std::string& method, json& params) {
  if (method == "exit") {
    server.exited = true;
    server.exit_code = server.shut_down ? 0 : 1;
    return;
  }
  if (!server.initialized || server.shut_down) return;
  if (method == "textDocument/didOpen") {
    open_document(server, params);
  } else if (method == "textDocument/didChange") {
    change_document(server, params);
  } else if (method == "textDocument/didClose") {
    close_document(server, params);
  } else if (method == "textDocument/didSave") {
    saved_document(server, params);
  } else if (method == "workspace/didChangeWatchedFiles") {
    watched_files_changed(server, params);
  }
  // Anything else ("initialized", "$/..." and the rest) needs no answer.
}

// References, highlights, rename and formatting: the requests that read
// every document's names or edit the text.
bool edits_names(const std::string& method) {
  return method == "textDocument/references" || method == "textDocument/documentHighlight" ||
         method == "textDocument/prepareRename" || method == "textDocument/rename" ||
         method == "textDocument/formatting";
}

constexpr int request_failed = -32803;

json workspace_edit(const std::vector<Fix>& edits) {
  json changes = json::object();
  for (const Fix& e : edits)
    changes[e.uri].push_back(json{{"range", to_json(e.range)}, {"newText", e.new_text}});
  return json{{"changes", changes}};
}

void names_request(Server& server, const json& id, const std::string& method, const json& params,
                   const Document& doc) {
  if (method == "textDocument/formatting") {
    const Formatting f = format_document(server.workspace, doc);
    if (!f.refusal.empty()) {
      send(server, json{{"jsonrpc", "2.0"},
                        {"method", "window/showMessage"},
                        {"params", {{"type", message_warning}, {"message", f.refusal}}}});
      return respond(server, id, json::array());
    }
    json edits = json::array();
    if (f.edit) edits.push_back(json{{"range", to_json(f.edit->range)}, {"newText", f.edit->new_text}});
    return respond(server, id, std::move(edits));
  }
  const std::size_t offset = offset_at(doc, params);
  if (method == "textDocument/documentHighlight") {
    json list = json::array();
    for (const Highlight& h : highlights(doc, offset))
      list.push_back(json{{"range", to_json(h.range)}, {"kind", h.write ? 3 : 2}});
    return respond(server, id, std::move(list));
  }
  if (method == "textDocument/references") {
    bool declarations = false;
    if (params.contains("context") && params["context"].is_object() &&
        params["context"].contains("includeDeclaration"))
      declarations = params["context"]["includeDeclaration"].get<bool>();
    json list = json::array();
    for (const Location& l : references(server.workspace, doc, offset, declarations)) list.push_back(location_json(l));
    return respond(server, id, std::move(list));
  }
  if (method == "textDocument/prepareRename") {
    const RenameStart start = prepare_rename(server.workspace, doc, offset);
    if (!start.ok) return respond_error(server, id, request_failed, start.refusal);
    return respond(server, id, json{{"range", to_json(start.range)}, {"placeholder", start.placeholder}});
  }
  const RenameEdits r = rename(server.workspace, doc, offset, params.at("newName").get<std::string>());
  if (!r.refusal.empty()) return respond_error(server, id, request_failed, r.refusal);
  respond(server, id, workspace_edit(r.edits));
}

void request(Server& server, const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (server.initialized) return respond_error(server, id, invalid_request, "initialize was sent already");
    return respond(server, id, initialize(server, params));
  }
  if (!server.initialized) return respond_error(server, id, server_not_initialized, "initialize comes first");
  if (server.shut_down) return respond_error(server, id, invalid_request, "the server is shutting down");
  if (method == "shutdown") {
    // What the editor sent before it is analysed and published first: nothing
    // it changed goes unanswered.
    settle(server);
    server.shut_down = true;
    return respond(server, id, nullptr);
  }
  const bool known = method == "textDocument/hover" || method == "textDocument/definition" ||
                     method == "textDocument/completion" || method == "textDocument/codeAction" ||
                     method == "textDocument/documentSymbol" || method == "textDocument/semanticTokens/full" ||
                     method == "textDocument/foldingRange" || method == "textDocument/inlayHint" ||
                     method == "workspace/symbol" || edits_names(method);
  if (!known) return respond_error(server, id, method_not_found, "unknown method: " + method);
  // An answer reads the analysis: it must be of the text as it now stands,
  // and of the files it reads as they now stand.
  if (!server.client_watches) check_files(server);
  settle(server);
  if (method == "workspace/symbol") {
    const std::string query = params.contains("query") ? params.at("query").get<std::string>() : std::string();
    return respond(server, id, workspace_symbols_json(server, query));
  }
  const Document* doc = document_of(server, params);
  if (doc == nullptr) {
    const auto lost = server.lost.find(params.at("textDocument").at("uri").get<std::string>());
    return respond_error(server, id, invalid_params,
                         "the document is not open" + (lost == server.lost.end() ? "" : ": " + lost->second));
  }
  if (method == "textDocument/hover") {
    const auto found = hover(*doc, offset_at(*doc, params));
    return respond(server, id, found ? markdown(*found) : json(nullptr));
  }
  if (method == "textDocument/definition") {
    const auto found = definition(*doc, offset_at(*doc, params));
    return respond(server, id, found ? location_json(*found) : json(nullptr));
  }
  if (method == "textDocument/completion")
    return respond(server, id, completion_json(completion(*doc, offset_at(*doc, params))));
  if (method == "textDocument/documentSymbol") return respond(server, id, symbols_json(document_symbols(*doc)));
  if (method == "textDocument/semanticTokens/full") return respond(server, id, json{{"data", semantic_tokens(*doc)}});
  if (method == "textDocument/foldingRange") return respond(server, id, folds_json(folding_ranges(*doc)));
  if (method == "textDocument/inlayHint")
    return respond(server, id, hints_json(inlay_hints(*doc, range_from(params.at("range")))));
  if (edits_names(method)) return names_request(server, id, method, params, *doc);
  json actions = json::array();
  for (const Action& action : code_actions(*doc, range_from(params.at("range"))))
    actions.push_back(action_json(action));
  respond(server, id, std::move(actions));
}

// What a method's parameters say of the document it is about ("" for none).
std::string document_uri(const json& params) {
  if (!params.is_object() || !params.contains("textDocument")) return {};
  const json& item = params["textDocument"];
  if (!item.is_object() || !item.contains("uri") || !item["uri"].is_string()) return {};
  return item["uri"].get<std::string>();
}

bool opens_or_changes(const std::string& method) {
  return method == "textDocument/didOpen" || method == "textDocument/didChange";
}

// What the start of a message too large to read says: its id, method and
// document, as far as they come before the cut.
struct MessageHead : nlohmann::json_sax<json> {
  json id;
  bool has_id = false;
  std::string method;
  std::string uri;
  std::vector<std::string> path;  // the keys down to the value being read
  std::string last_key;

  bool value(const json& v) {
    if (path.size() == 1 && last_key == "id" && (v.is_number_integer() || v.is_string())) {
      id = v;
      has_id = true;
    } else if (path.size() == 1 && last_key == "method" && v.is_string()) {
      method = v.get<std::string>();
    } else if (path.size() == 3 && path[1] == "params" && path[2] == "textDocument" && last_key == "uri" &&
               v.is_string()) {
      uri = v.get<std::string>();
    }
    return true;
  }
  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    path.push_back(last_key);
    last_key.clear();
    return true;
  }
  bool key(string_t& k) override {
    last_key = k;
    return true;
  }
  bool end_object() override {
    if (!path.empty()) path.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    path.push_back(last_key + "[]");
    return true;
  }
  bool end_array() override {
    if (!path.empty()) path.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// A message too large to keep: a request gets its error answer, a document
// it would open or change is lost (its text is unknown now), and the user is
// told either way.
void refuse_too_large(Server& server, const Frame& frame) {
  MessageHead head;
  std::string start = frame.body;
  read_leniently(start);
  json::sax_parse(start, &head, json::input_format_t::json, false);
  const std::string why =
      format_text("a message of %zu bytes is more than the %zu bytes qbtool reads", frame.length, max_frame_body);
  const std::string what = head.method.empty() ? std::string("a message") : head.method;
  if (head.has_id) respond_error(server, head.id, invalid_request, why);
  if (!head.has_id && opens_or_changes(head.method) && !head.uri.empty()) return lose_document(server, head.uri, why);
  // A message that may have been a request: the answer has no id to name.
  if (!head.has_id && head.method.empty()) respond_error(server, nullptr, invalid_request, why);
  tell(server, "too large", "qbtool refused " + what + ": " + why);
}

// A message whose parameters are not what its method takes: a request is
// answered; a document the editor opened or changed and the server could
// not follow is lost (its text is unknown from here on); and the user is told.
void unreadable(Server& server, bool has_id, const json& id, const std::string& method, const json& params,
                const std::string& what) {
  if (has_id) return respond_error(server, id, invalid_params, what);
  const std::string uri = document_uri(params);
  if (opens_or_changes(method) && !uri.empty())
    return lose_document(server, uri, "qbtool could not read " + method + " (" + what + ")");
  tell(server, "params " + method, "qbtool ignored " + method + ": " + what);
}

}  // namespace

namespace {

// Builds a message as the library's parser does, with the long strings taken
// out of its body (take_long_strings) put back where they stood.
class MessageBuilder {
 public:
  using dom_t = nlohmann::detail::json_sax_dom_parser<json>;
  MessageBuilder(json& result, std::vector<LongString>& taken) : dom_(result, false), taken_(taken) {}
  bool errored() const { return dom_.is_errored(); }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) {
    if (next_ < taken_.size() && taken_[next_].literal == literal_++) {
      // Copied once more into the message; this one goes at once.
      json::string_t text = std::move(taken_[next_++].text);
      return dom_.string(text);
    }
    return dom_.string(v);
  }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return dom_.start_object(n); }
  bool key(json::string_t& k) {
    ++literal_;
    return dom_.key(k);
  }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  dom_t dom_;
  std::vector<LongString>& taken_;
  std::size_t literal_ = 0;  // string literals read, keys too
  std::size_t next_ = 0;     // of taken_
};

// The body as JSON (discarded when it is not). An opened script is held once
// by the body, and once by the message: not also in a parser's buffers.
json parse_message(std::string& body) {
  std::vector<LongString> taken = take_long_strings(body);
  if (!taken.empty()) body.shrink_to_fit();
  json message;
  MessageBuilder builder(message, taken);
  if (!json::sax_parse(body, &builder, json::input_format_t::json, true) || builder.errored())
    return json(json::value_t::discarded);
  return message;
}

}  // namespace

static void receive_message(Server& server, std::string body) {
  // A byte that is not UTF-8 (an editor sending a file's own bytes) would make
  // the whole message unreadable: it is read as the Latin-1 character it is.
  if (!is_utf8(body)) {
    const std::size_t taken = read_leniently(body);
    tell(server, "not UTF-8",
         taken == 1
             ? std::string("A message held a byte that is not UTF-8; qbtool read it as a Latin-1 character")
             : format_text("A message held %zu bytes that are not UTF-8; qbtool read each as a Latin-1 character",
                           taken));
  }
  json message = parse_message(body);
  std::string().swap(body);  // the message holds what it said
  if (message.is_discarded()) {
    tell(server, "not JSON", "qbtool ignored a message that is not JSON");
    return respond_error(server, nullptr, parse_error, "not JSON");
  }
  if (!message.is_object()) return respond_error(server, nullptr, invalid_request, "not a JSON-RPC message");
  json id = nullptr;
  const bool has_id = message.contains("id");
  if (has_id) {
    id = message["id"];
    if (!id.is_number_integer() && !id.is_string()) return respond_error(server, nullptr, invalid_request, "bad id");
  }
  if (!message.contains("method")) return;  // an answer to a request of ours: we send none
  if (!message["method"].is_string()) return respond_error(server, id, invalid_request, "method is not a string");
  const std::string method = message["method"].get<std::string>();
  // Taken out of the message, not copied: an opened script is all in it.
  json params = message.contains("params") ? std::move(message["params"]) : json::object();
  try {
    if (has_id) {
      request(server, id, method, params);
    } else {
      notification(server, method, params);
    }
  } catch (const json::exception& e) {
    unreadable(server, has_id, id, method, params, reason(e));
  } catch (const std::invalid_argument& e) {
    unreadable(server, has_id, id, method, params, e.what());
  } catch (const std::bad_alloc&) {
    if (has_id) return respond_error(server, id, internal_error, "out of memory");
    const std::string uri = document_uri(params);
    if (opens_or_changes(method) && !uri.empty()) return lose_document(server, uri, "out of memory");
    tell(server, "memory " + method, "qbtool ran out of memory on " + method);
  }
}

void receive_frame(Server& server, Frame&& frame) {
  switch (frame.kind) {
    case Frame::Kind::message:
      return receive_message(server, std::move(frame.body));
    case Frame::Kind::bad_header:
      tell(server, "bad header", "qbtool ignored a frame whose header has no Content-Length");
      return respond_error(server, nullptr, parse_error, "a frame header without a Content-Length");
    case Frame::Kind::too_large:
      return refuse_too_large(server, frame);
  }
}

void receive_frame(Server& server, const Frame& frame) {
  receive_frame(server, Frame(frame));
}

void handle_message(Server& server, std::string_view text) {
  receive_message(server, std::string(text));
  settle(server);
}

void handle_frame(Server& server, const Frame& frame) {
  receive_frame(server, frame);
  settle(server);
}

bool settle(Server& server) {
  bool any = false;
  double slowest = 0;
  for (auto& [uri, doc] : server.workspace.documents) {
    if (!doc.stale) continue;
    doc.stale = false;
    any = true;
    const auto start = std::chrono::steady_clock::now();
    try {
      analyse(server.workspace, doc);
      publish(server, doc);
    } catch (const std::bad_alloc&) {
      // The document keeps what was found of it; the next change tries again.
    }
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (!any) return false;
  server.last_analysis_seconds = slowest;
  track_files(server);
  return true;
}

bool check_files(Server& server) {
  bool any = false;
  for (auto& [key, stamp] : server.watched) {
    const FileStamp now = file_stamp(key);
    if (now == stamp) continue;
    stamp = now;
    file_changed(server, key);
    any = true;
  }
  return any;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often files on disk are looked at while the editor is quiet.
constexpr auto check_interval = std::chrono::seconds(2);
// Changes that arrive in a burst (an editor replaying a macro, a paste that
// it sends in pieces) are analysed once, after the burst: when an analysis
// takes long, the server waits a little for the next change before starting
// one (a quarter of the last analysis, at most `longest_wait`), but never lets
// a change go unanalysed longer than `longest_delay` for it.
constexpr double longest_wait = 0.05;
constexpr auto longest_delay = std::chrono::seconds(3);

bool has_stale(const Server& server) {
  for (const auto& [uri, doc] : server.workspace.documents)
    if (doc.stale) return true;
  return false;
}

int milliseconds_until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool flush(Server& server, std::FILE* out) {
  std::string bytes;
  for (const std::string& message : server.outbox) bytes += frame_message(message);
  server.outbox.clear();
  return bytes.empty() || write_stream(out, bytes.data(), bytes.size()) == 0;
}

}  // namespace

int run_server(std::FILE* in, std::FILE* out) {
  prepare_binary_input();
#if defined(__GLIBC__)
  // A large block (a script, its frame, the compile's stream) goes back to the
  // system when freed. glibc would otherwise raise this bound to the size of
  // each large block freed and keep the next ones of that size in its heap,
  // where what a long-running server frees stays its memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  Server server;
  FrameReader reader;
  Frame frame;
  std::string buffer(std::size_t{1} << 16, '\0');
  Clock::time_point last_check = Clock::now();
  Clock::time_point stale_since{};
  bool stale = false;
  for (;;) {
    // Input that is waiting is read before anything is analysed: the changes
    // that came together are analysed once.
    int wait = -1;
    if (stale) {
      const double pause = std::min(server.last_analysis_seconds / 4, longest_wait);
      wait = std::min(static_cast<int>(pause * 1000), milliseconds_until(stale_since + longest_delay));
    } else if (!server.client_watches && !server.watched.empty()) {
      wait = milliseconds_until(last_check + check_interval);
    }
    if (wait >= 0 && wait_for_input(in, wait) == InputWait::timeout) {
      if (!stale) {
        check_files(server);
        last_check = Clock::now();
      }
      settle(server);
      stale = false;
      if (!flush(server, out)) return 1;
      continue;
    }
    const std::ptrdiff_t n = read_available(in, buffer.data(), buffer.size());
    if (n <= 0) return server.shut_down ? 0 : 1;  // the editor went away
    feed(reader, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (!server.exited && next_frame(reader, frame)) {
      receive_frame(server, std::move(frame));  // a whole script, perhaps: not kept while it is analysed
      if (!flush(server, out)) return 1;
    }
    if (server.exited) return server.exit_code;
    const bool now_stale = has_stale(server);
    if (now_stale && !stale) stale_since = Clock::now();
    stale = now_stale;
  }
}

}  // namespace qb::lsp
