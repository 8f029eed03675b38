/*
 * Collects the names in QB files, with their checksums, into one table text. harvest_paths sorts
 * inputs into files and folders, harvest_file sends archives on to harvest_archive, and both loose
 * files and archive members end in harvest_qb. They all add to the one Harvest passed along, whose
 * `spellings` carries over from file to file, so a name enters the table once. An input that
 * cannot be read leaves a line in `problems` and the rest are still harvested.
 */
#include "names/harvest.hpp"

#include <algorithm>

#include "common/console.hpp"
#include "common/number.hpp"
#include "common/system.hpp"
#include "common/text.hpp"
#include "decompiler/decompiler.hpp"
#include "names/lines.hpp"
#include "pre/checksum.hpp"
#include "pre/operations.hpp"

namespace qb {

namespace {

std::string lowered_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: "a.pre/b" has no extension.
  if (dot == std::string_view::npos || (cut != std::string_view::npos && dot < cut)) return {};
  return fold_name(name.substr(dot));
}

bool is_archive_name(std::string_view name) {
  const std::string ext = lowered_extension(name);
  return ext == ".pre" || ext == ".prd" || ext == ".prx";
}

bool is_qb_name(std::string_view name) {
  return lowered_extension(name) == ".qb";
}

void problem(Harvest& h, std::string_view what, std::string_view why) {
  h.problems.push_back("#/ Skipped '" + std::string(what) + "': " + std::string(why) + "\n");
}

void harvest_file(Harvest& h, const std::string& path) {
  Bytes bytes;
  const ReadStatus read = read_whole_file(path, bytes);
  if (read != ReadStatus::ok)
    return problem(h, path, read == ReadStatus::no_memory ? "out of memory" : "cannot open it");
  if (is_archive_name(path)) return harvest_archive(h, bytes, path);
  // Anything without an archive's extension is read as a QB file, so a file the user names
  // directly need not end in ".qb".
  harvest_qb(h, bytes, path);
}

}  // namespace

void harvest_qb(Harvest& h, const Bytes& qb, std::string_view origin) {
  // The decompiler's first pass is what reads a file's name entries; its
  // table text is them, one "#addx" line each, in file order.
  Console discard;
  DecompileRequest request;
  request.table_name = "harvest";
  const DecompileResult r = decompile(qb, request, discard);
  ++h.files;
  if (r.status != 0) return problem(h, origin, r.stop.empty() ? "out of memory" : r.stop);
  for (const NameLine& line : read_name_lines(r.table_text)) {
    // try_emplace leaves an earlier entry as it is, so later files are compared with the checksum
    // seen first. Reading *line.checksum without a test relies on the table text being "#addx"
    // lines, which carry one.
    const auto [seen, added] = h.spellings.try_emplace(line.name, *line.checksum);
    if (!added) {
      if (seen->second == *line.checksum) continue;
      std::string other = "#/ Name '" + visible_text(line.name) + "' also seen with 0x";
      append_hex8(other, *line.checksum);
      other += " in ";
      other += origin;
      other += '\n';
      h.others.push_back(std::move(other));
      continue;
    }
    std::string note = "seen in " + std::string(origin);
    const std::uint32_t game = path_checksum(line.name);
    // The table keeps the checksum the file gave; the game's own only goes into the note.
    if (*line.checksum != game) {
      note += "; not the game's checksum of the name, 0x";
      append_hex8(note, game);
    }
    append_noted_addx_line(h.table, *line.checksum, line.name, note);
  }
}

void harvest_archive(Harvest& h, ByteView archive, std::string_view name) {
  const std::optional<ArchiveView> view = read_archive(archive);
  if (!view) return problem(h, name, "not an archive");
  for (const PRE_RECORD& r : view->records) {
    if (!is_qb_name(r.name)) continue;
    const std::string origin = std::string(name) + ':' + std::string(r.name);
    const MemberBytes m = member_bytes(r);
    // A member that does not decode is passed over alone; the loop goes on with the next.
    if (m.status != DecodeStatus::ok) {
      problem(h, origin, "it does not decode");
      continue;
    }
    const ByteView data = m.data();
    // harvest_qb takes Bytes, so the member's view is copied.
    harvest_qb(h, Bytes(data.begin(), data.end()), origin);
  }
  // Reported last: the members before the break have been harvested by now.
  if (!view->complete) problem(h, name, "the archive ends before its last member");
}

void harvest_paths(Harvest& h, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const FileKind kind = file_kind(path);
    if (kind == FileKind::missing) {
      problem(h, path, "no such file or folder");
      continue;
    }
    if (kind != FileKind::directory) {
      harvest_file(h, path);
      continue;
    }
    const TreeListing tree = list_tree(path);
    // No return here: whatever entries the listing does hold are still harvested.
    if (tree.status != TreeStatus::ok) problem(h, tree.where.empty() ? path : tree.where, "cannot read the folder");
    std::vector<std::string> files;
    for (const TreeEntry& e : tree.entries) {
      if (e.kind == TreeKind::file && (is_qb_name(e.path) || is_archive_name(e.path))) files.push_back(e.path);
    }
    // The order decides which file a name is noted as seen in and which checksum counts as the
    // first, so sorting keeps the result the same however the folder is listed.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) harvest_file(h, file);
  }
}

}  // namespace qb
