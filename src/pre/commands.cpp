// The archive commands (-p) over files: each reads its files, runs the work
// on the bytes (edits.cpp), prints the lines and writes its results. A
// refusal calls fail() where it arises; the public functions turn it into
// their status.
#include "pre/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <unordered_set>
#include <vector>

#include "common/fatal.hpp"
#include "common/number.hpp"
#include "common/platform.hpp"
#include "common/system.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/edits.hpp"
#include "pre/inspect.hpp"
#include "pre/operations.hpp"
#include "pre/patterns.hpp"

namespace qb {

namespace {

constexpr const char* out_of_memory_message = "Out of memory!\n";

// Runs a command: a refusal's status (its message printed where it arose),
// or 2 when memory ran out.
template <typename Job>
int guarded(Console& con, Job job) {
  try {
    return job();
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    // Whatever was being built is gone with the stack; nothing was written in its place.
    con.write(out_of_memory_message);
    return 2;
  }
}

// Prints the report's lines; a refusal ends the command with its status.
void print_report(Console& con, const ArchiveReport& report) {
  for (const std::string& line : report.lines) con.write(line);
  if (report.status != 0) fail_silently(report.status);
}

// Reads `file` whole; a file that cannot be read ends the command with
// `cannot_open`, its one argument the file's name (or `shown`, when given).
Bytes read_or_fail(Console& con, const char* file, const char* cannot_open, const char* shown = nullptr) {
  Bytes data;
  const ReadStatus status = read_whole_file(file, data);
  // A file too large to hold in memory ends the command as a failed allocation does.
  if (status == ReadStatus::no_memory) fail(con, 2, "%s", out_of_memory_message);
  if (status != ReadStatus::ok) fail(con, 2, cannot_open, shown != nullptr ? shown : file);
  return data;
}

Bytes read_archive_file(Console& con, const char* archive) {
  return read_or_fail(con, archive, "Couldn't open file '%s' for reading!\n");
}

Bytes read_member_file(Console& con, const char* file) {
  return read_or_fail(con, file, "Couldn't open QB file '%s' for reading!\n");
}

// Through a symbolic link, the file it points to is written: the link stays.
void write_archive(Console& con, const char* archive, const Bytes& out) {
  if (!write_file_atomic(archive, out, LinkRule::follow)) fail(con, 2, "Couldn't open file '%s'!\n", archive);
}

// Every command that writes an archive holds its lock from before the archive
// is read until the new one is in place: two runs never lose an edit.
EditLock lock_archive(Console& con, const char* archive) {
  constexpr std::chrono::seconds wait{10};
  EditLock lock(archive, wait);
  if (lock.busy()) fail(con, 2, "Archive '%s' is being changed by another run; try again\n", archive);
  return lock;
}

// Before the first change to an archive (often the game's own), its bytes as
// they were go to ARCHIVE.bak; a backup that exists already is left alone, so
// it keeps the archive as it was before any edit. The backup stands beside the
// file a link points to, as the lock does, and is only ever created: a run
// racing this one cannot replace it.
void keep_backup(Console& con, const char* archive, const Bytes& original) {
  const std::string backup = followed_path(archive) + ".bak";
  // Only saves writing a copy that would be dropped; the create decides.
  if (file_kind(backup) != FileKind::missing || is_link(backup)) return;
  const CreateStatus status = create_file_atomic(backup, original);
  if (status == CreateStatus::exists) return;
  if (status == CreateStatus::failed) fail(con, 2, "Couldn't open file '%s'!\n", backup.c_str());
  con.print("Kept the archive as it was in '%s'\n", backup.c_str());
}

// The edit's lines, then (with a backup of `original` first, when given) the
// new archive written and the line that says so.
void finish_edit(Console& con, const char* archive, const ArchiveEdit& edit, const Bytes* original = nullptr) {
  print_report(con, edit.report);
  if (original != nullptr) keep_backup(con, archive, *original);
  write_archive(con, archive, edit.bytes);
  con.write(edit.done);
}

[[noreturn]] void broken_archive(Console& con, const char* archive) {
  con.write(broken_archive_line(archive));
  fail_silently(1);
}

// Creates the folder `into` (given with its separator at the end).
void make_into(Console& con, const std::string& into) {
  const std::string folder = into.substr(0, into.size() - 1);
  make_directory(folder);
  if (file_kind(folder) != FileKind::directory) fail(con, 2, "Couldn't create folder '%s'!\n", folder.c_str());
}

// Fills `outcome` as it goes: a command that ends early still says what came out.
void extract_members(Console& con, const ExtractRequest& request, ArchiveOutcome& outcome) {
  const char* archive = request.shown.c_str();
  con.print("Loading '%s'... ", archive);
  const Bytes bytes = read_or_fail(con, request.archive.c_str(), "Couldn't open file '%s' for reading!\n", archive);
  con.print("%i bytes read - ", static_cast<int>(bytes.size()));
  const auto view = read_archive(bytes);
  if (!view) broken_archive(con, archive);
  const PRE_HEADER& header = view->header;
  con.print("%i bytes wanted\n", static_cast<int>(header.archive_size));
  // The game's own archives have another version and often a size field that
  // is not the file's: their records walk all the same, so they are read.
  if (view->size_mistake) con.write(size_mistake_line);
  if (header.version != pre_version) {
    con.print("Archive version 0x%08x is not 0x%08x: extracting all the same\n", header.version, pre_version);
  }
  const std::vector<std::string> names(request.names.begin(), request.names.end());
  const MemberSelection selection = select_members(*view, names);
  for (std::size_t k = 0; k < view->records.size(); ++k) {
    if (!selection.picked[k]) continue;
    const PRE_RECORD& r = view->records[k];
    const std::string name(r.name);
    const auto path = member_path(name, request.into);
    if (!path) {
      con.print("Skipping unsafe name '%s'\n", name.c_str());
      outcome.failed.push_back(name);
      continue;
    }
    con.print("Extracting '%s'...\n", name.c_str());
    const MemberBytes m = member_bytes(r);
    if (m.status != DecodeStatus::ok) {
      // Nothing of it is written; the members after it are still whole.
      con.write(member_problem_line(r, m));
      outcome.failed.push_back(name);
      continue;
    }
    if (request.make_into && outcome.count == 0) make_into(con, request.into);
    make_dirs(name, request.into);
    const ByteView data = m.data();
    // A link in the folder is replaced, never written through: a member stays below the folder.
    if (!write_file_atomic(request.into + *path, data.data(), data.size(), LinkRule::replace)) {
      fail(con, 2, "Couldn't open file '%s'!\n", name.c_str());
    }
    ++outcome.count;
  }
  if (!view->complete) broken_archive(con, archive);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (selection.matched[k]) continue;
    con.write(no_member_line(names[k], archive));
    outcome.failed.push_back(names[k]);
  }
  outcome.status = outcome.failed.empty() ? 0 : 1;
}

// Every file below `dir`; a folder that cannot be listed ends the command.
TreeListing list_folder(Console& con, const std::string& dir, const std::string& archive) {
  TreeListing tree = list_tree(dir, archive);
  switch (tree.status) {
    case TreeStatus::ok:
      break;
    case TreeStatus::missing:
      fail(con, 1, "No folder '%s'\n", dir.c_str());
    case TreeStatus::not_directory:
      fail(con, 1, "'%s' is not a folder\n", dir.c_str());
    case TreeStatus::unreadable:
      fail(con, 2, "Couldn't read folder '%s'!\n", tree.where.c_str());
  }
  return tree;
}

// The version field of the archive `like` (pre_version without one).
std::uint32_t version_of(Console& con, const char* like) {
  if (like == nullptr) return pre_version;
  const LikeVersion found = version_like(read_archive_file(con, like), like);
  print_report(con, found.report);
  return found.version;
}

void pack_members(Console& con, const std::string& archive, const std::string& dir, const PackOptions& options,
                  ArchiveOutcome& outcome) {
  const std::uint32_t version = version_of(con, options.like);
  const EditLock lock = lock_archive(con, archive.c_str());
  const TreeListing tree = list_folder(con, dir, archive);
  // The by-product rule asks what else stands in a file's folder.
  std::unordered_set<std::string> paths;
  for (const TreeEntry& entry : tree.entries) paths.insert(member_name_of(entry.pieces));
  std::vector<PackItem> items;
  items.reserve(tree.entries.size());
  for (std::size_t k = 0; k < tree.entries.size(); ++k) {
    const TreeEntry& entry = tree.entries[k];
    std::string name = member_name_of(entry.pieces);
    const bool excluded = std::any_of(options.exclude.begin(), options.exclude.end(),
                                      [&](const std::string& pattern) { return pattern_matches(pattern, name); });
    if (excluded) continue;
    const std::string folder = name.substr(0, name.size() - entry.pieces.back().size());
    const auto beside = [&](std::string_view file) { return paths.contains(folder + std::string(file)); };
    const PackKind kind = entry.kind == TreeKind::left_out      ? PackKind::archive_itself
                          : is_by_product(entry.pieces, beside) ? PackKind::by_product
                          : entry.kind == TreeKind::file        ? PackKind::file
                                                                : PackKind::not_regular;
    items.push_back(PackItem{std::move(name), kind, entry.size, k});
  }
  // A file that cannot be read ends the command where it stands among the lines.
  const auto read = [&](const PackItem& item, ArchiveReport& report) -> std::optional<Bytes> {
    Bytes data;
    const char* path = tree.entries[item.source].path.c_str();
    const ReadStatus status = read_whole_file(path, data);
    if (status == ReadStatus::ok) return data;
    report.lines.push_back(status == ReadStatus::no_memory
                               ? std::string(out_of_memory_message)
                               : format_text("Couldn't open QB file '%s' for reading!\n", path));
    report.status = 2;
    return std::nullopt;
  };
  const ArchiveEdit edit = pack_archive(std::move(items), dir, archive, read, version);
  outcome.count = edit.count;
  outcome.failed = edit.report.failed;
  finish_edit(con, archive.c_str(), edit);
}

int apply_folder(Console& con, const std::string& archive, const std::string& dir, const TextCompiler& compile,
                 std::span<const std::string> exclude) {
  const EditLock lock = lock_archive(con, archive.c_str());
  const TreeListing tree = list_folder(con, dir, archive);
  std::vector<ApplyFile> files;
  files.reserve(tree.entries.size());
  for (const TreeEntry& e : tree.entries) {
    ApplyFile file{e.path, e.path.substr(0, e.path.size() - e.pieces.back().size()), member_name_of(e.pieces),
                   e.kind == TreeKind::file};
    file.excluded = std::any_of(exclude.begin(), exclude.end(),
                                [&](const std::string& pattern) { return pattern_matches(pattern, file.name); });
    files.push_back(std::move(file));
  }
  const auto read = [&](const ApplyFile& file) { return read_member_file(con, file.path.c_str()); };
  std::vector<ApplyItem> items = apply_items(con, archive, files, read, compile);
  const Bytes bytes = read_archive_file(con, archive.c_str());
  const ArchiveEdit edit = apply_members(bytes, archive, std::move(items));
  if (!edit.changed) {
    print_report(con, edit.report);
    return 0;
  }
  finish_edit(con, archive.c_str(), edit, &bytes);
  return 0;
}

}  // namespace

