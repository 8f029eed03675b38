// Writes the inputs of the whole-process benchmark into a directory:
//   script_N.txt  script text of N MiB
//   qb_N.qb       a QB file of about N MiB, compiled from generated script text
// for every N given on the command line (in MiB).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.hpp"
#include "common/system.hpp"
#include "compiler/compiler.hpp"
#include "script_gen.hpp"

namespace {

bool write(const std::string& path, const void* data, std::size_t size) {
  if (qb::write_file_atomic(path, data, size)) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

qb::Bytes compile(const std::string& text) {
  qb::Console con;
  qb::CompileOutput out = qb::compile_text(text, false, con);
  if (out.status != 0) {
    std::fprintf(stderr, "generated script does not compile (status %d):\n%s\n", out.status, con.text().c_str());
    std::exit(1);
  }
  return std::move(out.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR MIB...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // How much QB a byte of generated script gives.
  const std::string sample = qbbench::make_script(std::size_t{1} << 20, 1);
  const double qb_per_text = static_cast<double>(compile(sample).size()) / static_cast<double>(sample.size());
  for (int k = 2; k < argc; ++k) {
    const std::size_t mib = std::strtoul(argv[k], nullptr, 10);
    const std::size_t size = mib << 20;
    const std::string text = qbbench::make_script(size, mib);
    if (!write(dir + "/script_" + std::to_string(mib) + ".txt", text.data(), text.size())) return 1;
    const std::string source = qbbench::make_script(static_cast<std::size_t>(static_cast<double>(size) / qb_per_text), mib + 1000);
    const qb::Bytes qb_file = compile(source);
    if (!write(dir + "/qb_" + std::to_string(mib) + ".qb", qb_file.data(), qb_file.size())) return 1;
  }
  return 0;
}
