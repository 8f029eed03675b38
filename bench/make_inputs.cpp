// Writes the inputs of the whole-process benchmark into a directory:
//   script_N.txt  script text of N MiB
//   qb_N.qb       a QB file of about N MiB, compiled from generated script text
// for every N given on the command line (in MiB). With --tree it writes instead
//   tree/        COUNT files of KIB KiB of script text, 100 to a folder
//   tree.txt     the same bytes as one file
//   make_inputs --tree DIR COUNT KIB
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A folder of many small scripts (cut from one generated text, so that the
// whole folder and tree.txt hold the same bytes) for packing.
int make_tree(const std::string& dir, std::size_t count, std::size_t kib) {
  const std::size_t piece = kib << 10;
  const std::string text = qbbench::make_script(count * piece, 7).substr(0, count * piece);
  if (text.size() != count * piece) return 1;
  for (std::size_t k = 0; k < count; ++k) {
    char folder[32];
    char name[32];
    std::snprintf(folder, sizeof folder, "/tree/level%02zu", k / 100);
    std::snprintf(name, sizeof name, "/script_%04zu.qb", k);
    std::filesystem::create_directories(dir + folder);
    if (!write(dir + folder + name, text.data() + k * piece, piece)) return 1;
  }
  return write(dir + "/tree.txt", text.data(), text.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--tree")
    return make_tree(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR MIB...\n       %s --tree DIR COUNT KIB\n", argv[0], argv[0]);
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
