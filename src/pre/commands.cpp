#include "pre/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/fatal.hpp"
#include "common/number.hpp"
#include "common/platform.hpp"
#include "common/system.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"

namespace qb {

namespace {

// The working state of one archive command.
struct PreState {
  Console& con;
  PRE_HEADER header;  // of the archive being read or written
  PRE_ENTRY entry;    // the member being added
  Bytes archive;      // the whole archive file
};

// Member names are the game's: '\' and '/' both separate their pieces, on every system.
bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The pieces of a member name between separators, without empty and "." pieces.
std::vector<std::string_view> path_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= name.size(); ++k) {
    if (k < name.size() && !is_separator(name[k])) continue;
    const std::string_view piece = name.substr(start, k - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = k + 1;
  }
  return pieces;
}

void print_usage(Console& con) {
  con.write("Usage:\n");
  con.write("\tnew filename.prd\n");
  con.write("\tadd filename.prd filename.qb magic\n\n");
  con.write("magic = magic value of the QB, use HEX numbers!\n");
  con.write("Example:\n\t");
  con.write("-p add qb_scripts.prd scripts\\game\\menu\\gamemenu_pause.qb .\\gamemenu_pause.qb 0x3f142ab9\n");
}

[[noreturn]] void broken_archive(PreState& st, const char* archive) {
  fail(st.con, 1, "Broken archive '%s'!\n", archive);
}

// A file too large to hold in memory ends the command as a failed allocation
// does (see pre_command).
[[noreturn]] void out_of_memory(PreState& st) {
  fail(st.con, 2, "Out of memory!\n");
}

// Reads the archive whole.
void read_archive(PreState& st, const char* archive) {
  const ReadStatus status = read_whole_file(archive, st.archive);
  if (status == ReadStatus::no_memory) out_of_memory(st);
  if (status != ReadStatus::ok) fail(st.con, 2, "Couldn't open file '%s' for reading!\n", archive);
}

ByteView archive_body(const PreState& st) {
  return ByteView(st.archive).subspan(pre_header_size);
}

int pre_new(PreState& st, const char* archive) {
  st.header = PRE_HEADER{static_cast<std::uint32_t>(pre_header_size), pre_version, 0};
  Bytes out;
  append_header(out, st.header);
  if (!write_file_atomic(archive, out)) {
    fail(st.con, 2, "Couldn't open file '%s'!\n", archive);
  }
  return 0;
}

// Sizes in the archive are 32-bit; refuse what could not be described.
constexpr std::uint64_t size_limit = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void too_large(PreState& st, const char* archive) {
  fail(st.con, 1, "Archive too large: '%s'\n", archive);
}

// Reads `file` into the working entry as the member `name`.
void read_member(PreState& st, const char* archive, const char* file, std::string_view name) {
  PRE_ENTRY& e = st.entry;
  const ReadStatus status = read_whole_file(file, e.data);
  if (status == ReadStatus::no_memory) out_of_memory(st);
  if (status != ReadStatus::ok) fail(st.con, 2, "Couldn't open QB file '%s' for reading!\n", file);
  if (name.size() > pre_max_name_length) fail(st.con, 1, "Name too long: '%s'\n", std::string(name).c_str());
  if (e.data.size() > size_limit - 2 * 1024) too_large(st, archive);
  e.fsize = static_cast<std::uint32_t>(e.data.size());
  e.csize = 0;
  e.name = name;
  e.length = static_cast<std::uint32_t>(name.size() + 1);
  e.magic = path_checksum(e.name);
}

// Replaces the working entry's data by its compressed stream and prints the
// statistics line; a stream too large to store ends the command.
void compress_member(PreState& st, const char* archive) {
  PRE_ENTRY& e = st.entry;
  Bytes stream = pre_compress(e.data);
  if (stream.size() > size_limit - 2 * 1024) too_large(st, archive);
  st.con.print("Size: %i - Compressed: %i - Rate: %f%%\n", static_cast<int>(e.fsize), static_cast<int>(stream.size()),
               static_cast<double>(compression_rate(e.fsize, stream.size())));
  e.csize = static_cast<std::uint32_t>(stream.size());
  e.data = std::move(stream);
}

std::uint64_t entry_size(const PRE_ENTRY& e) {
  return pre_entry_head_size + e.length + padded_size(e.csize != 0 ? e.csize : e.fsize);
}

void write_archive(PreState& st, const char* archive, const Bytes& out) {
  if (!write_file_atomic(archive, out)) fail(st.con, 2, "Couldn't open file '%s'!\n", archive);
}

int pre_add(PreState& st, const char* archive, const char* qb_file, const char* magic, bool compress) {
  // The usage asks for the member's checksum, but the stored one is always
  // computed from the name: the argument is read and dropped.
  static_cast<void>(parse_number(magic, 16));
  read_member(st, archive, qb_file, qb_file);
  PRE_ENTRY& e = st.entry;
  st.con.print("Adding '%s'\n", qb_file);
  if (compress) {
    compress_member(st, archive);
  }

  read_archive(st, archive);
  if (st.archive.size() < pre_header_size) broken_archive(st, archive);
  st.header = load_header(st.archive.data());
  if (st.header.archive_size != st.archive.size()) st.con.write("Oh, a filesize mistake...\n");
  const auto end = entries_end(archive_body(st), st.header.count);
  if (!end) broken_archive(st, archive);

  const std::uint64_t new_size = pre_header_size + *end + entry_size(e);
  if (new_size > size_limit) too_large(st, archive);
  st.header.count += 1;
  st.header.archive_size = static_cast<std::uint32_t>(new_size);
  Bytes out;
  out.reserve(static_cast<std::size_t>(new_size));
  advise_large_pages(out.data(), out.capacity());
  append_header(out, st.header);
  // Records stay as they were; anything after the last one is dropped.
  const ByteView kept = archive_body(st).first(*end);
  out.insert(out.end(), kept.begin(), kept.end());
  append_entry(out, e);
  write_archive(st, archive, out);
  st.con.write("Done...\n");
  return 0;
}

// Reads an archive that is to be rewritten, as `add` reads it: any version, a
// wrong size field noted in `size_mistake`.
void read_for_edit(PreState& st, const char* archive, std::vector<PRE_RECORD>& records, bool& size_mistake) {
  read_archive(st, archive);
  if (st.archive.size() < pre_header_size) broken_archive(st, archive);
  st.header = load_header(st.archive.data());
  size_mistake = st.header.archive_size != st.archive.size();
  auto read = read_entries(archive_body(st), st.header.count);
  if (!read) broken_archive(st, archive);
  records = std::move(*read);
}

// Stores FILE under NAME: the first member with NAME's checksum is replaced
// where it stands and later ones are dropped; without one it is appended.
int pre_put(PreState& st, const char* archive, const char* file, const char* name, bool compress) {
  read_member(st, archive, file, name);
  PRE_ENTRY& e = st.entry;
  std::vector<PRE_RECORD> records;
  bool size_mistake = false;
  read_for_edit(st, archive, records, size_mistake);
  bool replacing = false;
  for (const PRE_RECORD& r : records) replacing = replacing || r.magic == e.magic;
  st.con.print(replacing ? "Replacing '%s'\n" : "Adding '%s'\n", name);
  if (compress) {
    compress_member(st, archive);
  }
  if (size_mistake) st.con.write("Oh, a filesize mistake...\n");

  std::uint64_t new_size = pre_header_size + entry_size(e);
  std::uint32_t count = 1;
  for (const PRE_RECORD& r : records) {
    if (r.magic == e.magic) continue;
    new_size += r.next - r.start;
    ++count;
  }
  if (new_size > size_limit) too_large(st, archive);
  const ByteView body = archive_body(st);
  Bytes out;
  out.reserve(static_cast<std::size_t>(new_size));
  advise_large_pages(out.data(), out.capacity());
  append_header(out, st.header);  // the version as read; size and count are set below
  bool placed = false;
  for (const PRE_RECORD& r : records) {
    if (r.magic != e.magic) {
      append_record(out, body, r);
    } else if (!placed) {
      append_entry(out, e);
      placed = true;
    }
  }
  if (!placed) append_entry(out, e);
  set_header_counts(out, count);
  write_archive(st, archive, out);
  st.con.write("Done...\n");
  return 0;
}

// Removes every member with NAME's checksum.
int pre_remove(PreState& st, const char* archive, const char* name) {
  std::vector<PRE_RECORD> records;
  bool size_mistake = false;
  read_for_edit(st, archive, records, size_mistake);
  const std::uint32_t magic = path_checksum(name);
  const ByteView body = archive_body(st);
  Bytes out;
  out.reserve(st.archive.size());
  append_header(out, st.header);
  std::uint32_t count = 0;
  for (const PRE_RECORD& r : records) {
    if (r.magic == magic) {
      st.con.print("Removing '%s'\n", std::string(r.name).c_str());
    } else {
      append_record(out, body, r);
      ++count;
    }
  }
  if (count == records.size()) {
    fail(st.con, 1, "No member '%s' in '%s'\n", name, archive);
  }
  if (size_mistake) st.con.write("Oh, a filesize mistake...\n");
  set_header_counts(out, count);
  write_archive(st, archive, out);
  return 0;
}

int pre_list(PreState& st, const char* archive) {
  read_archive(st, archive);
  if (st.archive.size() < pre_header_size) broken_archive(st, archive);
  st.header = load_header(st.archive.data());
  const ByteView body = archive_body(st);
  std::size_t pos = 0;
  for (std::uint32_t k = 0; k < st.header.count; ++k) {
    const auto rec = read_entry(body, pos);
    if (!rec) broken_archive(st, archive);
    // The checksum's bytes in file order.
    st.con.print("%s 0x%08x\n", std::string(rec->name).c_str(), byte_swap32(rec->magic));
    pos = rec->next;
  }
  return 0;
}

// Writes a new archive holding every regular file below `dir`, compressed,
// each named by its path below `dir` with the pieces joined by '\' (the
// game's own spelling), in byte order of those names.
int pre_pack(PreState& st, const char* archive, const char* dir) {
  const TreeListing tree = list_tree(dir, archive);
  switch (tree.status) {
    case TreeStatus::ok:
      break;
    case TreeStatus::missing:
      fail(st.con, 1, "No folder '%s'\n", dir);
    case TreeStatus::not_directory:
      fail(st.con, 1, "'%s' is not a folder\n", dir);
    case TreeStatus::unreadable:
      fail(st.con, 2, "Couldn't read folder '%s'!\n", tree.where.c_str());
  }
  struct Item {
    std::string name;
    const TreeEntry* entry;
  };
  std::vector<Item> items;
  items.reserve(tree.entries.size());
  for (const TreeEntry& entry : tree.entries) {
    std::string name;
    for (const std::string& piece : entry.pieces) {
      if (!name.empty()) name += '\\';
      name += piece;
    }
    items.push_back(Item{std::move(name), &entry});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

  // Every name is checked before anything is read or written.
  std::size_t files = 0;
  std::uint64_t estimate = pre_header_size;
  for (const Item& item : items) {
    if (item.entry->kind != TreeKind::file) continue;
    if (item.name.size() > pre_max_name_length) {
      fail(st.con, 1, "Name too long: '%s'\n", item.name.c_str());
    }
    ++files;
    estimate += pre_entry_head_size + item.name.size() + 1 + padded_size(item.entry->size);
  }
  const auto skip = [&st](const Item& item) {
    st.con.print(item.entry->kind == TreeKind::left_out ? "Skipping '%s': the archive itself\n"
                                                        : "Skipping '%s': not a regular file\n",
                 item.name.c_str());
  };
  if (files == 0) {
    for (const Item& item : items) skip(item);
    fail(st.con, 1, "No files in '%s'\n", dir);
  }

  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min(estimate, size_limit)));
  advise_large_pages(out.data(), out.capacity());
  append_header(out, PRE_HEADER{0, pre_version, 0});
  // Names that differ only in case or separator share a checksum: the game
  // finds the first of them only.
  std::unordered_map<std::uint32_t, const std::string*> first_with;
  std::uint32_t count = 0;
  for (const Item& item : items) {
    if (item.entry->kind != TreeKind::file) {
      skip(item);
      continue;
    }
    read_member(st, archive, item.entry->path.c_str(), item.name);
    st.con.print("Adding '%s'\n", item.name.c_str());
    const auto [first, fresh] = first_with.emplace(st.entry.magic, &item.name);
    if (!fresh) st.con.print("'%s' has the same checksum as '%s'\n", item.name.c_str(), first->second->c_str());
    compress_member(st, archive);
    if (out.size() + entry_size(st.entry) > size_limit) too_large(st, archive);
    append_entry(out, st.entry);
    ++count;
  }
  set_header_counts(out, count);
  write_archive(st, archive, out);
  st.con.write("Done...\n");
  return 0;
}