std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::string failure_line(const std::string& file, const std::vector<SourcePlace>& stop, std::string_view message) {
  const SourcePlace place = stop.empty() ? SourcePlace{file, 1, file} : stop.back();
  // The path it was found at, which an editor opens from where the run was made.
  const std::string& where = place.path.empty() ? place.text : place.path;
  return format_text("%s:%lld: %s\n", where.c_str(), place.line, std::string(message).c_str());
}

CompiledText compile_for_apply(const std::string& path, const std::string& folder, const FileAccess& files) {
  CompiledText result;
  Bytes text;
  const ReadStatus status = files.read(path, text);
  if (status != ReadStatus::ok) {
    result.failure = failure_line(path, {}, status == ReadStatus::no_memory ? "Out of memory!" : "Couldn't open file!");
    return result;
  }
  CompileRequest request;
  request.text_buffer = &text;
  request.name = path;
  request.path = path;
  request.read_include = source_reader_in(folder, files);
  Console out;  // its "Including" lines are -c's, not apply's
  CompileOutput compiled = compile_source(request, out);
  if (compiled.status != 0) {
    result.failure = failure_line(path, compiled.stop,
                                  compiled.message.empty() ? last_line(out.view()) : last_line(compiled.message));
    return result;
  }
  result.ok = true;
  result.bytes = std::move(compiled.bytes);
  return result;
}

