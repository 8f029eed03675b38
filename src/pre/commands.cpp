// The archive commands (-p): each reads its files, calls the archive
// operations (operations.hpp) on the bytes, prints its messages and writes its
// results. A refusal calls fail() where it arises.
#include "pre/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/fatal.hpp"
#include "common/number.hpp"
#include "common/platform.hpp"
#include "common/system.hpp"
#include "common/usage.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/operations.hpp"

namespace qb {

namespace {

constexpr const char* out_of_memory_message = "Out of memory!\n";

void print_usage(Console& con) {
  con.write("Usage:\n");
  con.write("\tnew filename.prd\n");
  con.write("\tadd filename.prd filename.qb magic\n\n");
  con.write("magic = magic value of the QB, use HEX numbers!\n");
  con.write("Example:\n\t");
  con.write("-p add qb_scripts.prd scripts\\game\\menu\\gamemenu_pause.qb .\\gamemenu_pause.qb 0x3f142ab9\n");
  con.write(help_pointer);
}

[[noreturn]] void broken_archive(Console& con, const char* archive) {
  fail(con, 1, "Broken archive '%s'!\n", archive);
}

[[noreturn]] void too_large(Console& con, const char* archive) {
  fail(con, 1, "Archive too large: '%s'\n", archive);
}

// Reads `file` whole; a file that cannot be read ends the command with
// `cannot_open` (its one argument: the file's name).
Bytes read_or_fail(Console& con, const char* file, const char* cannot_open) {
  Bytes data;
  const ReadStatus status = read_whole_file(file, data);
  // A file too large to hold in memory ends the command as a failed allocation does.
  if (status == ReadStatus::no_memory) fail(con, 2, "%s", out_of_memory_message);
  if (status != ReadStatus::ok) fail(con, 2, cannot_open, file);
  return data;
}

// An archive file read whole, and its records: views into `bytes`, so it is
// moved, never copied.
struct LoadedArchive {
  Bytes bytes;
  ArchiveView view;

