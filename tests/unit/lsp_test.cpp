#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/console.hpp"
#include "compiler/compiler.hpp"
#include "lsp/analysis.hpp"
#include "lsp/features.hpp"
#include "lsp/frames.hpp"
#include "lsp/server.hpp"
#include "lsp/text.hpp"
#include "scratch.hpp"
#include "stream_generator.hpp"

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
    EXPECT_EQ(frames[4].length, lsp::max_frame_body + 1);
    EXPECT_EQ(frames[4].body, std::string(lsp::max_frame_head, ' '));  // its start, to tell what it was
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

TEST(LspText, AReplacedRangeKeepsTheLineStartsInStep) {
  struct Case {
    lsp::Range range;
    std::string bytes;
    bool within;
  };
  const Case cases[] = {
      {{{0, 1}, {0, 3}}, "NE\nx", true},  // a line break typed
      {{{2, 1}, {3, 2}}, "", true},        // two lines joined
      {{{0, 0}, {0, 0}}, "\xE9", true},    // a byte at the start
      {{{9, 0}, {9, 4}}, "!", false},      // past the end: made at the end, and told
  };
  std::string text = "one\ntwo\r\nthree";
  lsp::LineIndex lines = lsp::index_lines(text, lsp::Encoding::latin1);
  for (const Case& c : cases) {
    EXPECT_EQ(lsp::replace_range(text, lines, c.range, c.bytes), c.within) << c.bytes;
    EXPECT_EQ(lines.starts, lsp::index_lines(text, lsp::Encoding::latin1).starts) << text;
  }
  EXPECT_EQ(text, "\xE9oNE\nx\ntree!");
}

