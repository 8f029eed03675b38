#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "compiler/compiler.hpp"
#include "lsp/analysis.hpp"
#include "lsp/features.hpp"
#include "lsp/frames.hpp"
#include "lsp/server.hpp"
#include "lsp/text.hpp"
#include "scratch.hpp"

namespace {

using nlohmann::json;
namespace lsp = qb::lsp;

// Feeds `input` to a reader in pieces of `piece` bytes and collects what comes out.
std::vector<lsp::Frame> frames_of(const std::string& input, std::size_t piece) {
  lsp::FrameReader reader;
  std::vector<lsp::Frame> out;
  lsp::Frame frame;
  for (std::size_t k = 0; k < input.size(); k += piece) {
    lsp::feed(reader, std::string_view(input).substr(k, piece));
    while (lsp::next_frame(reader, frame)) out.push_back(frame);
  }
  return out;
}

TEST(LspFrames, SplitAnywhereResyncAfterBadHeadersAndSkipLargeBodies) {
  const std::string big_header = "Content-Length: " + std::to_string(lsp::max_frame_body + 1) + "\r\n\r\n";
  const std::string input = lsp::frame_message("{\"a\":1}") + "\r\n" +                // a stray line end between frames
                            "Content-Type: x\r\n\r\n" +                               // no length: dropped
                            "content-length:  2 \nX-Other: y\n\n[]" +                 // any case, bare LF, other fields
                            "Content-Length: 12345678901234567890\r\n\r\n" +          // not a number we take
                            big_header + std::string(lsp::max_frame_body + 1, ' ') +  // read past, not kept
                            lsp::frame_message("{}");
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
    if (piece == 1) continue;  // byte by byte only on the small part below
    const auto frames = frames_of(input, piece);
    ASSERT_EQ(frames.size(), 6u) << piece;
    EXPECT_EQ(frames[0].body, "{\"a\":1}");
    EXPECT_EQ(frames[1].kind, lsp::Frame::Kind::bad_header);
    EXPECT_EQ(frames[2].body, "[]");
    EXPECT_EQ(frames[3].kind, lsp::Frame::Kind::bad_header);
    EXPECT_EQ(frames[4].kind, lsp::Frame::Kind::too_large);
    EXPECT_TRUE(frames[4].body.empty());
    EXPECT_EQ(frames[5].body, "{}");
  }
  const auto bytewise = frames_of(lsp::frame_message("{\"b\":2}") + lsp::frame_message(""), 1);
  ASSERT_EQ(bytewise.size(), 2u);
  EXPECT_EQ(bytewise[0].body, "{\"b\":2}");
  EXPECT_EQ(bytewise[1].body, "");
  // A header that never ends is dropped once it is longer than any header.
  const auto endless = frames_of(std::string(lsp::max_frame_header + 2, 'x'), 4096);
  ASSERT_EQ(endless.size(), 1u);
  EXPECT_EQ(endless[0].kind, lsp::Frame::Kind::bad_header);
}

