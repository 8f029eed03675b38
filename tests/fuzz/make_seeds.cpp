// Writes the seed corpora of the fuzz targets from the bundled example and
// the test generators: make_seeds SOURCE_DIR OUT_DIR (OUT_DIR/<target>/...).
// Run from a scratch directory: the example's include is read from there.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "compiler/compiler.hpp"
#include "lsp/frames.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "stream_generator.hpp"

namespace fs = std::filesystem;

namespace {

// Set once by main from its second argument before the first seed is written; put builds each path
// from it.
fs::path out_dir;

// Reads in binary mode, so the same helper serves script text and .qb files byte for byte. A file
// that can't be opened gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Creates the target's directory on demand and truncates, so a second run replaces a seed of the
// same name instead of adding to it.
void put(const std::string& target, const std::string& name, const void* data, std::size_t size) {
  fs::create_directories(out_dir / target);
  std::ofstream f(out_dir / target / name, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void put(const std::string& target, const std::string& name, const qb::Bytes& b) { put(target, name, b.data(), b.size()); }
void put(const std::string& target, const std::string& name, const std::string& s) { put(target, name, s.data(), s.size()); }

// Compiles in the default dialect. A failure prints the compiler's messages and ends the whole run
// with status 1, so callers only ever receive bytes that compiled.
qb::Bytes compile(const std::string& text) {
  qb::Console con;
  const qb::CompileOutput out = qb::compile_text(text, false, con);
  if (out.status != 0) {
    std::fprintf(stderr, "seed text does not compile:\n%s\n", con.text().c_str());
    std::exit(1);
  }
  return out.bytes;
}

qb::PRE_ENTRY member(const std::string& name, const qb::Bytes& data, bool compress) {
  qb::PRE_ENTRY e;
  e.name = name;
  // Counts the closing NUL: "x.qb" gives 5.
  e.length = static_cast<std::uint32_t>(name.size() + 1);
  e.fsize = static_cast<std::uint32_t>(data.size());
  e.data = compress ? qb::pre_compress(data) : data;
  // Stays 0 for a member stored as it is; fsize holds the uncompressed length in both cases.
  e.csize = compress ? static_cast<std::uint32_t>(e.data.size()) : 0;
  e.magic = qb::path_checksum(e.name);
  return e;
}

qb::Bytes archive(const std::vector<qb::PRE_ENTRY>& entries) {
  qb::Bytes body;
  // The body is built first because the header in front of it states the total size, header
  // included. With no entries the archive is a header alone with a count of 0.
  for (const auto& e : entries) qb::append_entry(body, e);
  qb::Bytes out;
  qb::append_header(out, qb::PRE_HEADER{static_cast<std::uint32_t>(qb::pre_header_size + body.size()), qb::pre_version,
                                        static_cast<std::uint32_t>(entries.size())});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// One frame of the protocol.
std::string frame(const nlohmann::json& message) {
  return qb::lsp::frame_message(message.dump());
}

// An editor's session: open a script, ask for everything once, change it, close down.
std::string lsp_session(const std::string& text) {
  using nlohmann::json;
  const json doc = {{"uri", "file:///fuzz/a.qbs"}};
  const json at = {{"textDocument", doc}, {"position", {{"line", 2}, {"character", 8}}}};
  const json range = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 0}}}};
  std::string s =
      frame({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
  s += frame({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
  s += frame(
      {{"jsonrpc", "2.0"},
       {"method", "textDocument/didOpen"},
       {"params",
        {{"textDocument", {{"uri", "file:///fuzz/a.qbs"}, {"languageId", "qbs"}, {"version", 1}, {"text", text}}}}}});
  // Id 1 went to initialize; the requests below take 2 to 7 in order, and notifications carry
  // none.
  int id = 2;
  for (const char* method : {"textDocument/hover", "textDocument/definition", "textDocument/completion"})
    s += frame({{"jsonrpc", "2.0"}, {"id", id++}, {"method", method}, {"params", at}});
  s += frame({{"jsonrpc", "2.0"},
              {"id", id++},
              {"method", "textDocument/documentSymbol"},
              {"params", {{"textDocument", doc}}}});
  s += frame({{"jsonrpc", "2.0"},
              {"id", id++},
              {"method", "textDocument/codeAction"},
              {"params", {{"textDocument", doc}, {"range", range}, {"context", {{"diagnostics", json::array()}}}}}});
  // A change without a range replaces the whole document. The new text uses a name absent from the
  // target's table and gives length 9 to a one-character string.
  s += frame({{"jsonrpc", "2.0"},
              {"method", "textDocument/didChange"},
              {"params",
               {{"textDocument", {{"uri", "file:///fuzz/a.qbs"}, {"version", 2}}},
                {"contentChanges", json::array({{{"text", ":i $Nope$ = %i(1,2) %s(9,\"x\")\n"}}})}}}});
  s += frame({{"jsonrpc", "2.0"}, {"id", id++}, {"method", "shutdown"}});
  s += frame({{"jsonrpc", "2.0"}, {"method", "exit"}});
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds SOURCE_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path source = argv[1];
  out_dir = argv[2];

  // The example script with its table inlined, and a short one using the
  // fuzz target's own table file.
  std::string example = read_text(source / "examples/example.qbs");
  // Must match the script's line exactly, line feed included: replace throws std::out_of_range
  // when find returns npos. Inlining is needed because the compile target's scratch directory
  // holds only table.qbi.
  const std::string include_line = "%include \"example.qbs_table.qbi\"\n";
  example.replace(example.find(include_line), include_line.size(),
                  read_text(source / "examples/example.qbs_table.qbi"));
  // Only written out, never compiled here, so table.qbi need not exist for this program. The 3 in
  // %s(3,"hi") counts two characters and the NUL.
  const std::string short_text =
      "%include \"table.qbi\"\n:i function $Test$\n:i if $x$ = %i(5,00000005)\n:i $Print$ $y$ = %s(3,\"hi\")\n"
      ":i else\n:i return\n:i endif\n:i endfunction\n:i :end\n";
  const qb::Bytes example_qb = compile(example);
  const std::string test_text = read_text(source / "examples/test.qb");
  const qb::Bytes test_qb(test_text.begin(), test_text.end());

  put("compile", "example.qbs", example);
  put("compile", "short.qbs", short_text);
  put("decompile", "example.qb", example_qb);
  put("decompile", "test.qb", test_qb);
  put("table", "example.qb", example_qb);
  put("table", "test.qb", test_qb);
  for (const bool thug1 : {false, true}) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      // Generator seeds 10 and 17, used in each dialect.
      const auto gen = qbtest::StreamGenerator(seed * 7 + 3, thug1).generate();
      const std::string name = std::string(thug1 ? "thug1-" : "") + "gen" + std::to_string(seed);
      put("decompile", name + ".qb", gen.bytes);
      if (!thug1) put("compile", name + ".qbs", gen.text);
    }
  }

  // Archives: empty, plain and compressed members, names with directories,
  // and names that must not be extracted.
  put("archive", "empty.prd", archive({}));
  put("archive", "two.prd", archive({member("scripts\\test.qb", test_qb, true), member("x.qb", test_qb, false)}));
  put("extract", "two.prd", archive({member("scripts\\test.qb", test_qb, true), member("x.qb", test_qb, false)}));
  // The first name is an ordinary nested path. The others lead out of the sandbox through the
  // symbolic link that the extract target sets up, a parent step, an absolute path and a drive
  // prefix.
  put("extract", "unsafe.prd",
      archive({member("dir/sub/a.qb", test_qb, false), member("link/escape.qb", test_qb, false),
               member("../up.qb", test_qb, false), member("/abs.qb", test_qb, true), member("c:x.qb", test_qb, true)}));

  // Compressed members, each behind the size a record would declare.
  for (const auto& [name, data] : {std::pair{"test", test_qb}, std::pair{"example", example_qb}}) {
    qb::Bytes seed;
    // The decompress target strips these four bytes and takes them as the declared size; the true
    // size makes the seed decode in full.
    qb::append_u32(seed, static_cast<std::uint32_t>(data.size()));
    const qb::Bytes stream = qb::pre_compress(data);
    seed.insert(seed.end(), stream.begin(), stream.end());
    put("decompress", name, seed);
    // Raw data here, since this target does the compressing itself.
    put("codec_roundtrip", name, data);
  }
  put("codec_roundtrip", "text", short_text);
  put("compress_match", "test", test_qb);
  // The first byte, 0x41 = 65, is odd, so the target tiles the 65 bytes after it to 65 * 64 = 4160
  // bytes, exactly 64 copies.
  put("compress_match", "tiled", "\x41 abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz 0123456789");

  // Language server sessions: whole ones, a byte at a time, and a broken one.
  const std::string session = lsp_session(short_text);
  // The leading byte is the piece size, 0 meaning all at once. It is built with a count because a
  // "\0" literal would convert to an empty string.
  put("lsp", "session", std::string(1, '\0') + session);
  put("lsp", "bytewise", std::string(1, '\1') + session);
  // The first body has its declared 5 bytes but is unfinished JSON; the second is valid JSON but
  // not an object. The half session after them stops before the exit message.
  put("lsp", "broken",
      std::string(1, '\0') + "Content-Length: 5\r\n\r\n{\"id\"Content-Length: 2\r\n\r\n[]" +
          session.substr(0, session.size() / 2));

  // Choice bytes for the stream generator.
  std::mt19937 rng(11);
  // Sizes are 64, 128, 192 and 256 bytes. The fixed generator seed makes each run write the same
  // bytes.
  for (int k = 0; k < 4; ++k) {
    std::string bytes(64 + 64 * k, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    put("qb_roundtrip", "gen" + std::to_string(k), bytes);
  }
  return 0;
}
