#include "app/drop.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "common/fatal.hpp"
#include "common/input.hpp"
#include "common/paths.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "compiler/compiler.hpp"
#include "decompiler/decompiler.hpp"
#include "pre/commands.hpp"
#include "pre/edits.hpp"
#include "pre/patterns.hpp"

namespace qb {

namespace {

// How many " (N)" names are tried before a drop gives up.
constexpr int name_attempts = 99;

// `path` split into its folder (with the separator, "" for none) and its name.
struct PathParts {
  std::string folder;
  std::string name;
};

PathParts split_path(std::string path) {
  while (path.size() > 1 && is_path_separator(path.back())) path.pop_back();
  std::size_t k = path.size();
  while (k > 0 && !is_path_separator(path[k - 1])) --k;
  return PathParts{path.substr(0, k), path.substr(k)};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name's extension from its last dot, lower case ("" for none).
std::string extension_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : lower(std::string_view(name).substr(dot));
}

std::string stem_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// " (N)" for the Nth try, nothing for the first.
std::string numbered(int n) {
  return n == 1 ? std::string() : " (" + std::to_string(n) + ")";
}

bool is_free(const std::string& path) {
  return file_kind(path) == FileKind::missing;
}

// The first of stem + ext, stem (2) + ext ... that names nothing in `folder`;
// empty when all are taken.
std::string free_name(const std::string& folder, const std::string& stem, const std::string& ext) {
  for (int n = 1; n <= name_attempts; ++n) {
    const std::string name = stem + numbered(n) + ext;
    if (is_free(folder + name)) return name;
  }
  return {};
}

int no_free_name(Console& con, const std::string& folder, const std::string& name) {
  con.print("Every name like '%s%s' is taken: move some away and try again\n", folder.c_str(), name.c_str());
  return 1;
}

// The same bytes are there already: leaving them is not overwriting.
bool holds_exactly(const std::string& path, const std::string& text) {
  Bytes old;
  if (read_whole_file(path, old) != ReadStatus::ok) return false;
  // Byte for byte: a char above 0x7F would compare as negative.
  return old.size() == text.size() && std::equal(old.begin(), old.end(), text.begin(), [](std::uint8_t a, char b) {
           return a == static_cast<unsigned char>(b);
         });
}

// The names a run decompiles with: the lists given with -n, then the names
// file found from the input's folder, each file named once in the run.
class RunNames {
 public:
  explicit RunNames(const NameDictionary* lists) : lists_(lists) {}

  // The lists and the names file for an input in `folder` ("" for the working
  // folder); null when there are no names at all.
  const NameDictionary* for_folder(const std::string& folder, Console& con) {
    const std::string file = find_in_folder_or_above(folder, names_file_name);
    if (file.empty()) return lists_;
    auto [at, added] = loaded_.try_emplace(file);
    if (added) {
      if (lists_ != nullptr) at->second = *lists_;
      Bytes text;
      if (read_whole_file(file, text) == ReadStatus::ok) {
        at->second.add_text(text);
        con.print("Names from '%s'\n", file.c_str());
      } else {
        con.print("Couldn't read names file '%s'!\n", file.c_str());
      }
    }
    return &at->second;
  }

 private:
  const NameDictionary* lists_;
  std::map<std::string, NameDictionary> loaded_;
};

int drop_decompile(const PathParts& p, Console& con, RunNames& names) {
  Bytes data;
  try {
    data = load_input(con, p.folder + p.name);
  } catch (const FatalError& e) {
    return e.status;
  }
  const std::string stem = stem_of(p.name);
  for (int n = 1; n <= name_attempts; ++n) {
    // The text includes the table by the name it is written under, beside it.
    const std::string qb_name = stem + numbered(n) + p.name.substr(stem.size());
    const std::string text_name = stem + numbered(n) + ".qbs";
    const std::string table_name = qb_name + "_table.qbi";
    if (!is_free(p.folder + text_name)) continue;
    Console text;
    DecompileRequest request{qb_name + "_table.qbi", false, false, {}, names.for_folder(p.folder, con)};
    const DecompileResult r = decompile(data, request, text);
    if (r.status != 0) {
      con.write(text.view());
      return r.status;
    }
    const std::string& table = r.table_text;
    const bool table_there = !is_free(p.folder + table_name);
    if (table_there && !holds_exactly(p.folder + table_name, table)) continue;
    if (!table_there && !write_file_atomic(p.folder + table_name, table.data(), table.size())) {
      con.print("Couldn't create file '%s'!\n", (p.folder + table_name).c_str());
      return 2;
    }
    const std::string_view body = text.view();
    if (!write_file_atomic(p.folder + text_name, body.data(), body.size())) {
      con.print("Couldn't create file '%s'!\n", (p.folder + text_name).c_str());
      return 2;
    }
    con.print("Wrote '%s%s' and '%s%s'\n", p.folder.c_str(), text_name.c_str(), p.folder.c_str(), table_name.c_str());
    return 0;
  }
  return no_free_name(con, p.folder, stem + ".qbs");
}

// The archive a folder's note names, beside the folder; empty when there is
// no note or it names no plain file name.
std::string noted_archive(const PathParts& p) {
  Bytes note;
  if (read_whole_file(p.folder + p.name + "/" + std::string(folder_archive_file), note) != ReadStatus::ok) return {};
  std::string name(note.begin(), note.end());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  if (name.empty() || name == "." || name == ".." ||
      std::any_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == '\n' || c == ':'; }))
    return {};
  return name;
}