TEST(LspText, PositionsCountUtf16UnitsAndUrisDecode) {
  const std::string text =
      "a\xC3\xA9"
      "b\r\n\xF0\x9F\x98\x80x\nlast";  // a é b CR LF, 😀 x LF, last
  const lsp::LineIndex lines = lsp::index_lines(text);
  EXPECT_EQ(lsp::position_of(text, lines, 3), (lsp::Position{0, 2}));   // before b
  EXPECT_EQ(lsp::position_of(text, lines, 10), (lsp::Position{1, 2}));  // before x: the emoji is two units
  EXPECT_EQ(lsp::offset_of(text, lines, {1, 2}), 10u);
  EXPECT_EQ(lsp::offset_of(text, lines, {0, 99}), 4u);  // past the end of a line: its end, before the CR
  EXPECT_EQ(lsp::offset_of(text, lines, {9, 0}), text.size());
  EXPECT_EQ(lsp::line_text(text, lines, 0),
            "a\xC3\xA9"
            "b");

  const struct {
    const char* uri;
    const char* path;
  } uris[] = {
      {"file:///home/me/a%20b.qbs", "/home/me/a b.qbs"},
      {"file:///c%3A/Game/x.qbs", "c:/Game/x.qbs"},
      {"FILE://localhost/tmp/x", "/tmp/x"},
      {"untitled:Untitled-1", ""},
  };
  for (const auto& u : uris) EXPECT_EQ(lsp::uri_to_path(u.uri), u.path) << u.uri;
  EXPECT_EQ(lsp::path_to_uri("/home/me/a b#.qbs"), "file:///home/me/a%20b%23.qbs");
  EXPECT_EQ(lsp::path_to_uri("C:\\Game\\x.qbs"), "file:///C:/Game/x.qbs");
  EXPECT_EQ(lsp::normal_path("/a/./b/../c//d"), "/a/c/d");
}

// A server driven in memory, frame by frame.
struct Session {
  lsp::Server server;
  long long next_id = 1;
  std::vector<json> notifications;

  std::vector<json> send_raw(const std::string& bytes) {
    lsp::FrameReader reader;
    lsp::feed(reader, bytes);
    lsp::Frame frame;
    while (lsp::next_frame(reader, frame)) lsp::handle_frame(server, frame);
    std::vector<json> out;
    for (const std::string& m : server.outbox) out.push_back(json::parse(m));
    server.outbox.clear();
    return out;
  }
  json request(const std::string& method, json params) {
    const long long id = next_id++;
    json answer;
    for (json& m : send_raw(lsp::frame_message(
             json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump()))) {
      if (m.contains("id") && m["id"] == id)
        answer = m;
      else
        notifications.push_back(m);
    }
    return answer;
  }
  void notify(const std::string& method, json params) {
    for (json& m : send_raw(
             lsp::frame_message(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump())))
      notifications.push_back(m);
  }
  void start(const std::string& root) {
    request("initialize", {{"rootUri", lsp::path_to_uri(root)}, {"capabilities", json::object()}});
    notify("initialized", json::object());
  }
  void open(const std::string& uri, const std::string& text) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "qbs"}, {"version", 1}, {"text", text}}}});
  }
  void change(const std::string& uri, const std::string& text) {
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", json::array({{{"text", text}}})}});
  }
  // The diagnostics last published for `uri`.
  json diagnostics(const std::string& uri) const {
    for (auto m = notifications.rbegin(); m != notifications.rend(); ++m)
      if ((*m)["method"] == "textDocument/publishDiagnostics" && (*m)["params"]["uri"] == uri)
        return (*m)["params"]["diagnostics"];
    return nullptr;
  }
  json at(const std::string& method, const std::string& uri, long long line, long long character) {
    return request(method,
                   {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}});
  }
};

