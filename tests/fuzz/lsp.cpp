// Any bytes as what an editor sends the language server, fed to the frame
// reader in pieces of the size the first byte gives (0: all at once). Every
// answer must be one JSON text; nothing may escape as an exception.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fuzz_support.hpp"
#include "lsp/frames.hpp"
#include "lsp/server.hpp"

namespace {

constexpr std::string_view table_text =
    "#addx 0x11111111 \"Test\"\n"
    "#addx 0x22222222 \"x\"\n"
    "#addx 0x33333333 \"x\"\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto& dir = qbfuzz::scratch_dir();
  qbfuzz::write_file(dir / "table.qbi", reinterpret_cast<const std::uint8_t*>(table_text.data()), table_text.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  qb::lsp::Server server;
  qb::lsp::FrameReader reader;
  qb::lsp::Frame frame;
  for (std::size_t k = 0; k < input.size() && !server.exited; k += piece) {
    qb::lsp::feed(reader, input.substr(k, piece));
    while (!server.exited && qb::lsp::next_frame(reader, frame)) {
      qb::lsp::handle_frame(server, frame);
      for (const std::string& message : server.outbox) {
        const auto parsed = nlohmann::json::parse(message, nullptr, false);
        FUZZ_CHECK(parsed.is_object() && parsed.contains("jsonrpc"));
      }
      server.outbox.clear();
    }
  }
  return 0;
}