int drop_extract(const PathParts& p, Console& con) {
  const std::string stem = stem_of(p.name);
  const std::string folder_name = free_name(p.folder, stem, "");
  if (folder_name.empty()) return no_free_name(con, p.folder, stem);
  const std::string target = p.folder + folder_name;
  // The lines name the archive as seen from the new folder, where its members
  // go. The folder is made for the first member: a broken archive leaves none.
  const ExtractRequest request{p.folder + p.name, "../" + p.name, target + "/", {}, true};
  const ArchiveOutcome outcome = extract_archive(con, request);
  if (outcome.count != 0) {
    // The folder remembers its archive: dropped back, it is applied to it.
    const std::string note = p.name + "\n";
    if (!write_file_atomic(target + "/" + std::string(folder_archive_file), note.data(), note.size())) {
      con.print("Couldn't create file '%s/%s'!\n", target.c_str(), std::string(folder_archive_file).c_str());
    }
  }
  if (outcome.status == 0 && outcome.count != 0) {
    con.print("The members are in '%s'\n", target.c_str());
  } else if (outcome.count != 0) {
    con.print("%zu %s in '%s'\n", outcome.count, outcome.count == 1 ? "member is" : "members are", target.c_str());
  } else {
    con.print("Nothing was extracted from '%s%s'\n", p.folder.c_str(), p.name.c_str());
  }
  if (!outcome.failed.empty()) {
    std::string names;
    for (const std::string& name : outcome.failed) names += (names.empty() ? "'" : ", '") + name + "'";
    con.print("Not extracted: %s\n", names.c_str());
  }
  return outcome.status;
}

int drop_pack(const PathParts& p, Console& con) {
  if (p.name.empty() || p.name == "." || p.name == ".." || p.name.back() == ':') {
    con.print("Give the folder by its name to pack it, not as '%s'\n", (p.folder + p.name).c_str());
    return 1;
  }
  const std::string noted = noted_archive(p);
  if (!noted.empty()) {
    const std::string archive = p.folder + noted;
    if (file_kind(archive) == FileKind::regular) {
      const int status = apply_folder_to_archive(archive, p.folder + p.name, con);
      if (status == 0) con.print("Applied '%s' to '%s'\n", (p.folder + p.name).c_str(), archive.c_str());
      return status;
    }
    con.print("'%s' came from '%s', which is gone: packing it into a new archive\n", (p.folder + p.name).c_str(),
              archive.c_str());
  }
  const std::string archive_name = free_name(p.folder, p.name, ".pre");
  if (archive_name.empty()) return no_free_name(con, p.folder, p.name + ".pre");
  const std::string archive = p.folder + archive_name;
  const std::string dir = p.folder + p.name;
  const int status = pack_folder(con, archive, dir).status;
  if (status == 0) con.print("Wrote '%s'\n", archive.c_str());
  return status;
}

// The bytes of a dropped file, or nothing when it cannot be read: the job
// that reads it again says why.
Bytes dropped_bytes(const std::string& path) {
  Bytes bytes;
  if (read_whole_file(path, bytes) != ReadStatus::ok) bytes.clear();
  return bytes;
}

