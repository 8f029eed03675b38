// The operating-system layer: every call into the system is made behind this
// interface, in system.cpp, whose POSIX and Windows halves stand side by side.
// Paths are UTF-8 everywhere; on Windows '\' and '/' both separate pieces.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace qb {

// ---- The process ----

// The Windows build follows that system's conventions where a user meets them
// (its help switch, "/?").
#ifdef _WIN32
inline constexpr bool windows_conventions = true;
#else
inline constexpr bool windows_conventions = false;
#endif

// Sets the process up for a run of the tool: standard output and error in
// binary mode, a file-size limit reported as a failed write rather than a
// signal, and interrupts that remove the temporary file being written before
// the process ends. Call once, before anything is written.
void prepare_process();

// The command line as UTF-8 strings (on Windows taken from the wide one, so
// that names outside the local code page arrive whole, and split by
// `split_windows_command_line`).
std::vector<std::string> process_arguments(int argc, char** argv);

// True when the process has a console of its own (Windows started it from
// Explorer: a double-click or a drop) and both standard input and output are
// that console, so a window would close before its messages are read. Never
// on POSIX, never with a redirected stream.
bool owns_console();

// Prints a line asking for Enter on standard output and waits for it.
void wait_for_enter();

// Makes `path` the working folder; false when it cannot.
bool change_directory(const std::string& path);

// The working folder as an absolute path; empty when the system cannot say.
std::string current_directory();

// Writes all of `size` bytes to `stream`; returns 0 or the errno value of the
// failure. On a Windows console the text is shown by its characters
// (`decode_console_text`, a line at a time), whatever the console's code page;
// anywhere else the bytes go out as they are.
int write_stream(std::FILE* stream, const char* data, std::size_t size);

// Puts standard input in binary mode (a no-op on POSIX), for a protocol whose
// frames count bytes.
void prepare_binary_input();

// Reads what `stream` has available, up to `size` bytes, waiting only until
// something arrives: a pipe is never asked for more than its writer sent.
// Returns the count read, 0 at the end of the input, -1 on an error. Unlike
// fread this never waits for a full buffer; the stream's own buffer is not used.
std::ptrdiff_t read_available(std::FILE* stream, char* data, std::size_t size);

// Whether `stream` has input waiting: waits up to `timeout_ms` (0: only
// looks) for something to read. `ready` also when the input has ended or
// failed, so that the read that follows tells which. On Windows, where not
// every kind of input can be waited on, the first wait starts a thread that
// reads the stream from then on for read_available.
enum class InputWait { ready, timeout };
InputWait wait_for_input(std::FILE* stream, int timeout_ms);

// Asks the system to back a large buffer that has not been touched yet with
// large pages, where it can.
void advise_large_pages(const void* data, std::size_t size);

// ---- Whole files ----

enum class ReadStatus { ok, cannot_open, no_memory };

// Reads the whole file, in binary mode, into `out`. A directory cannot be opened.
ReadStatus read_whole_file(const std::string& path, Bytes& out);

// What a write does when `path` is a symbolic link.
enum class LinkRule {
  follow,   // the file the link points to gets the new bytes; the link stays
  replace,  // the link itself is replaced by the new file
};

// The file `path` names once symbolic links at its end are followed: `path`
// itself when it is no link, or when its links cannot be followed (a loop).
std::string followed_path(const std::string& path);

// Writes `size` bytes to a new temporary file beside `path` (by default beside
// the file a link there points to) and moves it into place. Every write and
// the close are checked; on any failure, or when the run is interrupted, the
// temporary file is removed, an existing `path` is left as it was, and false
// is returned.
bool write_file_atomic(const std::string& path, const void* data, std::size_t size, LinkRule links = LinkRule::follow);

inline bool write_file_atomic(const std::string& path, const Bytes& data, LinkRule links = LinkRule::follow) {
  return write_file_atomic(path, data.data(), data.size(), links);
}

enum class CreateStatus { created, exists, failed };

// Like write_file_atomic, but the file is only ever created: when anything
// (a file, a folder, a link) is at `path` by the time the new file would move
// there, it stays and the status is `exists`. Two runs cannot both create it.
CreateStatus create_file_atomic(const std::string& path, const Bytes& data);