TEST(LspServer, ProtocolErrorsAreAnsweredNeverFatal) {
  Session s;
  // Before initialize every request is refused.
  EXPECT_EQ(s.request("textDocument/hover", json::object())["error"]["code"], -32002);
  s.start("/nonexistent");
  const auto garbage = s.send_raw(lsp::frame_message("{not json") + "Bogus: 1\r\n\r\n" + lsp::frame_message("[1,2]") +
                                  lsp::frame_message(R"({"jsonrpc":"2.0","id":{},"method":"x"})"));
  ASSERT_EQ(garbage.size(), 4u);
  EXPECT_EQ(garbage[0]["error"]["code"], -32700);
  EXPECT_TRUE(garbage[0]["id"].is_null());
  EXPECT_EQ(garbage[1]["error"]["code"], -32700);
  EXPECT_EQ(garbage[2]["error"]["code"], -32600);
  EXPECT_EQ(garbage[3]["error"]["code"], -32600);
  EXPECT_EQ(s.request("workspace/unknownThing", json::object())["error"]["code"], -32601);
  EXPECT_EQ(s.request("textDocument/hover", {{"textDocument", 5}})["error"]["code"], -32602);
  EXPECT_EQ(s.request("textDocument/hover", {{"textDocument", {{"uri", "file:///not/open"}}}})["error"]["code"],
            -32602);
  s.notify("textDocument/didOpen", {{"textDocument", "no"}});  // a broken notification is dropped
  s.notify("$/cancelRequest", {{"id", 1}});
  EXPECT_TRUE(s.notifications.empty());
  EXPECT_FALSE(s.server.exited);

  EXPECT_TRUE(s.request("shutdown", nullptr)["result"].is_null());
  EXPECT_EQ(s.request("textDocument/hover", json::object())["error"]["code"], -32600);
  s.notify("exit", nullptr);
  EXPECT_TRUE(s.server.exited);
  EXPECT_EQ(s.server.exit_code, 0);

  Session abrupt;
  abrupt.start("/");
  abrupt.notify("exit", nullptr);
  EXPECT_EQ(abrupt.server.exit_code, 1);  // exit without shutdown
}

TEST(LspServer, DiagnosticsSayWhatTheCompileSaysWhereItStopped) {
  qbtest::ScratchDir dir;
  const std::string root = dir.path().generic_string();
  qbtest::write_text("t_table.qbi", "#addx 0x3edd6b87 \"Counter\"\n\n\n$Nope$\n");
  qbtest::write_text("ok_table.qbi", "#addx 0x3edd6b87 \"Counter\"\n");
  const struct {
    const char* text;
    long long line;
    std::string message;
  } cases[] = {
      {":i\n:i $Counter$\n", 1, "Name 'Counter' is unknown - line 2"},
      {":i\n:i :BREAKTO(7)\n:i\n", 1, "Offset pointint to non-existing offset 7"},
      {"#/ x\n%include \"t_table.qbi\"\n", 1, "'t_table.qbi' line 4: Name 'Nope' is unknown - line 4"},
      {"%include \"missing.qbi\"\n", 0, "Couldn't open file 'missing.qbi' (looked in '" + root + "/missing.qbi')!"},
      {"%include \"ok_table.qbi\"\n\n:i $Nope$\n", 2, "Name 'Nope' is unknown - line 3"},
  };
  Session s;
  s.start(root);
  const std::string uri = lsp::path_to_uri(root + "/a.qbs");
  for (const auto& c : cases) {
    s.open(uri, c.text);
    const json d = s.diagnostics(uri);
    ASSERT_EQ(d.size(), 1u) << c.text << d.dump();
    EXPECT_EQ(d[0]["severity"], 1);
    EXPECT_EQ(d[0]["message"], c.message);
    EXPECT_EQ(d[0]["range"]["start"]["line"], c.line);
  }
  s.change(uri, "%include \"ok_table.qbi\"\n:i $Counter$\n");
  EXPECT_TRUE(s.diagnostics(uri).empty());
  s.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  EXPECT_TRUE(s.diagnostics(uri).empty());
}