TEST(LspText, TheEditorsUtf8AndTheFilesBytes) {
  // Every Latin-1 byte goes to the editor as its character and comes back as itself.
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::size_t unheld = 0;
  EXPECT_EQ(lsp::from_protocol(lsp::to_protocol(all, lsp::Encoding::latin1), lsp::Encoding::latin1, unheld), all);
  EXPECT_EQ(unheld, 0u);
  // What Latin-1 cannot hold stands as one '?' per UTF-16 unit; a stray byte is taken as it is.
  EXPECT_EQ(lsp::from_protocol("\xE2\x82\xAC|\xF0\x9F\x98\x80|\xE9", lsp::Encoding::latin1, unheld), "?|??|\xE9");
  EXPECT_EQ(unheld, 2u);
  EXPECT_EQ(lsp::to_protocol("\xC3\xA9", lsp::Encoding::utf8), "\xC3\xA9");

  // Latin-1 columns count bytes, one unit each.
  const std::string bytes = "\xE9\xF0\x9F\r\nx";
  const lsp::LineIndex lines = lsp::index_lines(bytes, lsp::Encoding::latin1);
  EXPECT_EQ(lsp::position_of(bytes, lines, 3), (lsp::Position{0, 3}));
  EXPECT_EQ(lsp::offset_of(bytes, lines, {0, 2}), 2u);
  EXPECT_TRUE(lsp::inside(bytes, lines, {0, 3}));
  EXPECT_FALSE(lsp::inside(bytes, lines, {0, 4}));  // the CR is the line's end, not in it
  EXPECT_TRUE(lsp::inside(bytes, lines, {2, 0}));  // the line after the last: the end
  EXPECT_FALSE(lsp::inside(bytes, lines, {2, 1}));
  EXPECT_FALSE(lsp::inside(bytes, lines, {3, 0}));

  using enum lsp::Encoding;
  const struct {
    const char* names;
    const char* bytes;
    std::optional<lsp::Encoding> reading;  // nothing: the names are refused
  } cases[] = {
      {"", "\xC3\xA9", utf8},           {"", "\xE9", latin1},
      {"latin1", "\xC3\xA9", latin1},   {"UTF-8", "\xE9", latin1},  // none reads it: the one reading
      {"utf8, ISO-8859-1", "ok", utf8}, {"utf-8,latin1", "\xE9", latin1},
      {"cp1252", "", std::nullopt},     {"utf-8,", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto list = lsp::encodings_named(c.names);
    ASSERT_EQ(list.has_value(), c.reading.has_value()) << c.names;
    if (list) {
      EXPECT_EQ(lsp::encoding_of(c.bytes, *list), *c.reading) << c.names << " " << c.bytes;
    }
  }
}

TEST(LspFrames, BytesThatAreNotUtf8AreReadAsLatin1) {
  std::string body = "{\"a\":\"\xE9t\xC3\xA9\xE2\x82\"}";  // a stray byte, a whole é, a cut sequence
  EXPECT_EQ(lsp::read_leniently(body), 3u);
  EXPECT_EQ(body, "{\"a\":\"\xC3\xA9t\xC3\xA9\xC3\xA2\xC2\x82\"}");
  std::string fine = "{\"\xC3\xA9\"}";
  EXPECT_EQ(lsp::read_leniently(fine), 0u);
  EXPECT_EQ(fine, "{\"\xC3\xA9\"}");
}

// Long string values are taken out of a body before it is parsed: each comes
// back as the parser reads it, and what is left parses as before, with "" in
// their place. What the parser would refuse stays, and so does all after it.
TEST(LspFrames, LongStringsAreTakenOutAsTheParserReadsThem) {
  struct Case {
    std::string body;
    std::string left;
    std::vector<std::string> texts;  // of the literals taken, in order
  };
  const std::vector<Case> cases = {
      {R"({"text":"a\"b\\c\/d\b\f\n\r\te"})", R"({"text":""})", {"a\"b\\c/d\b\f\n\r\te"}},
      {R"({"t":"\u00e9\u20AC\ud83d\ude00\u0000x"})", R"({"t":""})",
       {std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + '\0' + "x"}},
      {"{\"t\":\"caf\xC3\xA9 ok\"}", R"({"t":""})", {"caf\xC3\xA9 ok"}},
      // A key stays, however long; so do short values.
      {R"({"long key" : "abc", "k":"long value" })", R"({"long key" : "abc", "k":"" })", {"long value"}},
      {R"(["first one", ["second one"]])", R"(["", [""]])", {"first one", "second one"}},
      // The parser stops at a lone low surrogate, an unknown escape, a raw control character or an open quote.
      {R"(["taken here", "\udc00 lone", "not taken"])", R"(["", "\udc00 lone", "not taken"])", {"taken here"}},
      {R"(["\ud800\u0041 half", "not taken"])", R"(["\ud800\u0041 half", "not taken"])", {}},
      {R"(["\x escape", "not taken"])", R"(["\x escape", "not taken"])", {}},
      {"[\"tab\there\", \"not taken\"]", "[\"tab\there\", \"not taken\"]", {}},
      {R"(["never closed)", R"(["never closed)", {}},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    const std::vector<lsp::LongString> taken = lsp::take_long_strings(body, 8);
    EXPECT_EQ(body, c.left) << c.body;
    ASSERT_EQ(taken.size(), c.texts.size()) << c.body;
    for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k].text, c.texts[k]) << c.body;
    // What was taken is what the library reads there.
    const json whole = json::parse(c.body, nullptr, false);
    if (whole.is_discarded()) continue;
    for (const lsp::LongString& t : taken) EXPECT_NE(whole.dump().find(json(t.text).dump()), std::string::npos);
  }
  // The literal count takes keys in: the server puts each text back by it.
  std::string body = R"({"a":"short","textDocument":{"text":"the whole text","uri":"f:/x"}})";
  const std::vector<lsp::LongString> taken = lsp::take_long_strings(body, 8);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].literal, 4u);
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