std::vector<ApplyItem> apply_items(Console& con, std::string_view archive, std::span<const ApplyFile> files,
                                   const std::function<Bytes(const ApplyFile&)>& read, const TextCompiler& compile) {
  // In name order, so that the lines come out the same on every system.
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const ApplyFile& f : files) names.push_back(f.name);
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!files[k].excluded) order.push_back(k);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  // An excluded file still counts as the one beside a by-product.
  const std::vector<ApplyRole> roles = apply_roles(names);
  const auto stored = [&](std::size_t k) { return roles[k] != ApplyRole::left_out && files[k].regular; };

  std::vector<std::string> left_out;
  for (const std::size_t k : order) {
    if (!stored(k)) left_out.push_back(names[k]);
  }
  con.write(left_out_line(left_out));
  std::vector<ApplyItem> items;
  std::size_t failed = 0;
  for (const std::size_t k : order) {
    const ApplyFile& file = files[k];
    if (!stored(k)) continue;
    if (roles[k] == ApplyRole::member) {
      items.push_back(ApplyItem{names[k], read(file)});
      continue;
    }
    CompiledText compiled = compile(file.path, file.folder);
    if (!compiled.ok) {
      // Every text is tried, so that one run shows every place to mend.
      con.write(compiled.failure);
      ++failed;
      continue;
    }
    items.push_back(ApplyItem{text_member_name(names[k]), std::move(compiled.bytes)});
  }
  if (failed != 0) {
    fail(con, 1, "%zu %s failed: '%s' is unchanged\n", failed, failed == 1 ? "text" : "texts",
         std::string(archive).c_str());
  }
  return items;
}

