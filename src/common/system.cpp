// The operating-system layer (see system.hpp): the parts both systems share
// first, then the POSIX half and the Windows half.
#include "common/system.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it builds on
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qb {

namespace {

// Bytes are read through a buffer of this size and appended: resizing the
// output first would fill it with zeros, a whole extra pass over a large input.
constexpr std::size_t read_chunk_size = std::size_t{1} << 17;

// Temporary names get this many random letters; a clash with an existing file
// is retried with new ones this many times.
constexpr std::size_t random_letters = 6;
constexpr int create_attempts = 100;

// A generator for temporary names, seeded once from the system's entropy and
// the clock. Names only need to differ, not to be secret: exclusive creation
// settles any clash.
std::uint64_t next_random() {
  static std::uint64_t state = [] {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(device()) << 32 ^ device()) ^ now;
  }();
  // splitmix64
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The temporary name beside `path`: the file name with ".tmp-" and random
// letters, the name shortened where the suffix would make it longer than a
// directory entry may be (a long target name must not fail on its temporary alone).
std::string temporary_name(const std::string& path) {
  constexpr std::string_view prefix = ".tmp-";
  constexpr std::size_t name_max = 255;
  constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t base = 0;
  for (std::size_t k = path.size(); k > 0; --k) {
    if (is_path_separator(path[k - 1])) {
      base = k;
      break;
    }
  }
  const std::size_t keep = std::min(path.size() - base, name_max - prefix.size() - random_letters);
  std::string temp = path.substr(0, base + keep);
  temp += prefix;
  std::uint64_t bits = next_random();
  for (std::size_t k = 0; k < random_letters; ++k) {
    temp += letters[bits % letters.size()];
    bits /= letters.size();
  }
  return temp;
}

std::string join_path(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && !is_path_separator(path.back())) path += '/';
  path += name;
  return path;
}

// A directory still to be listed: where it is, and its pieces below the root.
struct PendingDir {
  std::string path;
  std::vector<std::string> pieces;
};

}  // namespace

#ifdef _WIN32

// ===========================================================================
// Windows

namespace {

// UTF-8 to UTF-16 for the wide calls. Bytes that are not UTF-8 give an empty
// result, which no call opens.
std::wstring wide(std::string_view s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* s) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// The temporary file being written, for the console handler: it runs on a
// thread of its own, so the name, the flag and the file's creation and
// replacement are kept under one lock.
struct PendingTemporary {
  CRITICAL_SECTION lock;
  std::wstring name;
  bool active = false;
};

PendingTemporary& pending() {
  static PendingTemporary* p = [] {
    auto* q = new PendingTemporary;
    ::InitializeCriticalSection(&q->lock);
    return q;
  }();
  return *p;
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
      event == CTRL_SHUTDOWN_EVENT) {
    PendingTemporary& p = pending();
    ::EnterCriticalSection(&p.lock);
    // The file is open with delete sharing: it goes when the process ends.
    if (p.active) ::DeleteFileW(p.name.c_str());
    ::LeaveCriticalSection(&p.lock);
  }
  return FALSE;  // the default handler ends the process
}

std::uint64_t join(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// A handle to ask about a file or folder, without reading or locking it.
HANDLE open_for_query(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

void prepare_process() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // A console shows the UTF-8 names as they are meant.
  ::SetConsoleOutputCP(CP_UTF8);
  pending();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (list == nullptr) {
    for (int k = 0; k < argc; ++k) args.emplace_back(argv[k] != nullptr ? argv[k] : "");
    return args;
  }
  for (int k = 0; k < count; ++k) args.push_back(narrow(list[k]));
  ::LocalFree(list);
  return args;
}

int write_stream(std::FILE* stream, const char* data, std::size_t size) {
  errno = 0;
  const bool ok = std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0;
  return ok ? 0 : (errno != 0 ? errno : EIO);
}

void advise_large_pages(const void*, std::size_t) {}

ReadStatus read_whole_file(const std::string& path, Bytes& out) {
  const std::wstring name = wide(path);
  if (name.empty()) return ReadStatus::cannot_open;
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReadStatus::cannot_open;
  ReadStatus status = ReadStatus::ok;
  try {
    out.clear();
    LARGE_INTEGER size{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) && size.QuadPart > 0)
      out.reserve(static_cast<std::size_t>(size.QuadPart) + 1);
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[read_chunk_size]);
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file, chunk.get(), static_cast<DWORD>(read_chunk_size), &n, nullptr)) {
        // A pipe whose writer has gone is at its end.
        if (::GetLastError() == ERROR_BROKEN_PIPE) break;
        out.clear();
        status = ReadStatus::cannot_open;
        break;
      }
      if (n == 0) break;
      out.insert(out.end(), chunk.get(), chunk.get() + n);
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    out.shrink_to_fit();
    status = ReadStatus::no_memory;
  }
  ::CloseHandle(file);
  return status;
}

