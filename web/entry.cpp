// The page's way into the core: a few C functions over byte slots in the
// module's memory. The page's worker sizes an input slot, writes a file or a
// name into it, calls one function and reads what it left in the output
// slots. Nothing here touches a file; every byte comes from the core, so the
// page writes what the command line writes. The functions are exported by
// name at the link (web/CMakeLists.txt); the member list, a structure, goes
// to the page as JavaScript objects (archiveList).
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "common/fatal.hpp"
#include "common/names.hpp"
#include "common/text.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "lsp/analysis.hpp"
#include "lsp/features.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/commands.hpp"
#include "pre/edits.hpp"
#include "pre/operations.hpp"
#include "pre/patterns.hpp"
#include "qb/dictionary.hpp"

namespace {

using namespace qb;

constexpr int slot_count = 8;
Bytes inputs[slot_count];
// Outputs: 0 the main result (a text, a QB file, an archive, a member), 1 the
// messages as the command line prints them, 2 what goes beside the result
// (the table file, the places a compile stopped at), 3 the tabs a decompile
// kept apart from its text (qb_decompile).
constexpr int output_count = 4;
Bytes outputs[output_count];

// Texts the compiler may include, by name: the table file the page holds
// beside the script, and whatever else the user opened.
struct IncludeFile {
  std::string name;
  Bytes text;
};
std::vector<IncludeFile> includes;
// The includes the last compile asked for and did not find among them.
std::vector<std::string> missing_includes;

// The name lists the page was given, in the order given, as -n reads them.
NameDictionary names;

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

// Includes are looked up by the name the script gives, then by its last piece
// (either separator, as in a member name): the page has no folders, only the
// files it was given. One not found names the places -c would have tried.
// Which of the files named `names` an include of `name` means (the last of
// equals), npos for none.
std::size_t include_match(const std::vector<std::string_view>& names, const std::string& name) {
  std::size_t found = std::string::npos;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) found = k;
  }
  if (found != std::string::npos) return found;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (last_member_piece(names[k]) == last_member_piece(name)) found = k;
  }
  return found;
}

SourceFile found_include(const std::string& name, ByteView text) {
  SourceFile file;
  file.status = SourceFile::Status::ok;
  file.text.assign(text.begin(), text.end());
  file.path = name;
  file.identity = name;
  return file;
}

SourceFile read_include(const std::string& name, const std::string& including_path) {
  std::vector<std::string_view> names;
  for (const IncludeFile& f : includes) names.push_back(f.name);
  const std::size_t found = include_match(names, name);
  if (found == std::string::npos) {
    SourceFile file;
    file.tried = include_candidates(name, including_path);
    missing_includes.push_back(name);
    return file;
  }
  return found_include(includes[found].name, includes[found].text);
}

std::string archive_name(int slot) {
  return std::string(text_of(inputs[slot]));
}

// The report's lines as -p prints them, then the line for the new archive
// (the page's "written" is keeping it); the new archive into output 0.
int finish_edit(Console& con, ArchiveEdit& edit) {
  for (const std::string& line : edit.report.lines) con.write(line);
  if (edit.report.status != 0) return edit.report.status;
  outputs[0] = std::move(edit.bytes);
  con.write(edit.done);
  return 0;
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

// A path among the page's folder files with "." and ".." pieces resolved, as
// the disk would resolve them; '/' between pieces.
std::string plain_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view piece = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
  }
  std::string out;
  for (const std::string_view piece : pieces) (out += out.empty() ? "" : "/") += piece;
  return out;
}