// A session whose workspace is a fresh scratch folder (the working one while
// it lives); `uri` names a script in it.
struct FolderSession : Session {
  qbtest::ScratchDir dir;
  std::string root = dir.path().generic_string();
  std::string uri = lsp::path_to_uri(root + "/a.qbs");
  FolderSession() { start(root); }
};

TEST(LspServer, ProtocolErrorsAreAnsweredNeverFatal) {
  Session s;
  // Before initialize every request is refused.
  EXPECT_EQ(s.request("textDocument/hover", json::object())["error"]["code"], -32002);
  s.start("/nonexistent");
  const auto out = s.send_raw(lsp::frame_message("{not json") + "Bogus: 1\r\n\r\n" + lsp::frame_message("[1,2]") +
                              lsp::frame_message(R"({"jsonrpc":"2.0","id":{},"method":"x"})"));
  std::vector<json> garbage;
  for (const json& m : out)
    if (m.contains("id")) garbage.push_back(m);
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
  s.notifications.clear();
  s.notify("textDocument/didOpen", {{"textDocument", "no"}});  // a broken notification is told of
  s.notify("$/cancelRequest", {{"id", 1}});
  ASSERT_EQ(s.notifications.size(), 2u);
  EXPECT_EQ(s.notifications[0]["method"], "window/showMessage");
  EXPECT_EQ(s.notifications[1]["method"], "window/logMessage");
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
      {"#/ x\n%include \"t_table.qbi\"\n", 1, "Name 'Nope' is unknown - line 4 (in 't_table.qbi' line 4)"},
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

// A script longer than the protocol layer parses in place, opened with every
// escape JSON has, then grown at the top past the room it was given.
TEST(LspServer, LongTextsArriveAndGrowWhole) {
  Session s;
  s.start("/nonexistent");
  const std::string uri = "file:///nonexistent/long.qbs";
  std::string text;
  for (int k = 0; text.size() < 2 * lsp::long_string; ++k)
    text += "#/ line " + std::to_string(k) + " \"quoted\" \\ /\tcaf\xC3\xA9 \xF0\x9F\x98\x80\r\n";
  s.open(uri, text);
  EXPECT_EQ(s.server.workspace.documents[uri].text, text);
  const json top = {{"line", 0}, {"character", 0}};
  const std::string piece = "#/ " + std::string(1000, 'x') + "\n";
  for (int k = 0; k < 20; ++k) {
    s.notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", k + 2}}},
              {"contentChanges", json::array({{{"range", {{"start", top}, {"end", top}}}, {"text", piece}}})}});
    text.insert(0, piece);
  }
  EXPECT_EQ(s.server.workspace.documents[uri].text, text);
  s.change(uri, text + ":i $x$\n");
  const lsp::Document& doc = s.server.workspace.documents[uri];
  EXPECT_EQ(doc.text, text + ":i $x$\n");
  EXPECT_EQ(doc.lines.starts, lsp::index_lines(doc.text).starts);  // as the compile found them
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
  EXPECT_EQ(hover(3, 40), "float 0.5 (bits 0x3f000000)");
  EXPECT_EQ(hover(4, 5), "jumps to :POS(4) on line 6");
  EXPECT_EQ(hover(0, 3), "`%include \"t_table.qbi\"`: read from '" + root + "/t_table.qbi'");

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
  // The function, then the names the document's own "#addx" lines declare.
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0]["name"], "Counter");
  EXPECT_EQ(symbols[0]["kind"], 12);
  EXPECT_EQ(symbols[0]["range"]["start"]["line"], 2);
  EXPECT_EQ(symbols[0]["range"]["end"]["line"], 5);
  EXPECT_EQ(symbols[1]["name"], "Local");
  EXPECT_EQ(symbols[1]["kind"], 14);
  EXPECT_EQ(symbols[1]["range"]["start"]["line"], 1);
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