int drop_compile(const PathParts& p, Console& con, std::vector<std::string>* included) {
  // From the script's own folder: its includes are looked for there and temp.dump goes there.
  const std::string path = p.folder + p.name;
  if (!is_plain_text(dropped_bytes(path))) {
    con.write(not_script_text_line(path));
    return 1;
  }
  const bool script = extension_of(p.name) == ".qbs";
  const std::string stem = script ? stem_of(p.name) : p.name;
  const std::string out = free_name(p.folder, stem, ".qb");
  if (out.empty()) return no_free_name(con, p.folder, stem + ".qb");
  const int status = compile_in_folder(path, p.folder, false, con, p.folder + out, included);
  if (status == 0) con.print("Wrote '%s%s'\n", p.folder.c_str(), out.c_str());
  return status;
}

// Files a drop does not compile, though they are no QB file, archive or
// folder: what to do with them instead.
int drop_backup(const PathParts& p, Console& con) {
  const std::string path = p.folder + p.name;
  con.print("'%s' is the copy kept from before an edit: to go back to it, copy it over '%s%s'\n", path.c_str(),
            p.folder.c_str(), stem_of(p.name).c_str());
  return 1;
}

int drop_table(const PathParts& p, Console& con) {
  con.print("'%s%s' is a table file: drop the script that includes it\n", p.folder.c_str(), p.name.c_str());
  return 1;
}

int text_named_qb(const PathParts& p, Console& con) {
  con.print("'%s%s' is script text, not a QB file: name it .qbs to compile it\n", p.folder.c_str(), p.name.c_str());
  return 1;
}

// A QB file always ends in its end token, a zero byte: one without any
// control byte is text saved under the wrong name.
bool holds_text(const std::string& path) {
  const Bytes bytes = dropped_bytes(path);
  return !bytes.empty() && is_plain_text(bytes);
}