// The files handed over with qb_add_include as a folder seen by the compile.
FileAccess folder_files() {
  const auto find = [](const std::string& path) -> const IncludeFile* {
    const std::string plain = plain_path(path);
    for (const IncludeFile& f : includes) {
      if (f.name == plain) return &f;
    }
    return nullptr;
  };
  FileAccess files;
  files.kind = [find](const std::string& path) {
    if (find(path) != nullptr) return FileKind::regular;
    const std::string below = plain_path(path) + '/';
    for (const IncludeFile& f : includes) {
      if (f.name.starts_with(below)) return FileKind::directory;
    }
    return FileKind::missing;
  };
  files.read = [find](const std::string& path, Bytes& out) {
    const IncludeFile* f = find(path);
    if (f == nullptr) return ReadStatus::cannot_open;
    out = f->text;
    return ReadStatus::ok;
  };
  files.identity = [](const std::string& path) { return plain_path(path); };
  return files;
}
// The runs a decompile kept apart, by line: two little-endian 32-bit words
// each, the line's index (from 0) in `text` and the tabs that open it.
std::string tab_runs_by_line(std::string_view text, const std::vector<TabRun>& runs) {
  std::string out;
  out.reserve(runs.size() * 8);
  std::size_t line = 0;
  std::size_t counted = 0;  // the text before here has `line` line breaks
  const auto word = [&out](std::size_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  };
  for (const TabRun& run : runs) {
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                text.begin() + static_cast<std::ptrdiff_t>(run.at), '\n'));
    counted = run.at;
    word(line);
    word(run.count);
  }
  return out;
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
  return slot >= 0 && slot < output_count ? outputs[slot].data() : nullptr;
}

std::size_t qb_output_size(int slot) {
  return slot >= 0 && slot < output_count ? outputs[slot].size() : 0;
}

// Moves output `from` into input `to` (an archive just changed stays in the
// module for the next command), leaving the output empty.
void qb_keep_output(int from, int to) {
  if (from >= 0 && from < output_count && valid(to)) inputs[to] = std::move(outputs[from]);
  if (from >= 0 && from < output_count) outputs[from].clear();
}

void qb_clear_includes() {
  includes.clear();
}

// Adds the text in input `text` as the includable file named by input `name`.
void qb_add_include(int name, int text) {
  if (!valid(name) || !valid(text)) return;
  includes.push_back(IncludeFile{std::string(text_of(inputs[name])), inputs[text]});
}

void qb_clear_names() {
  names = NameDictionary{};
}

// Adds the name list in input `text` (a table file or one name a line) to the
// names decompiles use; returns how many checksums they name now.
std::size_t qb_add_names(int text) {
  if (!valid(text)) return names.size();
  try {
    names.add_text(inputs[text]);
  } catch (const std::bad_alloc&) {
  }
  return names.size();
}

// -d: the QB file in `data`, named by `name` (it only goes into the include
// line), with the name lists given (-n). Output 0: the text as -d prints it
// (also after a failure); output 1: why a failed run stopped, as the text
// says it at the place it stopped (empty when memory ran out); output 2: the
// table file's text. Returns the exit status of -d. With `tabs_apart` the
// tabs of lines indented deeper than 31 are left out of output 0 and listed
// in output 3 (tab_runs_by_line), so that a text nested thousands deep is
// not hundreds of megabytes of tabs on its way to the page.
int qb_decompile(int data, int name, int thug1, int debug, int tabs_apart) {
  if (!valid(data) || !valid(name)) return 2;
  clear_outputs();
  Console con;
  std::vector<TabRun> runs;
  if (tabs_apart != 0) con.keep_deep_tabs_apart(&runs);
  DecompileRequest request;
  request.table_name = std::string(text_of(inputs[name])) + "_table.qbi";
  request.thug1_mode = thug1 != 0;
  request.debug_mode = debug != 0;
  request.dictionary = names.empty() ? nullptr : &names;
  DecompileResult result = decompile(inputs[data], request, con);
  set_output(0, con.view());
  set_output(1, result.stop);
  set_output(2, result.table_text);
  if (!runs.empty()) set_output(3, tab_runs_by_line(con.view(), runs));
  return result.status;
}