// Where each error stands: the token at fault, a block left open at its
// opening (where the text ended beside it), a word named whole with what it
// was probably meant to be.
TEST(LspServer, EachErrorStandsOnItsToken) {
  FolderSession s;
  const std::string& root = s.root;
  const std::string& uri = s.uri;
  qbtest::write_text("names.qbi", "#addx 0x3edd6b87 \"Counter\"\n");
  const struct {
    const char* text;
    const char* message;  // what -c says; the diagnostic may add to it
    const char* code;
    long long line, begin, end;
    long long related_line = -1, related_character = -1;  // the first related place, if any
  } cases[] = {
      {":i\n:i if %i(1,1)\n:i %i(2,2)\n", "End of text inside an if block at line 4", "open-block", 1, 3, 5, 3, 0},
      {"%include \"names.qbi\"\n:i doIf\n:end\n", ":end within a switch(0) or an if(1) at line 3", "open-block", 1, 3, 7,
       2, 0},
      {":i switch %i(1,1)\n", "Switch without cases??? fuck you??? Line 2\n", "open-block", 0, 3, 9, 1, 0},
      {":i\n  :i iff %i(1,1)\n", "Unkown how to handle 'f' at line 2", "unknown-word", 1, 5, 8},
      {":i cal $Counter$\n", "Unkown how to handle 'c' at line 1", "unknown-word", 0, 3, 6},
      {":i %i(1,1) ? :i\n", "Unkown how to handle '?' at line 1", "compile", 0, 11, 12},
      {":i :BREAKTO(7)\n", "Offset pointint to non-existing offset 7", "compile", 0, 3, 14},
      {":i %q(1)\n", "Unknown Percent command 'q' at line 1", "compile", 0, 3, 5},
      {":i :zap\n", "Unknown Colon command starting with 'z' at line 1", "compile", 0, 3, 7},
      {":i switch %i(1,1)\n:i case %i(1,1)\n:i if %i(1,1)\n:i endcase\n", "'endcase' cannot close an if block at line 4",
       "compile", 3, 3, 10, 2, 3},
      {":i %f(1.5 x)\n", "')' Expected - line 1", "compile", 0, 10, 11},
      {"#/ note\n%include \"none.qbi\" :i\n", nullptr, "compile", 1, 9, 19},
      {"%include \"names.qbi\"\n:i $Countr$\n", "Name 'Countr' is unknown - line 2", "unknown-name", 1, 4, 10},
  };
  for (const auto& c : cases) {
    s.open(uri, c.text);
    const json d = s.diagnostics(uri);
    ASSERT_GE(d.size(), 1u) << c.text;
    const json& first = d[0];
    if (c.message != nullptr) {
      EXPECT_EQ(first["message"].get<std::string>().rfind(c.message, 0), 0u) << first.dump();
    }
    EXPECT_EQ(first["code"], c.code) << c.text;
    const json& range = first["range"];
    EXPECT_EQ(range["start"]["line"], c.line) << c.text;
    EXPECT_EQ(range["end"]["line"], c.line) << c.text;
    EXPECT_EQ(range["start"]["character"], c.begin) << c.text;
    EXPECT_EQ(range["end"]["character"], c.end) << c.text;
    if (c.related_line < 0) continue;
    ASSERT_TRUE(first.contains("relatedInformation")) << first.dump();
    const json& related = first["relatedInformation"][0];
    EXPECT_EQ(related["location"]["uri"], uri);
    EXPECT_EQ(related["location"]["range"]["start"]["line"], c.related_line) << c.text;
    EXPECT_EQ(related["location"]["range"]["start"]["character"], c.related_character) << c.text;
  }

  // A missing include names the file and every place it was looked for.
  s.open(uri, "%include \"none.qbi\"\n");
  EXPECT_EQ(s.diagnostics(uri)[0]["message"], "Couldn't open file 'none.qbi' (looked in '" + root + "/none.qbi')!");

  // An error inside an included text stands on the include and points into the text.
  qbtest::write_text("bad.qbi", "#addx 0x3edd6b87 \"Counter\"\n:i ?\n");
  s.open(uri, ":i\n%include \"bad.qbi\"\n");
  const json inside = s.diagnostics(uri)[0];
  EXPECT_EQ(inside["message"], "Unkown how to handle '?' at line 2 (in 'bad.qbi' line 2)");
  EXPECT_EQ(inside["range"]["start"]["line"], 1);
  EXPECT_EQ(inside["relatedInformation"][0]["location"]["uri"], lsp::path_to_uri(root + "/bad.qbi"));
  EXPECT_EQ(inside["relatedInformation"][0]["location"]["range"]["start"],
            json({{"line", 1}, {"character", 3}}));
}