// Every regular file below `dir` whose name ends in `ext` (any case), by path.
std::vector<std::string> files_below(const std::string& dir, const std::string& ext, Console& con, bool& ok) {
  ok = true;
  std::vector<std::string> files;
  const TreeListing tree = list_tree(dir, {});
  if (tree.status == TreeStatus::unreadable) {
    con.print("Couldn't read folder '%s'!\n", tree.where.c_str());
    ok = false;
  }
  for (const TreeEntry& e : tree.entries) {
    if (e.kind == TreeKind::file && extension_of(e.pieces.back()) == ext) files.push_back(e.path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int finish_folder(Console& con, const char* done, std::size_t good, std::size_t failed, bool listed,
                  std::size_t kept = 0) {
  if (kept != 0) {
    con.print("%zu %s, %zu kept, %zu failed\n", good, done, kept, failed);
  } else {
    con.print("%zu %s, %zu failed\n", good, done, failed);
  }
  return failed != 0 || !listed ? 1 : 0;
}

int nothing_below(Console& con, const std::string& dir, const char* ext) {
  con.print("No %s files below '%s'\n", ext, dir.c_str());
  return 1;
}

}  // namespace

namespace {

// One dropped path; `included`, when given, receives where a compiled
// script's includes were found.
int drop_one(const std::string& path, Console& con, std::vector<std::string>* included, RunNames& names) {
  const PathParts p = split_path(path);
  if (file_kind(path) == FileKind::directory) return drop_pack(p, con);
  const std::string ext = extension_of(p.name);
  if (ext == ".qb") return holds_text(path) ? text_named_qb(p, con) : drop_decompile(p, con, names);
  if (ext == ".pre" || ext == ".prd" || ext == ".prx") return drop_extract(p, con);
  if (ext == ".bak") return drop_backup(p, con);
  if (ext == ".qbi") return drop_table(p, con);
  return drop_compile(p, con, included);
}

bool is_table_file(const std::string& path) {
  return extension_of(split_path(path).name) == ".qbi" && file_kind(path) != FileKind::directory;
}

}  // namespace

int apply_folder_to_archive(const std::string& archive, const std::string& dir, Console& con,
                            std::span<const std::string> exclude) {
  return pre_apply(
      con, archive, dir,
      [](const std::string& path, const std::string& folder) { return compile_for_apply(path, folder); }, exclude);
}

int run_dropped(const std::string& path, Console& con, const NameDictionary* lists) {
  RunNames names(lists);
  return drop_one(path, con, nullptr, names);
}

int run_dropped_all(const std::vector<std::string>& paths, Console& con, const NameDictionary* lists) {
  RunNames names(lists);
  std::size_t done = 0;
  std::size_t failed = 0;
  std::vector<std::string> included;  // identities of every text a dropped script included
  const auto run = [&](const std::string& path) {
    std::vector<std::string> found;
    if (drop_one(path, con, &found, names) == 0) {
      ++done;
    } else {
      con.print("Failed '%s'\n", path.c_str());
      ++failed;
    }
    for (const std::string& f : found) included.push_back(source_identity(f));
  };
  // Table files wait for the scripts: one that a script dropped with it
  // includes has been used, not forgotten.
  std::vector<std::string> tables;
  for (const std::string& path : paths) {
    if (is_table_file(path))
      tables.push_back(path);
    else
      run(path);
  }
  for (const std::string& table : tables) {
    const std::string identity = source_identity(table);
    if (!identity.empty() && std::find(included.begin(), included.end(), identity) != included.end()) {
      con.print("Skipped '%s': a script dropped with it includes it\n", table.c_str());
      continue;
    }
    run(table);
  }
  con.print("%zu done, %zu failed\n", done, failed);
  return failed == 0 ? 0 : 1;
}

namespace {

// X.qbs.qb beside X.qbs is what -c made of that text, not a QB file to decompile.
bool compiled_from_text_beside(const std::string& file) {
  const std::string text = file.substr(0, file.size() - 3);
  return extension_of(text) == ".qbs" && file_kind(text) == FileKind::regular;
}

}  // namespace

int decompile_folder(const std::string& dir, bool thug1_mode, bool debug_mode, Console& con,
                     const NameDictionary* lists) {
  bool listed = true;
  std::vector<std::string> files = files_below(dir, ".qb", con, listed);
  std::erase_if(files, compiled_from_text_beside);
  if (files.empty() && listed) return nothing_below(con, dir, ".qb");
  RunNames run_names(lists);
  std::string folder = dir;
  if (!is_path_separator(folder.back())) folder += path_separator();
  const NameDictionary* given = run_names.for_folder(folder, con);
  // Every file's own names serve the others: after the lists, so theirs win.
  NameDictionary names = given != nullptr ? *given : NameDictionary();
  for (const std::string& file : files) {
    Bytes data;
    if (read_whole_file(file, data) != ReadStatus::ok) continue;
    for (const std::string& name : entry_names(data)) names.add(name, NameSource::pooled);
  }
  std::size_t pooled = 0;
  const char* option = thug1_mode ? " -thug1" : debug_mode ? " -debug" : "";
  std::size_t good = 0;
  std::size_t kept = 0;
  std::size_t failed = 0;
  for (const std::string& file : files) {
    const std::string text = file.substr(0, file.size() - 3) + ".qbs";
    Console out;  // what -o would print: the outcome says it in one line
    const DecompileFileOutcome r = decompile_to_file(file, text, thug1_mode, debug_mode, true, out, &names);
    pooled += r.pooled_names;
    if (r.status != 0) {
      con.write(failure_line(file, {}, r.message));
      ++failed;
      continue;
    }
    if (r.text == TextFate::kept) {
      // Never over a text that may hold someone's work; the new text is one command away.
      con.print("Kept '%s': it differs from the text of '%s' (for that text: qbtool -o \"%s\" -d \"%s\"%s)\n",
                text.c_str(), file.c_str(), (text.substr(0, text.size() - 4) + ".new.qbs").c_str(), file.c_str(),
                option);
      ++kept;
      continue;
    }
    con.print("Decompiled '%s' to '%s'%s", file.c_str(), text.c_str(),
              r.text == TextFate::unchanged ? " (unchanged)" : "");
    if (r.table_kept) con.print(", its table file '%s_table.qbi' kept as it was", file.c_str());
    con.write("\n");
    ++good;
  }
  if (pooled != 0) con.print("%zu bracket names resolved by the names of the folder's own tables\n", pooled);
  return finish_folder(con, "decompiled", good, failed, listed, kept);
}

int compile_folder(const std::string& dir, bool thug1_mode, Console& con) {
  bool listed = true;
  const std::vector<std::string> files = files_below(dir, ".qbs", con, listed);
  if (files.empty() && listed) return nothing_below(con, dir, ".qbs");
  std::size_t good = 0;
  std::size_t failed = 0;
  for (const std::string& file : files) {
    Console out;
    CompileError failure;
    const std::string wrote = file + ".qb";
    if (compile_in_folder(file, split_path(file).folder, thug1_mode, out, wrote, nullptr, &failure) == 0) {
      con.print("Compiled '%s' to '%s'\n", file.c_str(), wrote.c_str());
      ++good;
    } else {
      // A failure without a message of its own (the QB file not written) says it last.
      const std::string message = failure.message.empty() ? last_line(out.view()) : last_line(failure.message);
      con.write(failure_line(file, failure.stop, message));
      ++failed;
    }
  }
  return finish_folder(con, "compiled", good, failed, listed);
}

}  // namespace qb