// Extracts every member, or with `names` only those with one of their checksums.
int pre_extract(PreState& st, const char* archive, std::span<const char* const> names) {
  st.con.print("Loading '%s'... ", archive);
  read_archive(st, archive);
  st.con.print("%i bytes read - ", static_cast<int>(st.archive.size()));
  if (st.archive.size() < pre_header_size) broken_archive(st, archive);
  st.header = load_header(st.archive.data());
  st.con.print("%i bytes wanted\n", static_cast<int>(st.header.archive_size));
  if (st.header.archive_size != st.archive.size()) {
    fail(st.con, 1, "Filesizes don't match, this isn't an originally-VRENK-compressed PRE file!\n");
  }
  if (st.header.version != pre_version) {
    fail(st.con, 1, "This is THUG PRE File - VRENK can only decompress VRENK-Compressed THUG PREs atm!\n");
  }
  std::unordered_set<std::uint32_t> wanted;
  for (const char* name : names) wanted.insert(path_checksum(name));
  std::unordered_set<std::uint32_t> found;
  const ByteView body = archive_body(st);
  bool skipped = false;
  std::size_t pos = 0;
  for (std::uint32_t k = 0; k < st.header.count; ++k) {
    const auto rec = read_entry(body, pos);
    if (!rec) broken_archive(st, archive);
    pos = rec->next;
    if (!names.empty()) {
      if (!wanted.contains(rec->magic)) continue;
      found.insert(rec->magic);
    }
    const std::string name(rec->name);
    const auto path = member_path(name);
    if (!path) {
      st.con.print("Skipping unsafe name '%s'\n", name.c_str());
      skipped = true;
      continue;
    }
    st.con.print("Extracting '%s'...\n", name.c_str());
    DecodeResult decoded;
    ByteView data = rec->data;
    if (rec->csize != 0) {
      // Each member decodes on its own: no stream refers to another's bytes.
      decoded = pre_decompress(rec->data, rec->fsize);
      if (decoded.status == DecodeStatus::bad_offset) {
        fail(st.con, 1, "\nERROR: UCS: 0x%08x - OFF: 0x%08x\n", decoded.ucs, decoded.off);
      }
      if (decoded.status == DecodeStatus::cut_short) {
        fail(st.con, 1, "\nERROR: '%s' ends after %u of %u bytes\n", name.c_str(), decoded.ucs, rec->fsize);
      }
      data = decoded.data;
    }
    make_dirs(name);
    if (!write_file_atomic(*path, data.data(), data.size())) {
      fail(st.con, 2, "Couldn't open file '%s'!\n", name.c_str());
    }
  }
  bool absent = false;
  for (const char* name : names) {
    if (found.contains(path_checksum(name))) continue;
    st.con.print("No member '%s' in '%s'\n", name, archive);
    absent = true;
  }
  return skipped || absent ? 1 : 0;
}