// "Did you mean": the nearest keyword for a word that is none, the nearest
// declared name for an unknown one; the fix replaces the word and nothing else.
TEST(LspServer, DidYouMeanFixesReplaceTheWord) {
  FolderSession s;
  const std::string& uri = s.uri;
  qbtest::write_text("names.qbi", "#addx 0x3edd6b87 \"Counter\"\n#addx 0x1 \"Other\"\n");
  const struct {
    const char* text;
    long long line;
    const char* title;  // nullptr: no such fix
    const char* new_text;
    long long begin, end;
  } cases[] = {
      {":i iff %i(1,1)\n:i endif\n", 0, "Change 'iff' to 'if'", "if", 3, 6},
      {":i cal $x$\n", 0, "Change 'cal' to 'call'", "call", 3, 6},
      {":i\n:i endswitch\n", 1, "Change 'endswitch' to 'end_switch'", "end_switch", 3, 12},
      {"%include \"names.qbi\"\n:i $counter$\n", 1, "Change 'counter' to 'Counter'", "Counter", 4, 11},
      {"%include \"names.qbi\"\n:i $Cuonter$\n", 1, "Change 'Cuonter' to 'Counter'", "Counter", 4, 11},
      {":i zzzz\n", 0, nullptr, nullptr, 0, 0},
      {"%include \"names.qbi\"\n:i $Elsewhere$\n", 1, nullptr, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    s.open(uri, c.text);
    const json diagnostic = s.diagnostics(uri)[0];
    const json actions = s.request("textDocument/codeAction",
                                   {{"textDocument", {{"uri", uri}}},
                                    {"range", {{"start", {{"line", c.line}, {"character", 0}}},
                                               {"end", {{"line", c.line}, {"character", 0}}}}},
                                    {"context", {{"diagnostics", json::array()}}}})["result"];
    const json* found = nullptr;
    for (const json& a : actions)
      if (a["title"].get<std::string>().rfind("Change '", 0) == 0) found = &a;
    if (c.title == nullptr) {
      EXPECT_EQ(found, nullptr) << c.text << actions.dump();
      EXPECT_EQ(diagnostic["message"].get<std::string>().find("did you mean"), std::string::npos);
      continue;
    }
    ASSERT_NE(found, nullptr) << c.text << actions.dump();
    EXPECT_EQ((*found)["title"], c.title);
    EXPECT_NE(diagnostic["message"].get<std::string>().find(std::string("'") + c.new_text + "'?"), std::string::npos)
        << diagnostic.dump();
    const json edit = (*found)["edit"]["changes"][uri][0];
    EXPECT_EQ(edit["newText"], c.new_text);
    EXPECT_EQ(edit["range"]["start"], json({{"line", c.line}, {"character", c.begin}}));
    EXPECT_EQ(edit["range"]["end"], json({{"line", c.line}, {"character", c.end}}));
  }
}

// Every error of the text, one per statement at most, each on its own line.
TEST(LspServer, SeveralErrorsEachOnItsLine) {
  Session s;
  s.start("/nonexistent");
  const std::string uri = "file:///nonexistent/a.qbs";
  std::string text;
  for (int line = 1; line <= 22; ++line) {
    if (line == 7) text += ":i ? ?\n";  // two faults in one statement: one error
    else if (line == 8) text += ":i iff %i(1,1)\n";
    else if (line == 10) text += ":i %s(4,\"a\n\nb\")\n";  // two line breaks -c does not count
    else if (line == 15) text += ":i ?\n";
    else if (line == 20) text += ":i :BREAKTO(3)\n";
    else text += ":i %i(1,1)\n";
  }
  s.open(uri, text);
  const json d = s.diagnostics(uri);
  std::vector<long long> lines;
  for (const json& e : d)
    if (e["severity"] == 1) lines.push_back(e["range"]["start"]["line"].get<long long>() + 1);
  // The if that "iff" opened stays open to the end of the text, but that is
  // the same statement's fault: it is not told twice.
  EXPECT_EQ(lines, (std::vector<long long>{7, 8, 17, 22})) << d.dump();
  // After the string the text's lines run two ahead of the ones -c names.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[2]["message"], "Unkown how to handle '?' at line 15");
}

// On the project's sample texts, generated scripts and damaged copies of
// them, the first error the editor shows is where -c stops: its message first,
// on its line (for a block left open, the place where the text ended, which is
// what -c names).
TEST(LspServer, FirstErrorIsWhereTheCommandLineStops) {
  std::vector<std::pair<std::string, bool>> texts;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QBTOOL_TESTS_DIR) + "/fuzz/corpus/compile")) {
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back(std::string(std::istreambuf_iterator<char>(in), {}), false);
  }
  ASSERT_FALSE(texts.empty());
  for (std::uint64_t seed = 1; seed <= 40; ++seed)
    for (const bool thug1 : {false, true}) texts.emplace_back(qbtest::StreamGenerator(seed, thug1).generate().text, thug1);
  const std::string damage[] = {"?", "iff ", "endif ", ":x", "$Nope$ ", "if ", "%z", ":end ", "switch ", ":BREAKTO(99) ",
                                "%i(", "case "};
  std::mt19937 rng(7);
  int failed = 0;
  for (const auto& [original, thug1] : texts) {
    for (int round = 0; round < 12; ++round) {
      std::string text = original;
      if (round == 0) {
        text.resize(rng() % (text.size() + 1));  // cut short anywhere
      } else if (round > 1) {
        text.insert(rng() % (text.size() + 1), damage[rng() % std::size(damage)]);
      }
      qb::Console quiet;
      const qb::CompileOutput stop = qb::compile_text(text, thug1, quiet);
      lsp::Workspace workspace;
      workspace.thug1_mode = thug1;
      lsp::Document doc;
      doc.uri = "untitled:a";
      doc.text = text;
      lsp::analyse(workspace, doc);
      const lsp::Finding* first = nullptr;
      for (const lsp::Finding& f : doc.findings)
        if (f.severity == 1 && first == nullptr) first = &f;
      if (stop.status == 0) {
        EXPECT_EQ(first, nullptr) << text;
        continue;
      }
      ++failed;
      ASSERT_NE(first, nullptr) << text;
      std::string message = stop.message;
      while (!message.empty() && message.back() == '\n') message.pop_back();
      EXPECT_EQ(first->message.substr(0, message.size()), message) << text;
      // -c counts a line when it steps over its break (and one for a comment
      // that ends the text), so it may name a line after the token when only
      // blanks follow the token there.
      const lsp::Range& at = first->code == "open-block" ? first->related.back().range : first->range;
      ASSERT_FALSE(stop.stop.empty());
      const long long line = stop.stop[0].line - 1;
      ASSERT_LE(at.start.line, line) << first->message << "\n" << text;
      if (at.start.line < line) {
        const std::size_t from = doc.lines.starts[static_cast<std::size_t>(at.end.line)] + static_cast<std::size_t>(at.end.character);
        const auto next = static_cast<std::size_t>(line);
        const std::size_t to = next < doc.lines.starts.size() ? doc.lines.starts[next] : text.size();
        EXPECT_GE(text.find_first_not_of(" \t\r\n", from), to) << first->message << "\n" << text;
      }
    }
  }
  EXPECT_GT(failed, 100);  // the damage did reach the compile
}

}  // namespace

