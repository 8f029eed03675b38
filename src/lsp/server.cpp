#include "lsp/server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>

#include "common/console.hpp"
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

void send(Server& server, const json& message) {
  // Texts from the document may hold bytes that are not UTF-8: they go out replaced, never as an exception.
  server.outbox.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void respond(Server& server, const json& id, json result) {
  send(server, json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void respond_error(Server& server, const json& id, int code, const std::string& message) {
  send(server, json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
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
  return json{{"range", to_json(f.range)},
              {"severity", f.severity},
              {"code", f.code},
              {"source", "qbtool"},
              {"message", f.message}};
}

// Appends `text` as a JSON string literal. Printable ASCII needs nothing but
// quotes and the two escapes; anything else is escaped by the library (which
// also replaces bytes that are not UTF-8).
void append_quoted(std::string& out, const std::string& text) {
  std::size_t escapes = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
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
    out += R"({"range":{"start":{"line":)";
    append_number(out, f.range.start.line);
    out += R"(,"character":)";
    append_number(out, f.range.start.character);
    out += R"(},"end":{"line":)";
    append_number(out, f.range.end.line);
    out += R"(,"character":)";
    append_number(out, f.range.end.character);
    out += R"(}},"severity":)";
    append_number(out, f.severity);
    out += R"(,"source":"qbtool","code":)";
    append_quoted(out, f.code);
    out += R"(,"message":)";
    append_quoted(out, f.message);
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

json completion_json(const std::vector<CompletionItem>& items) {
  json list = json::array();
  for (const CompletionItem& item : items) {
    json entry{{"label", item.label},
               {"kind", 21},  // constant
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
                        {"kind", 12},  // function
                        {"range", to_json(s.range)},
                        {"selectionRange", to_json(s.selection)}});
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
                {"documentSymbolProvider", true}}},
              {"serverInfo", {{"name", "qbtool"}, {"version", QBTOOL_VERSION}}}};
}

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

void open_document(Server& server, json& params) {
  json& item = params.at("textDocument");
  const std::string uri = item.at("uri").get<std::string>();
  std::string text = std::move(item.at("text").get_ref<std::string&>());
  Document& doc = server.workspace.documents[uri];
  doc.uri = uri;
  doc.path = uri_to_path(uri);
  doc.text = std::move(text);
  doc.lines = index_lines(doc.text);
  doc.published = false;
  refresh(server, doc);
}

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

void change_document(Server& server, const json& params) {
  Document* doc = document_of(server, params);
  if (doc == nullptr) return;
  const json& changes = params.at("contentChanges");
  if (!changes.is_array()) return;
  // Incremental sync: a change with a range replaces that range, one without
  // is the whole text. Editors send only what was typed, so a keystroke in a
  // large script costs no parse of the whole text, and its line starts are
  // kept in step for the next change (the analysis waits for the batch).
  for (const json& change : changes) {
    const std::string& text = change.at("text").get_ref<const std::string&>();
    if (!change.contains("range")) {
      doc->text = text;
      doc->lines = index_lines(doc->text);
    } else {
      const Range range = range_from(change.at("range"));
      const std::size_t begin = offset_of(doc->text, doc->lines, range.start);
      const std::size_t end = std::max(begin, offset_of(doc->text, doc->lines, range.end));
      // A little room to grow, not the double a string takes when it runs out: a large script is held once.
      const std::size_t size = doc->text.size() - (end - begin) + text.size();
      if (size > doc->text.capacity()) doc->text.reserve(size + size / 64 + 4096);
      doc->text.replace(begin, end - begin, text);
      replace_lines(doc->lines, begin, end, text);
    }
  }
  refresh(server, *doc);
}

void close_document(Server& server, const json& params) {
  const std::string uri = params.at("textDocument").at("uri").get<std::string>();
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

void request(Server& server, const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (server.initialized) return respond_error(server, id, invalid_request, "initialize was sent already");
    return respond(server, id, initialize(server, params));
  }
  if (!server.initialized) return respond_error(server, id, server_not_initialized, "initialize comes first");
  if (server.shut_down) return respond_error(server, id, invalid_request, "the server is shutting down");
  if (method == "shutdown") {
    server.shut_down = true;
    return respond(server, id, nullptr);
  }
  const bool known = method == "textDocument/hover" || method == "textDocument/definition" ||
                     method == "textDocument/completion" || method == "textDocument/codeAction" ||
                     method == "textDocument/documentSymbol";
  if (!known) return respond_error(server, id, method_not_found, "unknown method: " + method);
  // An answer reads the analysis: it must be of the text as it now stands,
  // and of the files it reads as they now stand.
  if (!server.client_watches) check_files(server);
  settle(server);
  const Document* doc = document_of(server, params);
  if (doc == nullptr) return respond_error(server, id, invalid_params, "the document is not open");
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
  json actions = json::array();
  for (const Action& action : code_actions(*doc, range_from(params.at("range"))))
    actions.push_back(action_json(action));
  respond(server, id, std::move(actions));
}

}  // namespace

static void receive_message(Server& server, std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return respond_error(server, nullptr, parse_error, "not JSON");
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
    if (has_id) respond_error(server, id, invalid_params, e.what());
  } catch (const std::bad_alloc&) {
    if (has_id) respond_error(server, id, internal_error, "out of memory");
  }
}

void receive_frame(Server& server, const Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::message:
      return receive_message(server, frame.body);
    case Frame::Kind::bad_header:
      return respond_error(server, nullptr, parse_error, "a frame header without a Content-Length");
    case Frame::Kind::too_large:
      return respond_error(server, nullptr, invalid_request, "a message too large to read");
  }
}

void handle_message(Server& server, std::string_view text) {
  receive_message(server, text);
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
      receive_frame(server, frame);
      std::string().swap(frame.body);  // a whole script, perhaps: not kept while it is analysed
      if (!flush(server, out)) return 1;
    }
    if (server.exited) return server.exit_code;
    const bool now_stale = has_stale(server);
    if (now_stale && !stale) stale_since = Clock::now();
    stale = now_stale;
  }
}

}  // namespace qb::lsp