bool write_file_atomic(const std::string& path, const void* data, std::size_t size) {
  const std::wstring target = wide(path);
  if (target.empty()) return false;
  PendingTemporary& p = pending();
  HANDLE file = INVALID_HANDLE_VALUE;
  ::EnterCriticalSection(&p.lock);
  for (int attempt = 0; attempt < create_attempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    p.name = wide(temporary_name(path));
    file = ::CreateFileW(p.name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  p.active = file != INVALID_HANDLE_VALUE;
  ::LeaveCriticalSection(&p.lock);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool ok = true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  while (ok && left > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
    DWORD n = 0;
    ok = ::WriteFile(file, bytes, piece, &n, nullptr) && n > 0;
    bytes += n;
    left -= n;
  }
  if (!::CloseHandle(file)) ok = false;
  ::EnterCriticalSection(&p.lock);
  if (ok && !::MoveFileExW(p.name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false;
  if (!ok) ::DeleteFileW(p.name.c_str());
  p.active = false;
  ::LeaveCriticalSection(&p.lock);
  return ok;
}

FileKind file_kind(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty()) return FileKind::missing;
  const HANDLE file = open_for_query(name);
  if (file == INVALID_HANDLE_VALUE) return FileKind::missing;
  FileKind kind = FileKind::other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info))
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::regular;
  ::CloseHandle(file);
  return kind;
}

bool is_link(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void make_directory(const std::string& path) {
  const std::wstring name = wide(path);
  if (!name.empty()) ::CreateDirectoryW(name.c_str(), nullptr);
}

bool file_identity(const std::string& path, FileId& id) {
  const std::wstring name = wide(path);
  if (name.empty()) return false;
  const HANDLE file = open_for_query(name);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!ok) return false;
  id = {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow)};
  return true;
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char c = a[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[k]) return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 name a device in every folder,
// whatever the case and whatever extension follows.
bool is_device_name(std::string_view piece) {
  std::string_view stem = piece.substr(0, piece.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (equals_ignoring_case(stem, device)) return true;
  if (stem.size() == 4 &&
      (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT")))
    return stem[3] >= '1' && stem[3] <= '9';
  return false;
}

}  // namespace

bool is_ambiguous_piece(std::string_view piece) {
  if (piece.empty()) return false;
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
    if (std::string_view("<>:\"|?*").find(ch) != std::string_view::npos) return true;
  }
  if (piece.back() == '.' || piece.back() == ' ') return piece != "." && piece != "..";
  if (is_device_name(piece)) return true;
  return wide(piece).empty();  // not UTF-8: no one name it would be stored under
}

TreeListing list_tree(const std::string& root, const std::string& leave_out) {
  TreeListing out;
  const FileKind kind = file_kind(root);
  if (kind == FileKind::missing) {
    out.status = TreeStatus::missing;
    return out;
  }
  if (kind != FileKind::directory) {
    out.status = TreeStatus::not_directory;
    return out;
  }
  FileId left{};
  const bool has_left =
      !leave_out.empty() && file_kind(leave_out) == FileKind::regular && file_identity(leave_out, left);
  // Reparse points are never entered, so no directory can come round twice.
  std::vector<PendingDir> pending{PendingDir{root, {}}};
  while (!pending.empty()) {
    const PendingDir dir = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(wide(join_path(dir.path, "*")).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) continue;  // nothing in it
      out.status = TreeStatus::unreadable;
      out.where = dir.path;
      return out;
    }
    do {
      const std::string name = narrow(found.cFileName);
      if (name == "." || name == "..") continue;
      std::vector<std::string> pieces = dir.pieces;
      pieces.push_back(name);
      std::string path = join_path(dir.path, name);
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        out.entries.push_back(TreeEntry{std::move(pieces), std::move(path), TreeKind::link, 0});
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pending.push_back(PendingDir{std::move(path), std::move(pieces)});
      } else {
        FileId id{};
        const bool same = has_left && file_identity(path, id) && id == left;
        out.entries.push_back(TreeEntry{std::move(pieces), std::move(path), same ? TreeKind::left_out : TreeKind::file,
                                        join(found.nFileSizeHigh, found.nFileSizeLow)});
      }
    } while (::FindNextFileW(find, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
      out.status = TreeStatus::unreadable;
      out.where = dir.path;
      return out;
    }
  }
  return out;
}

#else

// ===========================================================================
// POSIX

namespace {

// The temporary file being written, for the signal handler. The name is set
// and the file created, and later renamed or removed, with the three signals
// blocked, so the handler sees either no file or a whole name of one.
char pending_name[4096 + 64];
volatile sig_atomic_t pending_active = 0;

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

void on_interrupt(int signal) {
  if (pending_active != 0) ::unlink(pending_name);
  // The handler was installed to run once: raising the signal again ends the
  // process the way the signal would have, once this handler returns.
  ::raise(signal);
}

class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : interrupt_signals) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~InterruptsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void prepare_process() {
  // Past a file-size limit a write fails with EFBIG, as on a full disk, and is
  // reported like one; the signal would end the process with its file half written.
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int s : interrupt_signals) {
    struct sigaction old {};
    ::sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // a background job keeps ignoring it
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (const int t : interrupt_signals) sigaddset(&action.sa_mask, t);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(s, &action, nullptr);
  }
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) args.emplace_back(argv[k] != nullptr ? argv[k] : "");
  return args;
}