int pre_unpack(PreState& st, const char* file) {
  st.con.print("Unpacking '%s'...\n", file);
  Bytes stream;
  const ReadStatus status = read_whole_file(file, stream);
  if (status == ReadStatus::no_memory) out_of_memory(st);
  if (status != ReadStatus::ok) {
    fail(st.con, 2, "Couldn't open file '%s' for reading!\n", file);
  }
  st.con.print("Allocating %i bytes...\n", static_cast<int>(stream.size()));
  st.con.write("Reading...\n");
  st.con.write("Allocating...\n");
  st.con.write("Decompressing...\n");
  const DecodeResult decoded = pre_decompress(stream);
  if (decoded.status != DecodeStatus::ok) {
    fail(st.con, 1, "\nERROR: UCS: 0x%08x - OFF: 0x%08x\n", decoded.ucs, decoded.off);
  }
  if (!write_file_atomic("uncomp.bin", decoded.data)) {
    fail(st.con, 2, "Couldn't open file 'uncomp.bin'!\n");
  }
  return 0;
}

}  // namespace

std::optional<std::string> member_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  const bool has_drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (has_drive) return std::nullopt;
  // The last piece is the file itself: "dir/" or "dir/." name none.
  const std::size_t last_sep = name.find_last_of("/\\");
  const std::string_view file = last_sep == std::string_view::npos ? name : name.substr(last_sep + 1);
  if (file.empty() || file == ".") return std::nullopt;
  const auto pieces = path_pieces(name);
  std::string path;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k] == ".." || is_ambiguous_piece(pieces[k])) return std::nullopt;
    if (k > 0) path += '/';
    path += pieces[k];
    // A directory on the way that is a symbolic link could lead anywhere.
    if (k + 1 < pieces.size() && is_link(path)) return std::nullopt;
  }
  return path;
}