TEST(LspServer, IncrementalChangesApplyInOrder) {
  Session s;
  s.start("/nonexistent");
  const std::string uri = "file:///nonexistent/a.qbs";
  s.open(uri, "#addx 0x38290603 \"\xC3\xA9t\xC3\xA9\"\r\n:i $x$\r\n");
  const auto at = [](long long line, long long character) { return json{{"line", line}, {"character", character}}; };
  // Two changes in one message, the second against the text the first made;
  // columns count UTF-16 units ("\xC3\xA9" is one).
  s.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 2}}},
            {"contentChanges",
             json::array({{{"range", {{"start", at(1, 4)}, {"end", at(1, 5)}}}, {"text", "\xC3\xA9t\xC3\xA9"}},
                          {{"range", {{"start", at(0, 18)}, {"end", at(0, 21)}}}, {"text", "ete"}},
                          {{"range", {{"start", at(1, 4)}, {"end", at(1, 7)}}}, {"text", "ete"}}})}});
  EXPECT_TRUE(s.diagnostics(uri).empty()) << s.diagnostics(uri).dump();
  EXPECT_EQ(s.server.workspace.documents[uri].text, "#addx 0x38290603 \"ete\"\r\n:i $ete$\r\n");
  s.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                      {"contentChanges", json::array({{{"text", ":i $nope$\n"}}})}});
  EXPECT_EQ(s.diagnostics(uri).size(), 1u);

  // Changes that join and split lines: each later range counts lines of the text the earlier ones made.
  s.change(uri, "#/ one\n#/ two\n#/ three\n");
  const auto edit = [&](long long l0, long long c0, long long l1, long long c1, const char* text) {
    return json{{"range", {{"start", at(l0, c0)}, {"end", at(l1, c1)}}}, {"text", text}};
  };
  s.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 5}}},
            {"contentChanges", json::array({edit(0, 6, 2, 0, ""),  // joins "one" and "three"
                                            edit(1, 0, 1, 0, "#/ four\n#/ five\n"), edit(2, 3, 2, 7, "5"),
                                            edit(3, 0, 3, 0, ":i $Nope$\n")})}});
  EXPECT_EQ(s.server.workspace.documents[uri].text, "#/ one#/ three\n#/ four\n#/ 5\n:i $Nope$\n");
  ASSERT_EQ(s.diagnostics(uri).size(), 1u);
  EXPECT_EQ(s.diagnostics(uri)[0]["range"]["start"]["line"], 3);
}

// The edit of the code action titled `title` in `actions`: its URI and new text.
std::pair<std::string, std::string> edit_of(const json& actions, const std::string& title) {
  for (const json& a : actions) {
    if (a["title"] != title) continue;
    for (const auto& [uri, edits] : a["edit"]["changes"].items()) return {uri, edits[0]["newText"]};
  }
  return {};
}

