// The archive commands (-p) over files: each reads its files, runs the
// archive's work on the bytes (edits.hpp), prints the lines and writes its
// results. Each returns the command's exit status (or outcome) and has printed
// everything by then; the command line (app/archive_command.cpp) picks them
// from its arguments, the drop forms call them directly.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "compiler/compiler.hpp"
#include "pre/edits.hpp"

namespace qb {

// With `like`, the new archive takes that archive's version field.
int pre_new(Console& con, const char* archive, const char* like = nullptr);

// `claimed_checksum` is the MAGIC argument: the usage asks for the member's
// checksum, but the stored one is always computed from the name, so the
// argument is read and dropped.
int pre_add(Console& con, const char* archive, const char* qb_file, const char* claimed_checksum, bool compress);

// Stores FILE under NAME: the first member with NAME's checksum is replaced
// where it stands and later ones are dropped; without one it is appended.
int pre_put(Console& con, const char* archive, const char* file, const char* name, bool compress);

// Removes every member that one of `names` picks (a pattern by matching, an
// exact name by its checksum); when any picks none, nothing is removed.
int pre_remove(Console& con, const char* archive, std::span<const std::string> names);

// Every member, or those `names` pick; `long_form` adds sizes, rate and the
// checksum as a value.
int pre_list(Console& con, const char* archive, std::span<const std::string> names = {}, bool long_form = false);

// Checks the whole archive, writing nothing: status 1 when any problem.
int pre_test(Console& con, const char* archive);

// Compares two archives' members: 0 the same, 1 different, 2 unreadable.
int pre_diff(Console& con, const char* first, const char* second);

int pre_unpack(Console& con, const char* file);

// Copies ARCHIVE.bak over the archive, under the archive's lock; the backup stays.
int pre_restore(Console& con, const char* archive);

// What a command over many members did.
struct ArchiveOutcome {
  int status = 0;
  std::size_t count = 0;            // the members extracted, or packed (so far, after a failure)
  std::vector<std::string> failed;  // the names skipped, refused or not found
};

// What pack leaves out besides the by-products, and whose version field it takes.
struct PackOptions {
  std::span<const std::string> exclude;  // patterns over the member names
  const char* like = nullptr;            // an archive whose version field the new one takes
};

// Writes a new archive holding every regular file below `dir` but the
// by-products (is_by_product) and those `options.exclude` matches,
// compressed, each named by its path below `dir`, in byte order of those names.
ArchiveOutcome pack_folder(Console& con, const std::string& archive, const std::string& dir,
                           const PackOptions& options = {});

// x: every member of `archive`, or with `names` only those they pick (a
// pattern by matching, an exact name by its checksum), written below `into` (a folder with its separator at the end, or
// empty for the current one). The lines name the archive `shown`. A member
// that is unsafe to write or does not decode is named and skipped; the others
// are still extracted, and the status is 1. With `make_into`, the folder
// `into` is created before the first member is written, so that a run that
// writes nothing leaves no empty folder.
struct ExtractRequest {
  std::string archive;
  std::string shown;
  std::string into;
  std::span<const char* const> names;
  bool make_into = false;
};
ArchiveOutcome extract_archive(Console& con, const ExtractRequest& request);

// Where a member is extracted to: its name with '\' and '/' both taken as
// separators, relative to the folder `into` (as in ExtractRequest). Empty for
// a name that could land outside it (absolute, with a drive, with a ".."
// piece, or through a directory that is a symbolic link), that names no file,
// or that has a piece the system would not take as a plain name (on Windows:
// devices, colons, trailing dots and spaces, wildcards).
std::optional<std::string> member_path(std::string_view name, const std::string& into = {});

// Creates the directories on the way to a member's path, below the folder
// `into`; existing ones are fine. Failures show when the file is written.
void make_dirs(std::string_view name, const std::string& into = {});

// A script text compiled for apply: its stream, or the line that says where
// and why it failed.
struct CompiledText {
  bool ok = false;
  Bytes bytes;
  std::string failure;  // "FILE:LINE: MESSAGE\n"
};
// Compiles the text at `path` in memory, from its own folder `folder`; writes nothing.
using TextCompiler = std::function<CompiledText(const std::string& path, const std::string& folder)>;

// The last line a failed run printed: its message.
std::string last_line(std::string_view text);
// A failure as editors read one: "FILE:LINE: MESSAGE", FILE the text the run
// stopped in (an included one too, by the path it was found at); a failure
// with no place in a text is given the file's first line.
std::string failure_line(const std::string& file, const std::vector<SourcePlace>& stop, std::string_view message);
// The TextCompiler of apply over `files`: the text read from there, its
// includes looked up in `folder` first.
CompiledText compile_for_apply(const std::string& path, const std::string& folder,
                               const FileAccess& files = disk_files());

// A file below an applied folder: its path (read, compiled and named in
// failures by it) and its member name (member_name_of its pieces below the folder).
struct ApplyFile {
  std::string path;
  std::string folder;  // the path's folder, its separator at the end: includes are looked up there
  std::string name;
  bool regular = true;
  bool excluded = false;  // matched by --exclude: not even left out
};
// The first half of apply, before the archive is read: the "Left out" line,
// then every text compiled and every other file read (by `read`), in name
// order. A text that fails is printed as it fails; when any did, the run
// fails with status 1 and the archive (named `archive`) is untouched.
std::vector<ApplyItem> apply_items(Console& con, std::string_view archive, std::span<const ApplyFile> files,
                                   const std::function<Bytes(const ApplyFile&)>& read, const TextCompiler& compile);

// -p apply: every file below `dir` put into `archive` at once (edits.hpp,
// apply_members), its script texts compiled by `compile` first; a text that
// fails leaves the archive as it was. One backup, one write, under the lock.
// Files that one of the `exclude` patterns matches are not looked at.
int pre_apply(Console& con, const std::string& archive, const std::string& dir, const TextCompiler& compile,
              std::span<const std::string> exclude = {});

}  // namespace qb
