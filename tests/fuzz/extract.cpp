// Any bytes as a PRE archive for `x`, extracted into a sandbox directory a
// few levels down the scratch directory. The sandbox holds a symbolic link
// to a directory outside it. Whatever the names, nothing may appear outside
// the sandbox, and every path the tool accepts has its directory inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "pre/archive.hpp"
#include "pre/commands.hpp"
#include "pre/operations.hpp"

namespace fs = std::filesystem;

namespace {

fs::path root, sandbox, outside;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void reset_sandbox() {
  for (const auto& e : fs::directory_iterator(sandbox)) fs::remove_all(e.path());
  fs::create_directory_symlink("../../../outside", sandbox / "link");
}

bool inside(const fs::path& base, const fs::path& p) {
  const auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fs::canonical(qbfuzz::scratch_dir());
  sandbox = root / "a" / "b" / "sandbox";
  outside = root / "outside";
  fs::create_directories(sandbox);
  fs::create_directory(outside);
  fs::current_path(sandbox);
  reset_sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = root / "in.prd";
  qbfuzz::write_file(archive, data, size);

  // Every path the tool would write to resolves inside the sandbox.
  if (const auto view = qb::read_archive(qb::ByteView(data, size))) {
    for (const qb::PRE_RECORD& rec : view->records) {
      const auto path = qb::member_path(rec.name);
      if (!path) continue;
      FUZZ_CHECK(!path->empty() && fs::path(*path).is_relative());
      // The file itself is replaced, never followed: only its directory is resolved.
      const fs::path target = sandbox / *path;
      std::error_code ec;
      const fs::path dir = fs::weakly_canonical(target.parent_path(), ec);
      FUZZ_CHECK(ec || inside(sandbox, dir));
      FUZZ_CHECK(target.filename() != "." && target.filename() != ".." && !target.filename().empty());
    }
  }

  qb::Console con;
  const std::string archive_name = archive.string();
  const int status = qb::extract_archive(con, {archive_name, archive_name, {}, {}}).status;
  FUZZ_CHECK(status >= 0 && status <= 2);

  FUZZ_CHECK(entries(root) == (std::set<std::string>{"a", "in.prd", "outside"}));
  FUZZ_CHECK(entries(root / "a") == std::set<std::string>{"b"});
  FUZZ_CHECK(entries(root / "a" / "b") == std::set<std::string>{"sandbox"});
  FUZZ_CHECK(entries(outside).empty());
  reset_sandbox();
  return 0;
}