TEST(LspServer, WarningsAndTheirQuickFixes) {
  qbtest::ScratchDir dir;
  const std::string root = dir.path().generic_string();
  qbtest::write_text("t_table.qbi", "#addx 0x3edd6b87 \"Counter\"\n#addx 0x00000001 \"Dup\"");
  Session s;
  s.start(root);
  const std::string uri = lsp::path_to_uri(root + "/a.qbs");
  s.open(uri,
         "%include \"t_table.qbi\"\n"
         "#addx 0x00000002 \"Dup\"\n"
         "#addx 0x00000001 \"Other\"\n"
         ":i $Counter$ = %i(250,000000fb) :i $Counter$ = %i(4294967295,ffffffff) :i $Counter$ = %i(,fb)\n"
         ":i $Counter$ = %s(3,\"ab\") %sc(2,\"ab\")\n");
  const json d = s.diagnostics(uri);
  std::map<std::string, std::pair<long long, int>> found;  // code -> line, severity
  for (const json& x : d) found[x["code"]] = {x["range"]["start"]["line"], x["severity"]};
  EXPECT_EQ(d.size(), 5u) << d.dump(1);
  EXPECT_EQ(found["name-twice"], (std::pair<long long, int>{1, 2}));
  EXPECT_EQ(found["checksum"].second, 3);  // Dup and Other: information only
  EXPECT_EQ(found["integer-halves"], (std::pair<long long, int>{3, 2}));
  EXPECT_EQ(found["string-length"], (std::pair<long long, int>{4, 2}));

  const auto actions = [&](long long line) {
    return s.request(
        "textDocument/codeAction",
        {{"textDocument", {{"uri", uri}}},
         {"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}},
         {"context", {{"diagnostics", json::array()}}}})["result"];
  };
  const json ints = actions(3);
  EXPECT_EQ(edit_of(ints, "Make the hex part 000000fa").second, "000000fa");
  EXPECT_EQ(edit_of(ints, "Make the decimal 251").second, "251");
  EXPECT_EQ(edit_of(actions(4), "Make the length 2").second, "2");
  EXPECT_TRUE(actions(1).empty());  // the checksum notes have no fix

  // An unknown name: declared with the game's checksum in the included table
  // file, on a line of its own; without an include, at the top of the document.
  s.change(uri, "%include \"t_table.qbi\"\n:i $Counter$ $Fresh$ $[01020304]$\n");
  ASSERT_EQ(s.diagnostics(uri).size(), 1u);
  EXPECT_EQ(s.diagnostics(uri)[0]["code"], "unknown-name");
  auto edit = edit_of(actions(1), "Declare 'Fresh' in t_table.qbi");
  EXPECT_EQ(edit.first, lsp::path_to_uri(root + "/t_table.qbi"));
  EXPECT_EQ(edit.second, "\n#addx 0xe7fe288c \"Fresh\"\n");
  EXPECT_EQ(actions(1).size(), 1u);  // nothing for the bracket form
  s.change(uri, ":i $Fresh$\n");
  edit = edit_of(actions(0), "Declare 'Fresh' at the top");
  EXPECT_EQ(edit.first, uri);
  EXPECT_EQ(edit.second, "#addx 0xe7fe288c \"Fresh\"\n");
}

TEST(LspServer, IncludedTextsOpenInTheEditorAreReadFromIt) {
  qbtest::ScratchDir dir;
  const std::string root = dir.path().generic_string();
  qbtest::write_text("t_table.qbi", "#addx 0x00000001 \"Old\"\n");
  Session s;
  s.start(root);
  const std::string main = lsp::path_to_uri(root + "/a.qbs");
  const std::string table = lsp::path_to_uri(root + "/t_table.qbi");
  s.open(main, "%include \"t_table.qbi\"\n:i $New$\n");
  EXPECT_EQ(s.diagnostics(main).size(), 1u);
  s.open(table, "#addx 0x00000002 \"New\"\n");  // not saved: the disk still has Old
  EXPECT_TRUE(s.diagnostics(main).empty());     // the including document was checked again
  s.change(table, "#addx 0x00000002 \"Newer\"\n");
  EXPECT_EQ(s.diagnostics(main).size(), 1u);
}

TEST(LspServer, HoverDefinitionCompletionSymbols) {
  qbtest::ScratchDir dir;
  const std::string root = dir.path().generic_string();
  qbtest::write_text("t_table.qbi", "#/ names\n#addx 0x3edd6b87 \"Counter\"\n");
  Session s;
  s.start(root);
  const std::string uri = lsp::path_to_uri(root + "/a.qbs");
  s.open(uri,
         "%include \"t_table.qbi\"\n"                        // 0
         "#addx 0x00000005 \"Local\"\n"                      // 1
         ":i function $Counter$\n"                           // 2
         ":i $Local$ = %i(-1,ffffffff) $Local$ = %f(0.5)\n"  // 3
         ":i :BREAKTO(4)\n"                                  // 4
         ":POS(4) :i endfunction\n"                          // 5
         ":i $\n");                                          // 6
  auto hover = [&](long long line, long long character) {
    const json r = s.at("textDocument/hover", uri, line, character)["result"];
    return r.is_null() ? std::string() : r["contents"]["value"].get<std::string>();
  };
  EXPECT_NE(hover(2, 15).find("table: 0x3edd6b87, declared at t_table.qbi line 2"), std::string::npos);
  EXPECT_NE(hover(2, 15).find("game: 0x3edd6b87"), std::string::npos);
  EXPECT_NE(hover(3, 5).find("declared at line 2"), std::string::npos);
  EXPECT_EQ(hover(3, 14), "integer -1 (0xffffffff), unsigned 4294967295");
  EXPECT_EQ(hover(3, 40), "float 0.5");
  EXPECT_EQ(hover(4, 5), "jumps to :POS(4) on line 6");
  EXPECT_EQ(hover(0, 3), "");

  const json to_table = s.at("textDocument/definition", uri, 2, 15)["result"];
  EXPECT_EQ(to_table["uri"], lsp::path_to_uri(root + "/t_table.qbi"));
  EXPECT_EQ(to_table["range"]["start"]["line"], 1);
  EXPECT_EQ(s.at("textDocument/definition", uri, 3, 6)["result"]["range"]["start"]["line"], 1);
  const json to_pos = s.at("textDocument/definition", uri, 4, 6)["result"];
  EXPECT_EQ(to_pos["uri"], uri);
  EXPECT_EQ(to_pos["range"]["start"]["line"], 5);

  const json items = s.at("textDocument/completion", uri, 6, 4)["result"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["label"], "Counter");
  EXPECT_EQ(items[0]["detail"], "0x3edd6b87");
  EXPECT_EQ(items[1]["label"], "Local");
  EXPECT_TRUE(s.at("textDocument/completion", uri, 5, 3)["result"].empty());  // not after a "$"

  const json symbols = s.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}})["result"];
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0]["name"], "Counter");
  EXPECT_EQ(symbols[0]["range"]["start"]["line"], 2);
  EXPECT_EQ(symbols[0]["range"]["end"]["line"], 5);
}