  LoadedArchive() = default;
  LoadedArchive(LoadedArchive&&) = default;
  LoadedArchive(const LoadedArchive&) = delete;
};

// How far a command trusts the records it reads.
enum class Walk {
  whole,       // every record must walk, before anything is done with them
  as_far_as,   // the records that walk are used; the command refuses the archive where the walk broke
};

// The one way a command reads an archive. An archive shorter than its header is
// refused; with Walk::whole, so is one whose records do not all walk.
// `report_size` prints the size read before anything is checked (x's progress line).
LoadedArchive load_archive(Console& con, const char* archive, Walk walk, bool report_size = false) {
  LoadedArchive a;
  a.bytes = read_or_fail(con, archive, "Couldn't open file '%s' for reading!\n");
  if (report_size) con.print("%i bytes read - ", static_cast<int>(a.bytes.size()));
  auto view = read_archive(a.bytes);
  if (!view) broken_archive(con, archive);
  if (walk == Walk::whole && !view->complete) broken_archive(con, archive);
  a.view = std::move(*view);
  return a;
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

// A member name that some system would not extract below its folder is never
// stored: the game would not find it, and x would refuse it.
[[noreturn]] void refuse_name(Console& con, std::string_view name, const char* advice) {
  fail(con, 1, "Unsafe member name '%s': %s.\n%s", std::string(name).c_str(), member_name_problem(name), advice);
}

// Reads `file` as the member `name`.
PRE_ENTRY read_member(Console& con, const char* archive, const char* file, std::string_view name) {
  Bytes data = read_or_fail(con, file, "Couldn't open QB file '%s' for reading!\n");
  switch (check_entry(name, data.size())) {
    case EntryProblem::none:
      break;
    case EntryProblem::name_too_long:
      fail(con, 1, "Name too long: '%s'\n", std::string(name).c_str());
    case EntryProblem::unsafe_name:
      refuse_name(con, name, "Give the name the game knows it by, relative, after the file: -p put ARCHIVE FILE NAME\n");
    case EntryProblem::too_large:
      too_large(con, archive);
  }
  return make_entry(name, std::move(data));
}

// Compresses the entry and prints the statistics line; a stream too large to
// store ends the command.
void compress_member(Console& con, const char* archive, PRE_ENTRY& e) {
  if (!compress_entry(e)) too_large(con, archive);
  con.print("Size: %i - Compressed: %i - Rate: %f%%\n", static_cast<int>(e.fsize), static_cast<int>(e.csize),
            static_cast<double>(compression_rate(e.fsize, e.csize)));
}

// Before the first change to an archive (often the game's own), its bytes as
// they were go to ARCHIVE.bak; a backup that exists already is left alone, so
// it keeps the archive as it was before any edit.
// The backup stands beside the file a link points to, as the lock does, and
// is only ever created: a run racing this one cannot replace it.
void keep_backup(Console& con, const char* archive, const Bytes& original) {
  const std::string backup = followed_path(archive) + ".bak";
  // Only saves writing a copy that would be dropped; the create decides.
  if (file_kind(backup) != FileKind::missing || is_link(backup)) return;
  const CreateStatus status = create_file_atomic(backup, original);
  if (status == CreateStatus::exists) return;
  if (status == CreateStatus::failed) fail(con, 2, "Couldn't open file '%s'!\n", backup.c_str());
  con.print("Kept the archive as it was in '%s'\n", backup.c_str());
}

void note_size_mistake(Console& con, const ArchiveView& a) {
  if (a.size_mistake) con.write("Oh, a filesize mistake...\n");
}

int pre_new(Console& con, const char* archive) {
  const EditLock lock = lock_archive(con, archive);
  Bytes out;
  append_header(out, PRE_HEADER{static_cast<std::uint32_t>(pre_header_size), pre_version, 0});
  write_archive(con, archive, out);
  return 0;
}

// `claimed_checksum` is the MAGIC argument: the usage asks for the member's
// checksum, but the stored one is always computed from the name, so the
// argument is read and dropped.
int pre_add(Console& con, const char* archive, const char* qb_file, const char* claimed_checksum, bool compress) {
  const EditLock lock = lock_archive(con, archive);
  static_cast<void>(parse_number(claimed_checksum, 16));
  PRE_ENTRY e = read_member(con, archive, qb_file, qb_file);
  con.print("Adding '%s'\n", qb_file);
  if (compress) compress_member(con, archive, e);

  const LoadedArchive a = load_archive(con, archive, Walk::as_far_as);
  note_size_mistake(con, a.view);
  if (!a.view.complete) broken_archive(con, archive);
  const auto out = add_entry(a.view, e);
  if (!out) too_large(con, archive);
  write_archive(con, archive, *out);
  con.write("Done...\n");
  return 0;
}

// Stores FILE under NAME: the first member with NAME's checksum is replaced
// where it stands and later ones are dropped; without one it is appended.
int pre_put(Console& con, const char* archive, const char* file, const char* name, bool compress) {
  const EditLock lock = lock_archive(con, archive);
  PRE_ENTRY e = read_member(con, archive, file, name);
  const LoadedArchive a = load_archive(con, archive, Walk::whole);
  con.print(holds_member(a.view, e.magic) ? "Replacing '%s'\n" : "Adding '%s'\n", name);
  if (compress) compress_member(con, archive, e);
  note_size_mistake(con, a.view);
  const auto out = put_entry(a.view, e);
  if (!out) too_large(con, archive);
  keep_backup(con, archive, a.bytes);
  write_archive(con, archive, *out);
  con.write("Done...\n");
  return 0;
}

// Removes every member with NAME's checksum.
int pre_remove(Console& con, const char* archive, const char* name) {
  const EditLock lock = lock_archive(con, archive);
  const LoadedArchive a = load_archive(con, archive, Walk::whole);
  const Removal removal = remove_members(a.view, path_checksum(name));
  for (const std::string_view removed : removal.removed) {
    con.print("Removing '%s'\n", std::string(removed).c_str());
  }
  if (removal.removed.empty()) fail(con, 1, "No member '%s' in '%s'\n", name, archive);
  note_size_mistake(con, a.view);
  keep_backup(con, archive, a.bytes);
  write_archive(con, archive, removal.bytes);
  return 0;
}

int pre_list(Console& con, const char* archive) {
  const LoadedArchive a = load_archive(con, archive, Walk::as_far_as);
  for (const PRE_RECORD& r : a.view.records) {
    // The checksum's bytes in file order.
    con.print("%s 0x%08x\n", std::string(r.name).c_str(), byte_swap32(r.magic));
  }
  if (!a.view.complete) broken_archive(con, archive);
  return 0;
}

// ---- pack ----

// A file below the folder and its member name: the path's pieces joined by
// '\' (the game's own spelling).
struct PackItem {
  std::string name;
  const TreeEntry* entry;
};

std::vector<PackItem> list_pack_items(Console& con, const char* archive, const char* dir, TreeListing& tree) {
  tree = list_tree(dir, archive);
  switch (tree.status) {
    case TreeStatus::ok:
      break;
    case TreeStatus::missing:
      fail(con, 1, "No folder '%s'\n", dir);
    case TreeStatus::not_directory:
      fail(con, 1, "'%s' is not a folder\n", dir);
    case TreeStatus::unreadable:
      fail(con, 2, "Couldn't read folder '%s'!\n", tree.where.c_str());
  }
  std::vector<PackItem> items;
  items.reserve(tree.entries.size());
  for (const TreeEntry& entry : tree.entries) {
    std::string name;
    for (const std::string& piece : entry.pieces) {
      if (!name.empty()) name += '\\';
      name += piece;
    }
    items.push_back(PackItem{std::move(name), &entry});
  }
  std::sort(items.begin(), items.end(), [](const PackItem& a, const PackItem& b) { return a.name < b.name; });
  return items;
}

void print_skip(Console& con, const PackItem& item) {
  con.print(item.entry->kind == TreeKind::left_out ? "Skipping '%s': the archive itself\n"
                                                   : "Skipping '%s': not a regular file\n",
            item.name.c_str());
}

// Checks every name before anything is read or written; returns the archive's
// size if every file stays the size it was listed with.
std::uint64_t check_pack_items(Console& con, const char* dir, const std::vector<PackItem>& items) {
  std::size_t files = 0;
  std::uint64_t estimate = pre_header_size;
  for (const PackItem& item : items) {
    if (item.entry->kind != TreeKind::file) continue;
    if (item.name.size() > pre_max_name_length) fail(con, 1, "Name too long: '%s'\n", item.name.c_str());
    if (member_name_problem(item.name) != nullptr) refuse_name(con, item.name, "Rename the file below the folder.\n");
    ++files;
    estimate += pre_record_head_size + item.name.size() + 1 + padded_size(item.entry->size);
  }
  if (files == 0) {
    for (const PackItem& item : items) print_skip(con, item);
    fail(con, 1, "No files in '%s'\n", dir);
  }
  return estimate;
}

// Writes a new archive holding every regular file below `dir`, compressed,
// each named by its path below `dir`, in byte order of those names.
int pre_pack(Console& con, const char* archive, const char* dir) {
  const EditLock lock = lock_archive(con, archive);
  TreeListing tree;
  const std::vector<PackItem> items = list_pack_items(con, archive, dir, tree);
  const std::uint64_t estimate = check_pack_items(con, dir, items);

  Bytes out = begin_archive(static_cast<std::size_t>(std::min(estimate, pre_size_limit)));
  // Names that differ only in case or separator share a checksum: the game
  // finds the first of them only.
  std::unordered_map<std::uint32_t, const std::string*> first_with;
  std::uint32_t count = 0;
  for (const PackItem& item : items) {
    if (item.entry->kind != TreeKind::file) {
      print_skip(con, item);
      continue;
    }
    PRE_ENTRY e = read_member(con, archive, item.entry->path.c_str(), item.name);
    con.print("Adding '%s'\n", item.name.c_str());
    const auto [first, fresh] = first_with.emplace(e.magic, &item.name);
    if (!fresh) con.print("'%s' has the same checksum as '%s'\n", item.name.c_str(), first->second->c_str());
    compress_member(con, archive, e);
    if (out.size() + entry_size(e) > pre_size_limit) too_large(con, archive);
    append_entry(out, e);
    ++count;
  }
  set_header_counts(out, count);
  write_archive(con, archive, out);
  con.write("Done...\n");
  return 0;
}

// ---- x and jdc ----

// Extracts every member, or with `names` only those with one of their checksums.
int pre_extract(Console& con, const char* archive, std::span<const char* const> names) {
  con.print("Loading '%s'... ", archive);
  const LoadedArchive a = load_archive(con, archive, Walk::as_far_as, true);
  const PRE_HEADER& header = a.view.header;
  con.print("%i bytes wanted\n", static_cast<int>(header.archive_size));
  // The game's own archives have another version and often a size field that
  // is not the file's: their records walk all the same, so they are read.
  note_size_mistake(con, a.view);
  if (header.version != pre_version) {
    con.print("Archive version 0x%08x is not 0x%08x: extracting all the same\n", header.version, pre_version);
  }
  std::unordered_set<std::uint32_t> wanted;
  for (const char* name : names) wanted.insert(path_checksum(name));
  std::unordered_set<std::uint32_t> found;
  bool skipped = false;
  for (const PRE_RECORD& r : a.view.records) {
    if (!names.empty()) {
      if (!wanted.contains(r.magic)) continue;
      found.insert(r.magic);
    }
    const std::string name(r.name);
    const auto path = member_path(name);
    if (!path) {
      con.print("Skipping unsafe name '%s'\n", name.c_str());
      skipped = true;
      continue;
    }
    con.print("Extracting '%s'...\n", name.c_str());
    const MemberBytes m = member_bytes(r);
    if (m.status == DecodeStatus::bad_offset) {
      // What the ring held before the first byte is not known: no guessing.
      fail(con, 1, "\nERROR: '%s' refers to bytes before its start: UCS: 0x%08x - OFF: 0x%08x\n", name.c_str(), m.ucs,
           m.off);
    }
    if (m.status == DecodeStatus::cut_short) {
      fail(con, 1, "\nERROR: '%s' ends after %u of %u bytes\n", name.c_str(), m.ucs, r.fsize);
    }
    make_dirs(name);
    const ByteView data = m.data();
    // A link in the folder is replaced, never written through: a member stays below the folder.
    if (!write_file_atomic(*path, data.data(), data.size(), LinkRule::replace))
      fail(con, 2, "Couldn't open file '%s'!\n", name.c_str());
  }
  if (!a.view.complete) broken_archive(con, archive);
  bool absent = false;
  for (const char* name : names) {
    if (found.contains(path_checksum(name))) continue;
    con.print("No member '%s' in '%s'\n", name, archive);
    absent = true;
  }
  return skipped || absent ? 1 : 0;
}

int pre_unpack(Console& con, const char* file) {
  con.print("Unpacking '%s'...\n", file);
  const Bytes stream = read_or_fail(con, file, "Couldn't open file '%s' for reading!\n");
  con.print("Allocating %i bytes...\n", static_cast<int>(stream.size()));
  con.write("Reading...\n");
  con.write("Allocating...\n");
  con.write("Decompressing...\n");
  const DecodeResult decoded = pre_decompress(stream);
  if (decoded.status != DecodeStatus::ok) fail(con, 1, "\nERROR: UCS: 0x%08x - OFF: 0x%08x\n", decoded.ucs, decoded.off);
  if (!write_file_atomic("uncomp.bin", decoded.data)) fail(con, 2, "Couldn't open file 'uncomp.bin'!\n");
  return 0;
}

}  // namespace

std::optional<std::string> member_path(std::string_view name) {
  if (member_shape_problem(name) != nullptr) return std::nullopt;
  const auto pieces = member_pieces(name);
  std::string path;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (is_ambiguous_piece(pieces[k])) return std::nullopt;
    if (k > 0) path += '/';
    path += pieces[k];
    // A directory on the way that is a symbolic link could lead anywhere.
    if (k + 1 < pieces.size() && is_link(path)) return std::nullopt;
  }
  return path;
}

void make_dirs(std::string_view name) {
  const auto pieces = member_pieces(name);
  std::string dir;
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    if (k > 0) dir += '/';
    dir += pieces[k];
    make_directory(dir);  // an existing directory is fine; other failures show on writing
  }
}