// -c: the script text in `text`, named by `name`; includes come from
// qb_add_include. Output 0: the QB file (after a failure the stream so far, as
// temp.dump receives it); output 1: what -c prints, and after a failure only
// its message (no "Including" lines before it); output 2: the places the
// compile stopped at, one "LINE\tNAME\n" each, the main text first. The
// includes it did not find are in missingIncludes().
int qb_compile(int text, int name, int thug1) {
  if (!valid(text) || !valid(name)) return 2;
  clear_outputs();
  missing_includes.clear();
  Console con;
  CompileRequest request;
  request.text = text_of(inputs[text]);
  request.name = std::string(text_of(inputs[name]));
  request.thug1_mode = thug1 != 0;
  request.read_include = read_include;
  CompileOutput result = compile_source(request, con);
  outputs[0] = std::move(result.bytes);
  set_output(1, result.status != 0 ? std::string_view(result.message) : con.view());
  std::string places;
  for (const SourcePlace& p : result.stop) places += std::to_string(p.line) + '\t' + p.text + '\n';
  set_output(2, places);
  return result.status;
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
    MemberBytes m = member_bytes(r);
    if (m.status != DecodeStatus::ok) {
      con.write(member_problem_line(r, m));
      return 1;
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
int qb_archive_put(int archive, int archive_name_slot, int name, int data, int stored) {
  if (!valid(archive) || !valid(archive_name_slot) || !valid(name) || !valid(data)) return 2;
  return run([&](Console& con) {
    ArchiveEdit edit =
        put_member(inputs[archive], archive_name(archive_name_slot), text_of(inputs[name]), inputs[data], stored == 0);
    return finish_edit(con, edit);
  });
}

// -p rm of member `index`'s checksum: every member with it goes.
int qb_archive_remove(int archive, int archive_name_slot, int index) {
  if (!valid(archive) || !valid(archive_name_slot)) return 2;
  return run([&](Console& con) {
    const auto view = read_archive(inputs[archive]);
    const bool listed = view && index >= 0 && static_cast<std::size_t>(index) < view->records.size();
    // A broken archive is refused by the command itself, with its words.
    if (!listed && view && view->complete) fail(con, 1, "No member %d\n", index);
    const PRE_RECORD* r = listed ? &view->records[static_cast<std::size_t>(index)] : nullptr;
    ArchiveEdit edit =
        remove_member(inputs[archive], archive_name(archive_name_slot), r ? r->name : "", r ? r->magic : 0);
    return finish_edit(con, edit);
  });
}

// -p apply ARCHIVE FOLDER of a folder the page holds: its files are the ones
// given with qb_add_include, each named by its path below where the folder
// was chosen, the folder's own name first ("mod/sub/x.qbs", as the browser
// names the files of a chosen folder). Each goes into the open archive as
// -p apply puts it, the texts compiled from these files alone. Output 0: the
// new archive (the same bytes when nothing changed); output 1: the lines of
// -p apply, less its backup line.
int qb_archive_apply(int archive, int archive_name_slot) {
  if (!valid(archive) || !valid(archive_name_slot)) return 2;
  return run([&](Console& con) {
    const FileAccess files = folder_files();
    std::vector<ApplyFile> list;
    list.reserve(includes.size());
    for (const IncludeFile& f : includes) {
      std::vector<std::string> pieces;
      for (std::size_t at = f.name.find('/'); at != std::string::npos;) {
        const std::size_t next = f.name.find('/', at + 1);
        pieces.push_back(f.name.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
      }
      if (pieces.empty()) continue;  // a file beside the folder, not in it
      list.push_back(ApplyFile{f.name, f.name.substr(0, f.name.rfind('/') + 1), member_name_of(pieces)});
    }
    const auto read = [](const ApplyFile& file) {
      for (const IncludeFile& f : includes) {
        if (f.name == file.path) return f.text;
      }
      return Bytes();
    };
    const auto compile = [&](const std::string& path, const std::string& folder) {
      return compile_for_apply(path, folder, files);
    };
    std::vector<ApplyItem> items = apply_items(con, archive_name(archive_name_slot), list, read, compile);
    ArchiveEdit edit = apply_members(inputs[archive], archive_name(archive_name_slot), std::move(items));
    if (!edit.changed) {
      for (const std::string& line : edit.report.lines) con.write(line);
      if (edit.report.status == 0) outputs[0] = inputs[archive];
      return edit.report.status;
    }
    return finish_edit(con, edit);
  });
}

// -p new: an empty archive into output 0.
int qb_archive_new() {
  return run([&](Console&) {
    outputs[0] = new_archive();
    return 0;
  });
}

// Whether the file in `data`, named by `name`, may be opened as script text:
// 0, or 1 with the refusal of a file that is no plain text in output 1.
int qb_text_problem(int data, int name) {
  if (!valid(data) || !valid(name)) return 2;
  clear_outputs();
  if (is_plain_text(inputs[data])) return 0;
  set_output(1, not_script_text_line(text_of(inputs[name])));
  return 1;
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

namespace {

using emscripten::val;

// A copy of `bytes` as a Uint8Array of JavaScript's own.
val byte_array(ByteView bytes) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

val byte_array(std::string_view text) {
  return byte_array(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The archive in `archive`, named by input `archive_name`, as far as its
// records walk: {status, version, sizeField, countField, complete,
// sizeMistake, count, and its members column by column, a few arrays in all
// however many members there are (one object a member cost more than
// walking the records): names (every name's bytes, one after the other) and
// nameEnds (where each ends in them), numbers (checksum, fsize, csize, offset
// (where its record starts): four a member), rates (as put prints them; 0
// for a stored member), paths (where x writes each, '/' between pieces, of
// the name read as text: UTF-8, else Latin-1, as UTF-8 bytes; a zero byte
// after each, which no name holds) and stored (1 for a name with a path, 0 for one never
// stored)}.
// A broken archive's line, as -p list ends with it, in output 1: with status 1
// when no record walks at all (nothing there is an archive's), with status 0
// and `complete` false after the records that walk.
val archive_list(int archive, int archive_name_slot) {
  clear_outputs();
  val result = val::object();
  result.set("count", 0);
  if (!valid(archive) || !valid(archive_name_slot)) {
    result.set("status", 2);
    return result;
  }
  const auto view = read_archive(inputs[archive]);
  const bool nothing = !view || (!view->complete && view->records.empty());
  result.set("status", nothing ? 1 : 0);
  if (!view || !view->complete) set_output(1, broken_archive_line(archive_name(archive_name_slot)));
  if (nothing) return result;
  result.set("version", view->header.version);
  result.set("sizeField", view->header.archive_size);
  result.set("countField", view->header.count);
  result.set("complete", view->complete);
  result.set("sizeMistake", view->size_mistake);
  const std::size_t count = view->records.size();
  std::string names;
  std::string paths;
  std::vector<std::uint32_t> name_ends;
  std::vector<std::uint32_t> numbers;
  std::vector<float> rates;
  Bytes stored;
  name_ends.reserve(count);
  numbers.reserve(4 * count);
  rates.reserve(count);
  stored.reserve(count);
  for (const PRE_RECORD& r : view->records) {
    names += r.name;
    name_ends.push_back(static_cast<std::uint32_t>(names.size()));
    numbers.insert(numbers.end(), {r.magic, r.fsize, r.csize, static_cast<std::uint32_t>(pre_header_size + r.start)});
    rates.push_back(r.csize != 0 ? compression_rate(r.fsize, r.csize) : 0.0f);
    // The zip holds a name as text: the name read by the one rule for text.
    const std::string shown = text_as_utf8(r.name);
    const bool named = member_name_problem(shown) == nullptr;
    if (named) paths += member_file_path(shown);
    paths += '\0';
    stored.push_back(named ? 1 : 0);
  }
  const auto copy = [](const auto& v) {
    return val(emscripten::typed_memory_view(v.size(), v.data())).call<val>("slice");
  };
  result.set("count", static_cast<double>(count));
  result.set("names", byte_array(names));
  result.set("nameEnds", copy(name_ends));
  result.set("numbers", copy(numbers));
  result.set("rates", copy(rates));
  result.set("paths", byte_array(paths));
  result.set("stored", byte_array(stored));
  return result;
}

// Which members of the archive in `archive` the name in input `pattern` picks,
// as -p list ARCHIVE NAME picks them (a pattern by matching, an exact name by
// its checksum): one byte a record, 1 for picked, as a Uint8Array.
val select_archive_members(int archive, int pattern) {
  if (!valid(archive) || !valid(pattern)) return val::null();
  const auto view = read_archive(inputs[archive]);
  if (!view) return val::null();
  const std::string names[] = {std::string(text_of(inputs[pattern]))};
  const MemberSelection selection = select_members(*view, names);
  Bytes picked(selection.picked.size());
  for (std::size_t i = 0; i < picked.size(); ++i) picked[i] = selection.picked[i] ? 1 : 0;
  return byte_array(picked);
}

// ---- The editors' texts, analysed as the language server analyses them ----
//
// Each editor of the page is a document here, by the page's key for it: its
// text is held as bytes and kept in step with the edits, so that a keystroke
// sends only what it typed. Includes are served from the other editors' texts
// (the table file as it is being typed), then from the other files the page
// holds (setOpenFiles), by the page's compile's rule.

lsp::Workspace workspace;
std::map<std::string, lsp::Document> documents;  // by key
std::vector<IncludeFile> open_files;

SourceFile read_for_analysis(const lsp::Document& reading, const std::string& name, const std::string& including) {
  // An editor's text first: the page may hold an older copy of it among the files.
  std::vector<std::string_view> names;
  std::vector<const lsp::Document*> texts;
  for (const auto& [key, doc] : documents) {
    if (&doc == &reading) continue;
    names.push_back(doc.uri);
    texts.push_back(&doc);
  }
  std::size_t found = include_match(names, name);
  if (found != std::string::npos) {
    const std::string& text = texts[found]->text;
    return found_include(texts[found]->uri, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  names.clear();
  for (const IncludeFile& f : open_files) names.push_back(f.name);
  found = include_match(names, name);
  if (found != std::string::npos) return found_include(open_files[found].name, open_files[found].text);
  SourceFile file;
  file.tried = include_candidates(name, including);
  return file;
}

lsp::Document* document(const std::string& key) {
  const auto found = documents.find(key);
  return found == documents.end() ? nullptr : &found->second;
}

val position_val(const lsp::Position& p) {
  val out = val::object();
  out.set("line", static_cast<double>(p.line));
  out.set("character", static_cast<double>(p.character));
  return out;
}

val range_val(const lsp::Range& r) {
  val out = val::object();
  out.set("start", position_val(r.start));
  out.set("end", position_val(r.end));
  return out;
}

// The document `key` as the editor named `name` holds it: `text` holds the
// file's bytes (read by the one rule for text) when `encoding` is -1, else the
// editor's characters as UTF-8, to be held in `encoding` (0 UTF-8, 1 Latin-1).
void open_document(const std::string& key, const std::string& name, int text, int encoding) {
  if (!valid(text)) return;
  lsp::Document& doc = documents[key];
  doc = lsp::Document{};
  doc.uri = name;
  const std::string_view given = text_of(inputs[text]);
  if (encoding < 0) {
    doc.encoding = lsp::encoding_of(given);
    doc.text.assign(given);
  } else {
    doc.encoding = encoding == 1 ? lsp::Encoding::latin1 : lsp::Encoding::utf8;
    std::size_t unheld = 0;
    doc.text = lsp::from_protocol(std::string(given), doc.encoding, unheld);
  }
  doc.lines = lsp::index_lines(doc.text, doc.encoding);
  doc.stale = true;
  inputs[text].clear();
}

// An edit of document `key`: the range from (line, character) to (line,
// character) becomes `text`, as the editor counts them. False for a document
// not held (the module started again): the page opens it again.
bool change_document(const std::string& key, double start_line, double start_character, double end_line,
                     double end_character, const std::string& text) {
  lsp::Document* doc = document(key);
  if (doc == nullptr) return false;
  std::size_t unheld = 0;
  const lsp::Range range{{static_cast<long long>(start_line), static_cast<long long>(start_character)},
                         {static_cast<long long>(end_line), static_cast<long long>(end_character)}};
  lsp::replace_range(doc->text, doc->lines, range, lsp::from_protocol(text, doc->encoding, unheld));
  doc->stale = true;
  return true;
}

// The other files the page holds, each a name in slot `name` and its bytes in
// slot `text`, given one at a time after a clear.
void clear_open_files() {
  open_files.clear();
}

void add_open_file(int name, int text) {
  if (!valid(name) || !valid(text)) return;
  open_files.push_back(IncludeFile{std::string(text_of(inputs[name])), inputs[text]});
}

void settle(lsp::Document& doc) {
  if (!doc.stale) return;
  workspace.read_include = [&doc](const std::string& name, const std::string& including) {
    return read_for_analysis(doc, name, including);
  };
  lsp::analyse(workspace, doc);
  doc.stale = false;
}

// An editor shows this many findings of a text at most: a large text with
// an error on every line would otherwise spend seconds drawing them.
constexpr std::size_t findings_shown = 1000;

// The findings of document `key` as the language server publishes them, the
// first `findings_shown`: {total, list: [{range, severity, code, message,
// fixes: [{title, uri, range, newText}], related: [{uri, range, message}]}]},
// ranges as {start, end} of {line, character}; null for a document not held.
val analyse_document(const std::string& key, bool thug1) {
  lsp::Document* doc = document(key);
  if (doc == nullptr) return val::null();
  if (workspace.thug1_mode != thug1) {
    workspace.thug1_mode = thug1;
    for (auto& [k, d] : documents) d.stale = true;
  }
  // Analysed again even when it did not change: a table file it includes may have.
  doc->stale = true;
  settle(*doc);
  val list = val::array();
  for (const lsp::Finding& f : doc->findings) {
    if (&f - doc->findings.data() == findings_shown) break;
    val d = val::object();
    d.set("range", range_val(f.range));
    d.set("severity", f.severity);
    d.set("code", f.code);
    d.set("message", f.message);
    val fixes = val::array();
    for (const lsp::Fix& fix : f.fixes) {
      val x = val::object();
      x.set("title", fix.title);
      x.set("uri", fix.uri);
      x.set("range", range_val(fix.range));
      x.set("newText", lsp::to_protocol(fix.new_text, doc->encoding));
      fixes.call<void>("push", x);
    }
    d.set("fixes", fixes);
    val related = val::array();
    for (const lsp::RelatedPlace& r : f.related) {
      val x = val::object();
      x.set("uri", r.uri);
      x.set("range", range_val(r.range));
      x.set("message", r.message);
      related.call<void>("push", x);
    }
    d.set("related", related);
    list.call<void>("push", d);
  }
  val out = val::object();
  out.set("total", static_cast<double>(doc->findings.size()));
  out.set("list", list);
  return out;
}

std::size_t offset_in(const lsp::Document& doc, double line, double character) {
  return lsp::offset_of(doc.text, doc.lines, {static_cast<long long>(line), static_cast<long long>(character)});
}

// What stands at (line, character) of document `key`: {markdown, range}, or null.
val document_hover(const std::string& key, double line, double character) {
  lsp::Document* doc = document(key);
  if (doc == nullptr) return val::null();
  settle(*doc);
  const auto found = lsp::hover(*doc, offset_in(*doc, line, character));
  if (!found) return val::null();
  val out = val::object();
  out.set("markdown", found->markdown);
  out.set("range", range_val(found->range));
  return out;
}

// The completions at (line, character) of document `key`: [{label, detail,
// documentation, insertText, kind ("name", "keyword" or "form")}].
val document_completion(const std::string& key, double line, double character) {
  val list = val::array();
  lsp::Document* doc = document(key);
  if (doc == nullptr) return list;
  settle(*doc);
  for (const lsp::CompletionItem& item : lsp::completion(*doc, offset_in(*doc, line, character))) {
    val x = val::object();
    x.set("label", item.label);
    x.set("detail", item.detail);
    x.set("documentation", item.documentation);
    x.set("insertText", item.insert_text.empty() ? item.label : item.insert_text);
    x.set("kind", item.kind == lsp::CompletionItem::Kind::keyword ? "keyword"
                  : item.kind == lsp::CompletionItem::Kind::form  ? "form"
                                                                  : "name");
    list.call<void>("push", x);
  }
  return list;
}

// The names of the includes the last compile did not find, as bytes.
val missing_include_names() {
  val names = val::array();
  for (const std::string& name : missing_includes) names.call<void>("push", byte_array(name));
  return names;
}

}  // namespace

EMSCRIPTEN_BINDINGS(qbtool) {
  emscripten::function("archiveList", &archive_list);
  emscripten::function("missingIncludes", &missing_include_names);
  emscripten::function("selectMembers", &select_archive_members);
  emscripten::function("openDocument", &open_document);
  emscripten::function("changeDocument", &change_document);
  emscripten::function("clearOpenFiles", &clear_open_files);
  emscripten::function("addOpenFile", &add_open_file);
  emscripten::function("analyseDocument", &analyse_document);
  emscripten::function("documentHover", &document_hover);
  emscripten::function("documentCompletion", &document_completion);
}
