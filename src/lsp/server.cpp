#include "lsp/server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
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
void publish(Server& server, const Document& doc) {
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
  server.outbox.push_back(std::move(out));
}

// Analyses the document again, then every other open document that includes it.
void refresh(Server& server, Document& doc) {
  analyse(server.workspace, doc);
  publish(server, doc);
  if (doc.path.empty()) return;
  const std::string key = normal_path(doc.path);
  for (auto& [uri, other] : server.workspace.documents) {
    if (&other == &doc) continue;
    if (std::find(other.included_paths.begin(), other.included_paths.end(), key) == other.included_paths.end())
      continue;
    analyse(server.workspace, other);
    publish(server, other);
  }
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
  server.initialized = true;
  return json{{"capabilities",
               {{"textDocumentSync", {{"openClose", true}, {"change", 2}}},  // incremental
                {"hoverProvider", true},
                {"definitionProvider", true},
                {"completionProvider", {{"triggerCharacters", json::array({"$", "\""})}}},
                {"codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}}},
                {"documentSymbolProvider", true}}},
              {"serverInfo", {{"name", "qbtool"}, {"version", QBTOOL_VERSION}}}};
}

void open_document(Server& server, const json& params) {
  const json& item = params.at("textDocument");
  const std::string uri = item.at("uri").get<std::string>();
  Document& doc = server.workspace.documents[uri];
  doc.uri = uri;
  doc.path = uri_to_path(uri);
  doc.text = item.at("text").get<std::string>();
  refresh(server, doc);
}

void change_document(Server& server, const json& params) {
  Document* doc = document_of(server, params);
  if (doc == nullptr) return;
  const json& changes = params.at("contentChanges");
  if (!changes.is_array()) return;
  // Incremental sync: a change with a range replaces that range, one without
  // is the whole text. Editors send only what was typed, so a keystroke in a
  // large script costs no parse of the whole text.
  bool first = true;
  for (const json& change : changes) {
    const std::string& text = change.at("text").get_ref<const std::string&>();
    if (!change.contains("range")) {
      doc->text = text;
    } else {
      if (!first) doc->lines = index_lines(doc->text);
      const Range range = range_from(change.at("range"));
      const std::size_t begin = offset_of(doc->text, doc->lines, range.start);
      const std::size_t end = std::max(begin, offset_of(doc->text, doc->lines, range.end));
      doc->text.replace(begin, end - begin, text);
    }
    first = false;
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
  if (path.empty()) return;
  const std::string key = normal_path(path);
  for (auto& [other_uri, other] : server.workspace.documents) {
    if (std::find(other.included_paths.begin(), other.included_paths.end(), key) == other.included_paths.end())
      continue;
    analyse(server.workspace, other);
    publish(server, other);
  }
}

void notification(Server& server, const std::string& method, const json& params) {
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

void handle_message(Server& server, std::string_view text) {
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
  const json params = message.contains("params") ? message["params"] : json::object();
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

void handle_frame(Server& server, const Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::message:
      return handle_message(server, frame.body);
    case Frame::Kind::bad_header:
      return respond_error(server, nullptr, parse_error, "a frame header without a Content-Length");
    case Frame::Kind::too_large:
      return respond_error(server, nullptr, invalid_request, "a message too large to read");
  }
}

int run_server(std::FILE* in, std::FILE* out) {
  prepare_binary_input();
  Server server;
  FrameReader reader;
  Frame frame;
  std::string buffer(std::size_t{1} << 16, '\0');
  for (;;) {
    const std::ptrdiff_t n = read_available(in, buffer.data(), buffer.size());
    if (n <= 0) return server.shut_down ? 0 : 1;  // the editor went away
    feed(reader, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (!server.exited && next_frame(reader, frame)) {
      handle_frame(server, frame);
      std::string bytes;
      for (const std::string& message : server.outbox) bytes += frame_message(message);
      server.outbox.clear();
      if (!bytes.empty() && write_stream(out, bytes.data(), bytes.size()) != 0) return 1;
    }
    if (server.exited) return server.exit_code;
  }
}

}  // namespace qb::lsp
