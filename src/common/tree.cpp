#include "common/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace qb {

namespace {

std::string join(const std::string& dir, const char* name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// A directory still to be read: where it is, and its pieces below the root.
struct PendingDir {
  std::string path;
  std::vector<std::string> pieces;
};

// Reads one directory; lists its entries and queues its subdirectories.
// False when it cannot be read through.
bool read_dir(const PendingDir& dir, const struct stat* leave_out, std::set<std::pair<dev_t, ino_t>>& seen,
              std::vector<PendingDir>& pending, TreeListing& out) {
  DIR* d = ::opendir(dir.path.c_str());
  if (d == nullptr) return false;
  const int fd = ::dirfd(d);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was read
      ok = false;
      break;
    }
    std::vector<std::string> pieces = dir.pieces;
    pieces.emplace_back(e->d_name);
    std::string path = join(dir.path, e->d_name);
    if (S_ISDIR(st.st_mode)) {
      // The same directory twice (a bind mount inside itself) would never end.
      if (seen.emplace(st.st_dev, st.st_ino).second) pending.push_back(PendingDir{std::move(path), std::move(pieces)});
      continue;
    }
    TreeEntry entry{std::move(pieces), std::move(path), TreeKind::other, 0};
    if (S_ISREG(st.st_mode)) {
      const bool same = leave_out != nullptr && st.st_dev == leave_out->st_dev && st.st_ino == leave_out->st_ino;
      entry.kind = same ? TreeKind::left_out : TreeKind::file;
      entry.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = TreeKind::link;
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return ok;
}

}  // namespace

TreeListing list_tree(const std::string& root, const std::string& leave_out) {
  TreeListing out;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    out.status = errno == ENOENT || errno == ENOTDIR ? TreeStatus::missing : TreeStatus::unreadable;
    out.where = root;
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.status = TreeStatus::not_directory;
    return out;
  }
  struct stat left {};
  const bool has_left = !leave_out.empty() && ::stat(leave_out.c_str(), &left) == 0 && S_ISREG(left.st_mode);
  std::set<std::pair<dev_t, ino_t>> seen{{st.st_dev, st.st_ino}};
  // Depth first with a list of its own: a deep tree cannot exhaust the stack.
  std::vector<PendingDir> pending{PendingDir{root, {}}};
  while (!pending.empty()) {
    const PendingDir dir = std::move(pending.back());
    pending.pop_back();
    if (!read_dir(dir, has_left ? &left : nullptr, seen, pending, out)) {
      out.status = TreeStatus::unreadable;
      out.where = dir.path;
      return out;
    }
  }
  return out;
}

}  // namespace qb