// A user's name and a game's name, used in an open script and in a script
// only on the disk, in all three forms.
struct NamesAcrossFiles : FolderSession {
  std::string table = lsp::path_to_uri(root + "/t.qbi");
  std::string game = lsp::path_to_uri(root + "/g.qb_table.qbi");
  std::string other = lsp::path_to_uri(root + "/sub/other.qbs");
  NamesAcrossFiles() {
    qbtest::write_text("t.qbi", "#addx 0xf0d90109 \"Speed\" #/ mine\n");
    qbtest::write_text("g.qb_table.qbi", "#addx 0x3edd6b87 \"Counter\"\n");
    std::filesystem::create_directory(dir.path() / "sub");
    qbtest::write_text("sub/other.qbs", "%include \"t.qbi\"\n:i $Speed$ = %i(1,00000001)\n:i $[0901d9f0]$\n");
    open(uri,
         "%include \"t.qbi\"\n"                  // 0
         "%include \"g.qb_table.qbi\"\n"         // 1
         "#addx 0x00000005 \"Local\"\n"          // 2
         ":i $Speed$ = $\"Speed\"$\n"            // 3
         ":i $Counter$ = $Local$ $Local$\n");  // 4
  }
  json rename(long long line, long long character, const std::string& to) {
    return request("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                           {"position", {{"line", line}, {"character", character}}},
                                           {"newName", to}});
  }
};

