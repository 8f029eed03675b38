// The page's way into the core: a few C functions over byte slots in the
// module's memory. The page's worker sizes an input slot, writes a file or a
// name into it, calls one function and reads what it left in the output
// slots. Nothing here touches a file; every byte comes from the core, so the
// page writes what the command line writes. The functions are exported by
// name at the link (web/CMakeLists.txt).
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "common/fatal.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/operations.hpp"

namespace {

using namespace qb;

constexpr int slot_count = 8;
Bytes inputs[slot_count];
// Outputs: 0 the main result (a text, a QB file, an archive, a member), 1 the
// messages as the command line prints them, 2 what goes beside the result
// (the table file, the places a compile stopped at, the member list).
Bytes outputs[3];

// Texts the compiler may include, by name: the table file the page holds
// beside the script, and whatever else the user opened.
struct IncludeFile {
  std::string name;
  Bytes text;
};
std::vector<IncludeFile> includes;

bool valid(int slot) {
  return slot >= 0 && slot < slot_count;
}

std::string_view text_of(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A copy in one move: assign() from char to unsigned char goes a byte at a
// time, which is a tenth of a decompile's time in WebAssembly.
void set_output(int slot, std::string_view text) {
  outputs[slot].resize(text.size());
  if (!text.empty()) std::memcpy(outputs[slot].data(), text.data(), text.size());
}

void clear_outputs() {
  for (Bytes& b : outputs) b.clear();
}

// The last piece of a name, after either separator.
std::string_view last_piece(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Includes are looked up by the name the script gives, then by its last piece:
// the page has no folders, only the files it was given.
SourceFile read_include(const std::string& name, const std::string&) {
  SourceFile file;
  const IncludeFile* found = nullptr;
  for (const IncludeFile& f : includes) {
    if (f.name == name) found = &f;
  }
  if (found == nullptr) {
    for (const IncludeFile& f : includes) {
      if (last_piece(f.name) == last_piece(name)) found = &f;
    }
  }
  if (found == nullptr) return file;
  file.status = SourceFile::Status::ok;
  file.text = found->text;
  file.path = found->name;
  file.identity = found->name;
  return file;
}

void put_u32(Bytes& out, std::uint32_t v) {
  append_u32(out, v);
}

// The member list: a head (version, size field, count field, records read,
// complete, size mistake), then per record fsize, csize, stored checksum,
// the rate as `put` prints it (float bits), the name's length and the name.
void list_records(const ArchiveView& a, Bytes& out) {
  put_u32(out, a.header.version);
  put_u32(out, a.header.archive_size);
  put_u32(out, a.header.count);
  put_u32(out, static_cast<std::uint32_t>(a.records.size()));
  put_u32(out, a.complete ? 1 : 0);
  put_u32(out, a.size_mistake ? 1 : 0);
  for (const PRE_RECORD& r : a.records) {
    put_u32(out, r.fsize);
    put_u32(out, r.csize);
    put_u32(out, r.magic);
    put_u32(out, float_bits(r.csize != 0 ? compression_rate(r.fsize, r.csize) : 0.0f));
    put_u32(out, static_cast<std::uint32_t>(r.name.size()));
    out.insert(out.end(), r.name.begin(), r.name.end());
  }
}

// The archive in `slot`, named by input `name`, read; one that is not whole
// is refused with the command line's words.
ArchiveView whole_archive(Console& con, int slot, int name) {
  auto view = read_archive(inputs[slot]);
  if (!view || !view->complete) fail(con, 1, "Broken archive '%s'!\n", std::string(text_of(inputs[name])).c_str());
  return std::move(*view);
}

[[noreturn]] void too_large(Console& con, int name) {
  fail(con, 1, "Archive too large: '%s'\n", std::string(text_of(inputs[name])).c_str());
}

// Runs `job` with a console in memory; its text lands in output 1 and a
// failure's status is returned.
template <class Job>
int run(Job job) {
  clear_outputs();
  Console con;
  int status;
  try {
    status = job(con);
  } catch (const FatalError& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    con.write("Out of memory!\n");
    status = 2;
  }
  set_output(1, con.view());
  return status;
}

}  // namespace

extern "C" {

// Makes input `slot` `size` bytes long and returns where to write them (null
// for a bad slot or no memory).
std::uint8_t* qb_input(int slot, std::size_t size) {
  if (!valid(slot)) return nullptr;
  try {
    inputs[slot].resize(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return inputs[slot].data();
}

const std::uint8_t* qb_output(int slot) {
  return slot >= 0 && slot < 3 ? outputs[slot].data() : nullptr;
}

std::size_t qb_output_size(int slot) {
  return slot >= 0 && slot < 3 ? outputs[slot].size() : 0;
}

// Moves output `from` into input `to` (an archive just changed stays in the
// module for the next command), leaving the output empty.
void qb_keep_output(int from, int to) {
  if (from >= 0 && from < 3 && valid(to)) inputs[to] = std::move(outputs[from]);
  if (from >= 0 && from < 3) outputs[from].clear();
}

void qb_clear_includes() {
  includes.clear();
}

// Adds the text in input `text` as the includable file named by input `name`.
void qb_add_include(int name, int text) {
  if (!valid(name) || !valid(text)) return;
  includes.push_back(IncludeFile{std::string(text_of(inputs[name])), inputs[text]});
}

// -d: the QB file in `data`, named by `name` (it only goes into the include
// line). Output 0: the text as -d prints it (also after a failure); output 2:
// the table file's text. Returns the exit status of -d.
int qb_decompile(int data, int name, int thug1, int debug) {
  if (!valid(data) || !valid(name)) return 2;
  clear_outputs();
  Console con;
  std::string table;
  const int status =
      decompile_bytes(inputs[data], std::string(text_of(inputs[name])), thug1 != 0, debug != 0, con, table);
  set_output(0, con.view());
  set_output(2, table);
  return status;
}

// -c: the script text in `text`, named by `name`; includes come from
// qb_add_include. Output 0: the QB file (after a failure the stream so far, as
// temp.dump receives it); output 1: the message as -c prints it; output 2: the
// places the compile stopped at, one "LINE\tNAME\n" each, the main text first.
int qb_compile(int text, int name, int thug1) {
  if (!valid(text) || !valid(name)) return 2;
  clear_outputs();
  Console con;
  CompileRequest request;
  request.text = text_of(inputs[text]);
  request.name = std::string(text_of(inputs[name]));
  request.thug1_mode = thug1 != 0;
  request.read_include = read_include;
  CompileOutput result = compile_source(request, con);
  outputs[0] = std::move(result.bytes);
  set_output(1, con.view());
  std::string places;
  for (const SourcePlace& p : result.stop) places += std::to_string(p.line) + '\t' + p.text + '\n';
  set_output(2, places);
  return result.status;
}

// The archive in `archive`, named by `archive_name`: output 2 holds its member
// list (see list_records), as far as its records walk. Returns 0, or 1 when it
// is shorter than a header.
int qb_archive_list(int archive, int archive_name) {
  if (!valid(archive) || !valid(archive_name)) return 2;
  return run([&](Console& con) {
    const auto view = read_archive(inputs[archive]);
    if (!view) fail(con, 1, "Broken archive '%s'!\n", std::string(text_of(inputs[archive_name])).c_str());
    list_records(*view, outputs[2]);
    return 0;
  });
}

// Member `index` of the archive, decoded, into output 0; a stream that cannot
// be decoded fails with the words of -p x.
int qb_archive_member(int archive, int index) {
  if (!valid(archive)) return 2;
  return run([&](Console& con) {
    const auto view = read_archive(inputs[archive]);
    if (!view || index < 0 || static_cast<std::size_t>(index) >= view->records.size()) {
      fail(con, 1, "No member %d\n", index);
    }
    const PRE_RECORD& r = view->records[static_cast<std::size_t>(index)];
    const std::string name(r.name);
    MemberBytes m = member_bytes(r);
    if (m.status == DecodeStatus::bad_offset) {
      fail(con, 1, "\nERROR: '%s' refers to bytes before its start: UCS: 0x%08x - OFF: 0x%08x\n", name.c_str(), m.ucs,
           m.off);
    }
    if (m.status == DecodeStatus::cut_short) {
      fail(con, 1, "\nERROR: '%s' ends after %u of %u bytes\n", name.c_str(), m.ucs, r.fsize);
    }
    if (m.compressed) {
      outputs[0] = std::move(m.decoded);
    } else {
      outputs[0].assign(m.stored.begin(), m.stored.end());
    }
    return 0;
  });
}

// -p put / putx: the file in `data` stored as the member named by `name`,
// compressed unless `stored`, in the archive `archive` named by `archive_name`;
// the new archive into output 0, the messages of put into output 1.
int qb_archive_put(int archive, int archive_name, int name, int data, int stored) {
  if (!valid(archive) || !valid(archive_name) || !valid(name) || !valid(data)) return 2;
  return run([&](Console& con) {
    const std::string member(text_of(inputs[name]));
    switch (check_entry(member, inputs[data].size())) {
      case EntryProblem::none:
        break;
      case EntryProblem::name_too_long:
        fail(con, 1, "Name too long: '%s'\n", member.c_str());
      case EntryProblem::unsafe_name:
        fail(con, 1, "Unsafe member name '%s': %s.\n", member.c_str(), member_name_problem(member));
      case EntryProblem::too_large:
        too_large(con, archive_name);
    }
    const ArchiveView view = whole_archive(con, archive, archive_name);
    PRE_ENTRY e = make_entry(member, inputs[data]);
    con.print(holds_member(view, e.magic) ? "Replacing '%s'\n" : "Adding '%s'\n", member.c_str());
    if (stored == 0) {
      if (!compress_entry(e)) too_large(con, archive_name);
      con.print("Size: %i - Compressed: %i - Rate: %f%%\n", static_cast<int>(e.fsize), static_cast<int>(e.csize),
                static_cast<double>(compression_rate(e.fsize, e.csize)));
    }
    auto out = put_entry(view, e);
    if (!out) too_large(con, archive_name);
    outputs[0] = std::move(*out);
    con.write("Done...\n");
    return 0;
  });
}

// -p rm of member `index`'s checksum: every member with it goes.
int qb_archive_remove(int archive, int archive_name, int index) {
  if (!valid(archive) || !valid(archive_name)) return 2;
  return run([&](Console& con) {
    const ArchiveView view = whole_archive(con, archive, archive_name);
    if (index < 0 || static_cast<std::size_t>(index) >= view.records.size()) fail(con, 1, "No member %d\n", index);
    Removal removal = remove_members(view, view.records[static_cast<std::size_t>(index)].magic);
    for (const std::string_view removed : removal.removed) {
      con.print("Removing '%s'\n", std::string(removed).c_str());
    }
    outputs[0] = std::move(removal.bytes);
    return 0;
  });
}

// -p new: an empty archive into output 0.
int qb_archive_new() {
  return run([&](Console&) {
    outputs[0] = begin_archive();
    set_header_counts(outputs[0], 0);
    return 0;
  });
}

// The checksum -k prints for the name in `name`.
std::uint32_t qb_checksum(int name) {
  return valid(name) ? path_checksum(text_of(inputs[name])) : 0;
}

// Why the name in `name` may not be stored (the command line's rule), into
// output 1; empty when it may. Returns 0 when it may.
int qb_name_problem(int name) {
  if (!valid(name)) return 2;
  clear_outputs();
  const std::string_view member = text_of(inputs[name]);
  switch (check_entry(member, 0)) {
    case EntryProblem::none:
      return 0;
    case EntryProblem::name_too_long:
      set_output(1, "the name is longer than 127 bytes");
      return 1;
    default:
      set_output(1, member_name_problem(member));
      return 1;
  }
}

}  // extern "C"