int pre_new(Console& con, const char* archive, const char* like) {
  return guarded(con, [&] {
    const std::uint32_t version = version_of(con, like);
    const EditLock lock = lock_archive(con, archive);
    write_archive(con, archive, new_archive(version));
    return 0;
  });
}

int pre_add(Console& con, const char* archive, const char* qb_file, const char* claimed_checksum, bool compress) {
  return guarded(con, [&] {
    const EditLock lock = lock_archive(con, archive);
    static_cast<void>(parse_number(claimed_checksum, 16));
    NewMember m = start_add(qb_file, read_member_file(con, qb_file), compress, archive);
    print_report(con, m.report);
    const Bytes bytes = read_archive_file(con, archive);
    finish_edit(con, archive, add_member(bytes, archive, m.entry));
    return 0;
  });
}

int pre_put(Console& con, const char* archive, const char* file, const char* name, bool compress) {
  return guarded(con, [&] {
    const EditLock lock = lock_archive(con, archive);
    Bytes data = read_member_file(con, file);
    // The name is refused before the archive is read, as put_member would.
    print_report(con, check_member(name, data.size(), archive));
    const Bytes bytes = read_archive_file(con, archive);
    finish_edit(con, archive, put_member(bytes, archive, name, std::move(data), compress, file), &bytes);
    return 0;
  });
}

int pre_remove(Console& con, const char* archive, std::span<const std::string> names) {
  return guarded(con, [&] {
    const EditLock lock = lock_archive(con, archive);
    const Bytes bytes = read_archive_file(con, archive);
    finish_edit(con, archive, remove_matching(bytes, archive, names), &bytes);
    return 0;
  });
}