// {uri, line, character, text} of every edit, sorted.
std::vector<std::tuple<std::string, long long, long long, std::string>> edits_of(const json& workspace_edit) {
  std::vector<std::tuple<std::string, long long, long long, std::string>> list;
  for (const auto& [uri, edits] : workspace_edit["changes"].items())
    for (const json& e : edits)
      list.emplace_back(uri, e["range"]["start"]["line"], e["range"]["start"]["character"], e["newText"]);
  std::sort(list.begin(), list.end());
  return list;
}

TEST(LspNames, ReferencesReachOpenAndDiskFilesInEveryForm) {
  NamesAcrossFiles s;
  const json refs = s.request("textDocument/references", {{"textDocument", {{"uri", s.uri}}},
                                                          {"position", {{"line", 3}, {"character", 6}}},
                                                          {"context", {{"includeDeclaration", true}}}})["result"];
  std::vector<std::tuple<std::string, long long, long long>> got;
  for (const json& r : refs) got.emplace_back(r["uri"], r["range"]["start"]["line"], r["range"]["start"]["character"]);
  std::sort(got.begin(), got.end());
  std::vector<std::tuple<std::string, long long, long long>> want{
      {s.uri, 3, 3}, {s.uri, 3, 13}, {s.other, 1, 3}, {s.other, 2, 3}, {s.table, 0, 18}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // From the bracket form's checksum too, without the declaration this time.
  s.open(s.other, "%include \"t.qbi\"\n:i $[0901d9f0]$\n");
  const json from_bracket = s.request("textDocument/references", {{"textDocument", {{"uri", s.other}}},
                                                                  {"position", {{"line", 1}, {"character", 6}}},
                                                                  {"context", {{"includeDeclaration", false}}}});
  EXPECT_EQ(from_bracket["result"].size(), 3u);
  EXPECT_TRUE(s.at("textDocument/references", s.uri, 0, 2)["result"].empty());
}

TEST(LspNames, HighlightMarksDeclarationsAsWritten) {
  NamesAcrossFiles s;
  const json marks = s.at("textDocument/documentHighlight", s.uri, 4, 18)["result"];
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0]["range"], json::parse(R"({"start":{"line":2,"character":18},"end":{"line":2,"character":23}})"));
  EXPECT_EQ(marks[0]["kind"], 3);
  EXPECT_EQ(marks[1]["kind"], 2);
  EXPECT_EQ(marks[2]["range"]["start"]["character"], 23);
}

