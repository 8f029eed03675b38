/*
 * Reduces paths to a root and a list of pieces, and works on those lists. path_from_folder()
 * compares two of them to name a target from a folder; find_in_folder_or_above() shortens one step
 * by step and tests for a file at each level. The functions that resolve a path look at its text
 * alone and take the style and working folder as arguments; the shorter path_from_folder() and the
 * upward search get the working folder from the system.
 */
#include "common/paths.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "common/system.hpp"

namespace qb {

namespace {

bool separates(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

// Letters outside ASCII are left alone, so in Windows style they match only byte for byte.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows names differ by more than case only; POSIX names by any byte.
bool same_piece(std::string_view a, std::string_view b, PathStyle style) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (style == PathStyle::windows ? ascii_lower(a[k]) != ascii_lower(b[k]) : a[k] != b[k]) return false;
  }
  return true;
}

// An absolute path taken apart: where it starts ("" for POSIX's '/', "C:",
// "//host/share") and its pieces below that, "." and ".." followed.
struct Absolute {
  std::string root;
  std::vector<std::string> pieces;
};

void add_pieces(Absolute& out, std::string_view path, PathStyle style) {
  std::size_t k = 0;
  while (k < path.size()) {
    std::size_t end = k;
    while (end < path.size() && !separates(path[end], style)) ++end;
    const std::string_view piece = path.substr(k, end - k);
    if (piece == "..") {
      // A ".." at the root has nothing to remove and is dropped: "/a/../../b" leaves just "b".
      if (!out.pieces.empty()) out.pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      out.pieces.emplace_back(piece);
    }
    // Steps over the separator; after the last piece this is one past the size, which ends the
    // loop. Doubled separators give empty pieces, which are skipped above.
    k = end + 1;
  }
}

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// `path` made absolute against `cwd` (itself absolute).
Absolute absolute(std::string_view path, std::string_view cwd, PathStyle style) {
  Absolute out;
  if (style == PathStyle::windows) {
    if (has_drive(path)) {
      const bool cwd_drive = has_drive(cwd) && ascii_lower(cwd[0]) == ascii_lower(path[0]);
      // "C:name" is relative to the drive's own working folder: only this one's is known.
      if (cwd_drive && (path.size() == 2 || !separates(path[2], style))) {
        // `cwd` is absolute and needs no base of its own, so the empty second argument is enough
        // and the recursion ends there. With `cwd` "C:\work", "C:src\a" becomes root "C:" with the
        // pieces work, src and a.
        out = absolute(cwd, {}, style);
      } else {
        // Reached for "C:\name", and for any path on a drive other than the working folder's,
        // which is then read from that drive's root.
        out.root = std::string(path.substr(0, 2));
      }
      add_pieces(out, path.substr(2), style);
      return out;
    }
    if (path.size() >= 2 && separates(path[0], style) && separates(path[1], style)) {
      // A share's root is its server and share name.
      Absolute share;
      add_pieces(share, path.substr(2), style);
      // One slash here and one before each name make the double slash: "\\host\share\x" gives the
      // root "//host/share" and the piece "x".
      std::string root(1, '/');
      for (std::size_t k = 0; k < share.pieces.size() && k < 2; ++k) root.append(1, '/').append(share.pieces[k]);
      out.root = std::move(root);
      if (share.pieces.size() > 2) out.pieces.assign(share.pieces.begin() + 2, share.pieces.end());
      return out;
    }
    if (!path.empty() && separates(path[0], style)) {
      // The root of the working folder's drive.
      out.root = absolute(cwd, {}, style).root;
      add_pieces(out, path, style);
      return out;
    }
  } else if (!path.empty() && path[0] == '/') {
    add_pieces(out, path, style);
    return out;
  }
  if (!cwd.empty()) out = absolute(cwd, {}, style);
  add_pieces(out, path, style);
  return out;
}

}  // namespace

std::string path_from_folder(std::string_view folder, std::string_view target, std::string_view cwd, PathStyle style) {
  const Absolute from = absolute(folder, cwd, style);
  const Absolute to = absolute(target, cwd, style);
  std::string out;
  // No chain of "../" leads from one root to another, so the absolute form is returned. In POSIX
  // style both roots are empty and this branch is not taken.
  if (!same_piece(from.root, to.root, style)) {
    out = to.root;
    for (const std::string& piece : to.pieces) out.append("/").append(piece);
    return out;
  }
  std::size_t common = 0;
  // From "/a/b/c" to "/a/d/e.h" one piece is common: two folders are left with "../../", then
  // "d/e.h" is added.
  while (common < from.pieces.size() && common < to.pieces.size() &&
         same_piece(from.pieces[common], to.pieces[common], style)) {
    ++common;
  }
  for (std::size_t k = common; k < from.pieces.size(); ++k) out += "../";
  for (std::size_t k = common; k < to.pieces.size(); ++k) {
    out += to.pieces[k];
    if (k + 1 < to.pieces.size()) out += '/';
  }
  return out;
}

std::string path_from_folder(std::string_view folder, std::string_view target) {
  // Drives and '\' come together: a system that takes '\' as a separator is Windows.
  const PathStyle style = is_path_separator('\\') ? PathStyle::windows : PathStyle::posix;
  const std::string cwd = current_directory();
  if (cwd.empty()) {
    std::string out(target);
    for (char& c : out) {
      if (separates(c, style)) c = '/';
    }
    return out;
  }
  return path_from_folder(folder, target, cwd, style);
}

// The result is a view into the caller's text and must not outlive it. "a/b.h" gives "a/", and
// "b.h" gives an empty view.
std::string_view folder_of(std::string_view path) {
  std::size_t k = path.size();
  while (k > 0 && !is_path_separator(path[k - 1])) --k;
  return path.substr(0, k);
}

}  // namespace qb

namespace qb {

std::string find_in_folder_or_above(const std::string& folder, std::string_view name) {
  std::string here = folder;
  // The name is appended directly, so a folder that is not empty has to end with its separator, as
  // folder_of() returns it.
  here += name;
  if (file_kind(here) == FileKind::regular) return here;
  // Up from the folder's absolute path, its pieces taken as written.
  const bool absolute = (!folder.empty() && is_path_separator(folder[0])) ||
                        (windows_conventions && folder.size() >= 2 && folder[1] == ':');
  const std::string path = absolute ? folder : current_directory() + path_separator() + folder;
  std::size_t root = 0;
  // The drive prefix is kept out of the pieces, so climbing cannot remove it; each candidate gets
  // it back.
  if (windows_conventions && path.size() >= 2 && path[1] == ':') root = 2;
  std::vector<std::string> pieces;
  for (std::size_t k = root; k < path.size();) {
    std::size_t end = k;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    const std::string piece = path.substr(k, end - k);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    k = end + 1;
  }
  // The folder itself was tried first, so a piece is removed before each test: "/a/b/" tries "/a/"
  // and then "/", and the loop ends once the root has been tried.
  while (!pieces.empty()) {
    pieces.pop_back();
    std::string candidate = path.substr(0, root);
    for (const std::string& piece : pieces) candidate += path_separator() + piece;
    candidate += path_separator();
    candidate += name;
    if (file_kind(candidate) == FileKind::regular) return candidate;
  }
  return {};
}

}  // namespace qb