int pre_list(Console& con, const char* archive, std::span<const std::string> names, bool long_form) {
  return guarded(con, [&] {
    print_report(con, list_members(read_archive_file(con, archive), archive, names, long_form));
    return 0;
  });
}

int pre_test(Console& con, const char* archive) {
  return guarded(con, [&] {
    print_report(con, test_archive(read_archive_file(con, archive), archive));
    return 0;
  });
}

int pre_diff(Console& con, const char* first, const char* second) {
  return guarded(con, [&] {
    const Bytes a = read_archive_file(con, first);
    const Bytes b = read_archive_file(con, second);
    print_report(con, diff_archives(a, first, b, second));
    return 0;
  });
}

int pre_unpack(Console& con, const char* file) {
  return guarded(con, [&] {
    con.print("Unpacking '%s'...\n", file);
    const Bytes stream = read_or_fail(con, file, "Couldn't open file '%s' for reading!\n");
    con.print("Allocating %i bytes...\n", static_cast<int>(stream.size()));
    con.write("Reading...\n");
    con.write("Allocating...\n");
    con.write("Decompressing...\n");
    const DecodeResult decoded = pre_decompress(stream);
    if (decoded.status != DecodeStatus::ok) {
      fail(con, 1, "\nERROR: UCS: 0x%08x - OFF: 0x%08x\n", decoded.ucs, decoded.off);
    }
    if (!write_file_atomic("uncomp.bin", decoded.data)) fail(con, 2, "Couldn't open file 'uncomp.bin'!\n");
    return 0;
  });
}

int pre_restore(Console& con, const char* archive) {
  return guarded(con, [&] {
    const EditLock lock = lock_archive(con, archive);
    const std::string backup = followed_path(archive) + ".bak";
    Bytes data;
    const ReadStatus status = read_whole_file(backup, data);
    if (status == ReadStatus::no_memory) fail(con, 2, "%s", out_of_memory_message);
    if (status != ReadStatus::ok) fail(con, 1, "No backup '%s'\n", backup.c_str());
    write_archive(con, archive, data);
    con.print("Restored '%s' from '%s'\n", archive, backup.c_str());
    return 0;
  });
}

int pre_apply(Console& con, const std::string& archive, const std::string& dir, const TextCompiler& compile,
              std::span<const std::string> exclude) {
  return guarded(con, [&] { return apply_folder(con, archive, dir, compile, exclude); });
}

ArchiveOutcome pack_folder(Console& con, const std::string& archive, const std::string& dir,
                           const PackOptions& options) {
  ArchiveOutcome outcome;
  outcome.status = guarded(con, [&] {
    pack_members(con, archive, dir, options, outcome);
    return 0;
  });
  return outcome;
}

ArchiveOutcome extract_archive(Console& con, const ExtractRequest& request) {
  ArchiveOutcome outcome;
  outcome.status = guarded(con, [&] {
    extract_members(con, request, outcome);
    return outcome.status;
  });
  return outcome;
}

std::optional<std::string> member_path(std::string_view name, const std::string& into) {
  if (member_shape_problem(name) != nullptr) return std::nullopt;
  for (const std::string_view piece : member_pieces(name)) {
    if (is_ambiguous_piece(piece)) return std::nullopt;
  }
  std::string path = member_file_path(name);
  // A directory on the way that is a symbolic link could lead anywhere.
  for (std::size_t k = path.find('/'); k != std::string::npos; k = path.find('/', k + 1)) {
    if (is_link(into + path.substr(0, k))) return std::nullopt;
  }
  return path;
}

void make_dirs(std::string_view name, const std::string& into) {
  const std::string path = into + member_file_path(name);
  // An existing directory is fine; other failures show on writing.
  for (std::size_t k = path.find('/', into.size()); k != std::string::npos; k = path.find('/', k + 1)) {
    make_directory(path.substr(0, k));
  }
}

}  // namespace qb