TEST(LspNames, RenameRewritesTheTableLineAndEveryForm) {
  NamesAcrossFiles s;
  const json prepared = s.at("textDocument/prepareRename", s.uri, 3, 14)["result"];
  EXPECT_EQ(prepared["placeholder"], "Speed");
  EXPECT_EQ(prepared["range"]["start"]["character"], 15);  // the quoted text
  using Edit = std::tuple<std::string, long long, long long, std::string>;
  std::vector<Edit> want{{s.uri, 3, 4, "Velocity"},
                         {s.uri, 3, 15, "Velocity"},
                         {s.other, 1, 4, "Velocity"},
                         {s.other, 2, 5, "56292741"},
                         {s.table, 0, 0, "#addx 0x41272956 \"Velocity\""}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(edits_of(s.rename(3, 6, "Velocity")["result"]), want);
  // A name of the game's tables: only its letter case may change.
  const json refused = s.rename(4, 6, "Score");
  EXPECT_EQ(refused["error"]["code"], -32803);
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("'Counter' is the game's name"), std::string::npos);
  std::vector<Edit> respelled{{s.uri, 4, 4, "COUNTER"}, {s.game, 0, 0, "#addx 0x3edd6b87 \"COUNTER\""}};
  EXPECT_EQ(edits_of(s.rename(4, 6, "COUNTER")["result"]), respelled);
  // Nothing to rename, a name that is taken (in any case), a word that cannot be a name.
  for (const auto& [line, character, to, says] :
       std::vector<std::tuple<int, int, std::string, std::string>>{{0, 2, "X", "There is no name here"},
                                                                   {4, 18, "Speed", "declared already"},
                                                                   {4, 18, "speed", "declared already"},
                                                                   {4, 18, "a b", "cannot be a name"}}) {
    const json r = s.rename(line, character, to);
    EXPECT_NE(r["error"]["message"].get<std::string>().find(says), std::string::npos) << r.dump();
  }
  s.open(s.other, "$\"Quoted\"$\n");
  EXPECT_NE(s.at("textDocument/prepareRename", s.other, 0, 4)["error"]["message"].get<std::string>().find(
                "declared in no table"),
            std::string::npos);
}

TEST(LspNames, FormattingIsOneEditOrARefusalShown) {
  FolderSession s;
  const std::string text =
      "#addx 0x00000001 \"a\"\n#addx 0x00000002 \"b\"\n:i   $a$ = %i(1,00000001)\n:i if $a$\n:i $b$ = $a$\n:i endif\n";
  s.open(s.uri, text);
  const json format = {{"textDocument", {{"uri", s.uri}}}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}};
  const json edits = s.request("textDocument/formatting", format)["result"];
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["range"], json::parse(R"({"start":{"line":0,"character":0},"end":{"line":6,"character":0}})"));
  EXPECT_EQ(edits[0]["newText"],
            "#addx 0x00000001 \"a\"\n#addx 0x00000002 \"b\"\n:i $a$ = %i(1,00000001)\n:i if $a$\n\t:i $b$ = $a$\n:i "
            "endif\n");
  s.change(s.uri, edits[0]["newText"]);
  EXPECT_TRUE(s.request("textDocument/formatting", format)["result"].empty());  // formatted already
  s.change(s.uri, ":i if $a$\n");
  s.notifications.clear();
  EXPECT_TRUE(s.request("textDocument/formatting", format)["result"].empty());
  ASSERT_FALSE(s.notifications.empty());
  EXPECT_EQ(s.notifications[0]["method"], "window/showMessage");
  EXPECT_FALSE(s.notifications[0]["params"]["message"].get<std::string>().empty());
}