// Once the stream's own buffer is out, large pieces go straight to the file
// descriptor rather than through another copy.
int write_stream(std::FILE* stream, const char* data, std::size_t size) {
  errno = 0;
  if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
  const int fd = ::fileno(stream);
  if (fd < 0) {
    errno = 0;
    const bool ok = std::fwrite(data, 1, size, stream) == size && std::fflush(stream) == 0;
    return ok ? 0 : (errno != 0 ? errno : EIO);
  }
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Filling many megabytes of small pages costs a page fault every 4 KiB, which
// is a good part of the time of a run over a large file.
void advise_large_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t end = (start + size) & ~(large_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

ReadStatus read_whole_file(const std::string& path, Bytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadStatus::cannot_open;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ReadStatus::cannot_open;
  }
  try {
    out.clear();
    // Room for a regular file's bytes plus one, so that the final read sees
    // the end of the file without growing (and copying) the buffer.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      out.reserve(static_cast<std::size_t>(st.st_size) + 1);
      advise_large_pages(out.data(), out.capacity());
    }
    // Read until end of file rather than trusting the size: the file may be a
    // pipe or may change while we read it.
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[read_chunk_size]);
    for (;;) {
      const ssize_t n = ::read(fd, chunk.get(), read_chunk_size);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        out.clear();
        return ReadStatus::cannot_open;
      }
      if (n == 0) break;
      out.insert(out.end(), chunk.get(), chunk.get() + n);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    out.clear();
    out.shrink_to_fit();
    return ReadStatus::no_memory;
  }
  ::close(fd);
  return ReadStatus::ok;
}

bool write_file_atomic(const std::string& path, const void* data, std::size_t size) {
  int fd = -1;
  {
    const InterruptsBlocked blocked;
    for (int attempt = 0; attempt < create_attempts && fd < 0; ++attempt) {
      const std::string temp = temporary_name(path);
      if (temp.size() >= sizeof pending_name) return false;
      // Mode 0666 under the user's umask, as any new file gets.
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) return false;
      if (fd >= 0) {
        std::copy(temp.begin(), temp.end(), pending_name);
        pending_name[temp.size()] = '\0';
        pending_active = 1;
      }
    }
    if (fd < 0) return false;
  }

  bool ok = true;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  const InterruptsBlocked blocked;
  if (ok && std::rename(pending_name, path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(pending_name);
  pending_active = 0;
  return ok;
}

FileKind file_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileKind::missing;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  return FileKind::other;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void make_directory(const std::string& path) {
  ::mkdir(path.c_str(), 0777);
}

bool file_identity(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool is_path_separator(char c) {
  return c == '/';
}

bool is_ambiguous_piece(std::string_view) {
  return false;
}

namespace {

// Reads one directory; lists its entries and queues its subdirectories.
// False when it cannot be read through.
bool read_dir(const PendingDir& dir, const struct stat* leave_out, std::set<std::pair<dev_t, ino_t> >& seen,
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
    std::string path = join_path(dir.path, e->d_name);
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
  std::set<std::pair<dev_t, ino_t> > seen{{st.st_dev, st.st_ino}};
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

#endif

}  // namespace qb