void make_dirs(std::string_view name) {
  const auto pieces = path_pieces(name);
  std::string dir;
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    if (k > 0) dir += '/';
    dir += pieces[k];
    make_directory(dir);  // an existing directory is fine; other failures show on writing
  }
}

namespace {

int run_pre_command(PreState& st, int count, const char* const* args) {
  const std::string_view command = args != nullptr && args[0] != nullptr ? args[0] : "";
  if (command == "new" && count == 1) return pre_new(st, args[1]);
  if (command == "add" && count == 3) return pre_add(st, args[1], args[2], args[3], true);
  if (command == "addx" && count == 3) return pre_add(st, args[1], args[2], args[3], false);
  // `x` with member names after the archive extracts only those members.
  if (command == "x" && count >= 1)
    return pre_extract(st, args[1], std::span(args + 2, static_cast<std::size_t>(count - 1)));
  if (command == "jdc" && count == 1) return pre_unpack(st, args[1]);
  if (command == "list" && count == 1) return pre_list(st, args[1]);
  // The editing commands beside the original six.
  if ((command == "put" || command == "putx") && (count == 2 || count == 3))
    return pre_put(st, args[1], args[2], count == 3 ? args[3] : args[2], command == "put");
  if (command == "rm" && count == 2) return pre_remove(st, args[1], args[2]);
  if (command == "pack" && count == 2) return pre_pack(st, args[1], args[2]);
  print_usage(st.con);
  return 1;
}

}  // namespace

int pre_command(int count, const char* const* args, Console& con) {
  PreState st{con, PRE_HEADER{}, PRE_ENTRY{}, Bytes{}};
  try {
    return run_pre_command(st, count, args);
  } catch (const FatalError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    // Whatever was being built is dropped; nothing was written in its place.
    st.archive = Bytes{};
    st.entry = PRE_ENTRY{};
    con.write("Out of memory!\n");
    return 2;
  }
}

}  // namespace qb