// ---- Edit locks ----

// Held by a run that changes a file in place (an archive edit) from before it
// reads the file until the new one is in place, so that two runs never lose
// one of their edits. It is a lock file beside the file (beside the file a
// link points to), "NAME.lock", which the system releases when the process
// ends however it ends; the holder removes it when it is done.
class EditLock {
 public:
  // Waits up to `wait` while another run holds the lock. Where no lock file
  // can be made (a folder nobody may write to), nothing is held and the run
  // goes on: its write will fail or succeed as it would have.
  EditLock(const std::string& path, std::chrono::milliseconds wait);
  ~EditLock();
  EditLock(EditLock&& other) noexcept;
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  EditLock& operator=(EditLock&&) = delete;

  // True when another run held the lock for the whole wait.
  bool busy() const { return busy_; }

 private:
  std::intptr_t handle_ = -1;  // the open lock file (a descriptor or a HANDLE), or -1
  std::string name_;
  bool busy_ = false;
};

// ---- Names on disk ----

enum class FileKind { missing, regular, directory, other };

// What `path` names, following symbolic links.
FileKind file_kind(const std::string& path);

// What tells that a file changed on disk without reading it: its size and
// the time it was last written (in the system's own units), following links.
struct FileStamp {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::string& path);

// True when `path` itself is a symbolic link (on Windows also a junction or
// any other reparse point).
bool is_link(const std::string& path);

// Creates one directory; one that exists already is fine, other failures show
// when a file below it is written.
void make_directory(const std::string& path);

// Identity of a file on disk, to notice a file opened twice under two names.
struct FileId {
  std::uint64_t volume;
  std::uint64_t index;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& f) const noexcept {
    return std::hash<std::uint64_t>{}(f.volume * 0x9E3779B97F4A7C15ull ^ f.index);
  }
};

bool file_identity(const std::string& path, FileId& id);

// True where the system takes `c` as a separator of path pieces.
bool is_path_separator(char c);

// The separator this system writes between pieces it joins (a backslash on Windows),
// so that a path it prints reads as one of the system's own.
char path_separator();

// `dir` and `name` joined by path_separator(); nothing is added to an empty
// `dir` or after one that ends in a separator.
std::string join_path(const std::string& dir, const std::string& name);

// True for a piece of a relative path (between separators) that this system
// would not take as the plain file or directory name it reads as: on Windows
// device names, drive and stream colons, names ending in '.' or ' ', control
// and wildcard characters, bytes that are not UTF-8. Always false on POSIX,
// where every such piece is an ordinary name.
bool is_ambiguous_piece(std::string_view piece);

// ---- Folders ----

enum class TreeStatus {
  ok,
  missing,        // the root does not exist
  not_directory,  // the root is something else
  unreadable,     // the root or a directory below it cannot be read (see `where`)
};

enum class TreeKind {
  file,      // a regular file
  link,      // a symbolic link, to whatever it points at
  other,     // a device, a named pipe, a socket...
  left_out,  // the file that the caller asked to leave out
};

struct TreeEntry {
  std::vector<std::string> pieces;  // the path below the root, one piece per level
  std::string path;                 // the root and the pieces joined: the name to open it by
  TreeKind kind = TreeKind::file;
  std::uint64_t size = 0;  // of a regular file, when it was listed
};

struct TreeListing {
  TreeStatus status = TreeStatus::ok;
  std::string where;               // for `unreadable`: the directory that could not be read
  std::vector<TreeEntry> entries;  // every entry that is not a directory, in no particular order
};

// Lists every file below the directory `root`, for packing a whole folder:
// paths below the root come as pieces, one per level; symbolic links (and on
// Windows junctions) are reported, never followed. Walks every directory below `root` (the root itself may be reached
// through a link). A regular file that is the same file as `leave_out` (when that names one) is listed as `left_out`:
// an archive written into the folder it packs must not pack its own old copy. The edit lock of `leave_out` is not
// listed at all.
TreeListing list_tree(const std::string& root, const std::string& leave_out = {});

}  // namespace qb