// The features over a workspace, without the protocol.
TEST(LspFeatures, NamesDeclaredDeepDownAChainOfIncludes) {
  qbtest::ScratchDir dir;
  const std::string root = dir.path().generic_string();
  constexpr int depth = 40;
  for (int k = 0; k < depth; ++k)
    qbtest::write_text("inc" + std::to_string(k) + ".qbi", "%include \"inc" + std::to_string(k + 1) + ".qbi\"\n");
  qbtest::write_text("inc" + std::to_string(depth) + ".qbi", "#/ the bottom\n#addx 0x3edd6b87 \"Counter\"\n");
  const std::string text = "%include \"inc0.qbi\"\n:i function $Counter$ :i endfunction\n";
  qb::Console con;
  EXPECT_EQ(qb::compile_text(text, false, con).status, 0);

  lsp::Workspace ws;
  ws.root = root;
  lsp::Document& doc = ws.documents["file:///a"];
  doc.uri = "file:///a";
  doc.text = text;
  lsp::analyse(ws, doc);
  EXPECT_TRUE(doc.findings.empty()) << doc.findings.front().message;
  EXPECT_EQ(doc.included_paths.size(), depth + 1u);
  const std::size_t at_name = text.find("Counter$");
  const auto hover = lsp::hover(doc, at_name);
  ASSERT_TRUE(hover.has_value());
  EXPECT_NE(hover->markdown.find("declared at inc40.qbi line 2"), std::string::npos) << hover->markdown;
  const auto to = lsp::definition(doc, at_name);
  ASSERT_TRUE(to.has_value());
  EXPECT_EQ(to->uri, lsp::path_to_uri(root + "/inc40.qbi"));
  EXPECT_EQ(to->range, (lsp::Range{{1, 0}, {1, 26}}));
  EXPECT_TRUE(lsp::code_actions(doc, lsp::Range{{1, 0}, {1, 0}}).empty());
  const auto symbols = lsp::document_symbols(doc);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].name, "Counter");
  EXPECT_EQ(symbols[0].selection, (lsp::Range{{1, 12}, {1, 21}}));
  EXPECT_EQ(lsp::completion(doc, at_name).size(), 1u);
}