namespace {

int run_pre_command(Console& con, int count, const char* const* args) {
  const std::string_view command = args != nullptr && args[0] != nullptr ? args[0] : "";
  if (command == "new" && count == 1) return pre_new(con, args[1]);
  if (command == "add" && count == 3) return pre_add(con, args[1], args[2], args[3], true);
  if (command == "addx" && count == 3) return pre_add(con, args[1], args[2], args[3], false);
  // `x` with member names after the archive extracts only those members.
  if (command == "x" && count >= 1) return pre_extract(con, args[1], std::span(args + 2, static_cast<std::size_t>(count - 1)));
  if (command == "jdc" && count == 1) return pre_unpack(con, args[1]);
  if (command == "list" && count == 1) return pre_list(con, args[1]);
  // The editing commands beside the original six.
  if ((command == "put" || command == "putx") && (count == 2 || count == 3))
    return pre_put(con, args[1], args[2], count == 3 ? args[3] : args[2], command == "put");
  if (command == "rm" && count == 2) return pre_remove(con, args[1], args[2]);
  if (command == "pack" && count == 2) return pre_pack(con, args[1], args[2]);
  constexpr std::string_view known[] = {"new", "add", "addx", "x", "jdc", "list", "put", "putx", "rm", "pack"};
  if (std::find(std::begin(known), std::end(known), command) == std::end(known)) {
    con.print("Unknown archive command '%s'\n", std::string(command).c_str());
  }
  print_usage(con);
  return 1;
}

}  // namespace

int pre_command(int count, const char* const* args, Console& con) {
  try {
    return run_pre_command(con, count, args);
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    // Whatever was being built is gone with the stack; nothing was written in its place.
    con.write(out_of_memory_message);
    return 2;
  }
}

}  // namespace qb