// The names file above a document: completion inside '$"', the file named in
// the hover and once in the log; a declaration's origin from its line's note.
TEST(LspFeatures, NamesFileAndOrigins) {
  qbtest::ScratchDir dir;
  const std::string root = dir.path().generic_string();
  qbtest::write_text("qbtool-names.txt", "# the game's names\nenable_button_cheats\nEnable_Blood\nPrint\n");
  std::filesystem::create_directory("sub");
  const std::string text =
      "#addx 0x2af92804 \"Cheats\"  #/ seen in data.pre:a.qb\n"               // 0
      "#addx 0x00000002 \"Found\" #/ found by search\n"                       // 1
      "#addx 0x00000003 \"Typed\" #/ mine\n"                                  // 2
      ":i $Cheats$ $Found$ $Typed$ $\"ENABLE_button_cheats\"$ $\"other\"$\n"  // 3
      ":i $\"ena\n";                                                          // 4
  lsp::Workspace ws;
  ws.root = root;
  for (const char* name : {"sub/a.qbs", "sub/b.qbs"}) {
    lsp::Document& doc = ws.documents[name];
    doc.uri = lsp::path_to_uri(root + "/" + name);
    doc.path = root + "/" + name;
    doc.text = text;
    lsp::analyse(ws, doc);
  }
  ASSERT_EQ(ws.log, std::vector<std::string>{"Names from '" + root + "/qbtool-names.txt'"});  // read once
  const lsp::Document& doc = ws.documents["sub/a.qbs"];
  ASSERT_NE(doc.names_file, nullptr);
  EXPECT_EQ(doc.names_file.get(), ws.documents["sub/b.qbs"].names_file.get());

  const auto hover_at = [&](const std::string& needle) {
    const auto h = lsp::hover(doc, text.find(needle, text.find(":i")) + 1);
    return h ? h->markdown : std::string();
  };
  EXPECT_NE(hover_at("Cheats$").find("- origin: seen in data.pre:a.qb\n"), std::string::npos);
  EXPECT_NE(hover_at("Found$").find("- origin: found by search\n"), std::string::npos);
  EXPECT_NE(hover_at("Typed$").find("- origin: typed by hand\n"), std::string::npos);
  EXPECT_EQ(hover_at("\"ENABLE"),
            "`$\"ENABLE_button_cheats\"$`: checksum 0x2af92804, with no table line\n\nin the names of '" + root +
                "/qbtool-names.txt'");
  EXPECT_EQ(hover_at("\"other"), "`$\"other\"$`: checksum 0x26a7cadf, with no table line");

  // '$"ena' offers the names that start so, whatever their case, closed with '"$'.
  const auto items = lsp::completion(doc, text.size() - 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "Enable_Blood");
  EXPECT_EQ(items[1].label, "enable_button_cheats");
  EXPECT_EQ(items[1].insert_text, "enable_button_cheats\"$");
  EXPECT_EQ(items[1].detail, "0x2af92804");
  // Before the closing quote: the name alone.
  const auto closed = lsp::completion(doc, text.find("button_cheats\"$") + 13);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].insert_text.empty());
  // A quote after a closed name opens none.
  lsp::Document after = doc;
  after.text = ":i $\"a\"$ \"en";
  EXPECT_TRUE(lsp::completion(after, after.text.size()).empty());
}

TEST(LspServer, EveryErrorOfTheTextIsShown) {
  Session s;
  s.start("/nonexistent");
  const std::string uri = "file:///nonexistent/a.qbs";
  s.open(uri, ":i $One$ $Two$\n:i ?\n:i $Three$\n");
  const json d = s.diagnostics(uri);
  ASSERT_EQ(d.size(), 3u) << d.dump();
  EXPECT_EQ(d[0]["message"], "Name 'One' is unknown - line 1");
  EXPECT_EQ(d[0]["code"], "unknown-name");
  EXPECT_EQ(d[1]["range"]["start"]["line"], 1);
  EXPECT_EQ(d[1]["code"], "compile");
  EXPECT_EQ(d[2]["message"], "Name 'Three' is unknown - line 3");
}

}  // namespace
