/*
 * Turns the bytes of an archive into the bytes of a new one in memory, collecting the lines to
 * print instead of printing them. An edit checks the member name first, then parses the archive
 * into a view, builds entries and joins them to that view; pack_archive instead starts from an
 * empty archive and appends. The ArchiveReport carries the outcome through all these steps: refuse
 * sets its status, and the caller then stops, leaving the edit's bytes empty. Adding takes two
 * calls, start_add and then add_member, and the status of the first must be tested before the
 * second.
 */
#include "pre/edits.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/console.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/patterns.hpp"

namespace qb {

namespace {

void say(ArchiveReport& report, std::string line) {
  report.lines.push_back(std::move(line));
}

// Ends the command with status 1 and `line` as its last word.
void refuse(ArchiveReport& report, std::string line) {
  say(report, std::move(line));
  // Only marks the report: control goes back to the caller, which must return by itself. That also
  // lets a caller refuse several names in a row, as remove_matching and apply_members do, so that
  // one run lists them all.
  report.status = 1;
}

// The archive name is a string_view and need not end in a null byte, so it is printed with "%.*s",
// whose length argument must be an int.
void refuse_too_large(ArchiveReport& report, std::string_view archive) {
  refuse(report, format_text("Archive too large: '%.*s'\n", static_cast<int>(archive.size()), archive.data()));
}

// Compresses the entry and says how well; a stream too large to store ends the command.
bool compress_member(ArchiveReport& report, std::string_view archive, PRE_ENTRY& e) {
  // A false result means that the refusal is already in the report, so callers return without
  // adding a line of their own.
  if (!compress_entry(e)) {
    refuse_too_large(report, archive);
    return false;
  }
  // Comes after compress_entry because csize has its final value only then. The casts match the
  // argument types that %i and %f read.
  say(report, format_text("Size: %i - Compressed: %i - Rate: %f%%\n", static_cast<int>(e.fsize),
                          static_cast<int>(e.csize), static_cast<double>(compression_rate(e.fsize, e.csize))));
  return true;
}

// A notice and not a refusal: the status stays as it was and the edit goes on.
void note_size_mistake(ArchiveReport& report, const ArchiveView& a) {
  if (a.size_mistake) say(report, std::string(size_mistake_line));
}

// The archive's records, all of them; a broken archive is refused.
std::optional<ArchiveView> whole_archive(ArchiveReport& report, ByteView bytes, std::string_view archive) {
  // Two failures share one line: no view at all, and a view whose records could not be walked to
  // the end. An edit made from the second kind would lose the members after the break.
  auto view = read_archive(bytes);
  if (view && view->complete) return view;
  refuse(report, broken_archive_line(archive));
  return std::nullopt;
}

// The record of `a` with the checksum `magic`, or null.
const PRE_RECORD* member_with(const ArchiveView& a, std::uint32_t magic) {
  // The first match in record order wins, so later members with the same checksum are not seen
  // here. The pointer refers into a.records and is good only while that view lives.
  const auto r =
      std::find_if(a.records.begin(), a.records.end(), [&](const PRE_RECORD& x) { return x.magic == magic; });
  return r == a.records.end() ? nullptr : &*r;
}

// The member a name was meant for (meant_member_name) when the name itself
// holds none: stored as given it would become a junk member beside that one.
const PRE_RECORD* member_meant(const ArchiveView& a, std::string_view name) {
  // Null when the name is already in its meant form, when its own checksum is in the archive, or
  // when the meant name is not there either. For example, ".\a.qb" finds the record of "a.qb" only
  // if no member has the checksum of ".\a.qb" itself.
  const std::string meant = meant_member_name(name);
  if (meant == name || holds_member(a, path_checksum(name))) return nullptr;
  return member_with(a, path_checksum(meant));
}

// The edit's new archive: `entries` put into `a` (put_entries), with the
// notice of a wrong size field first.
void write_entries(ArchiveEdit& edit, const ArchiveView& a, std::span<const PRE_ENTRY> entries,
                   std::string_view archive) {
  note_size_mistake(edit.report, a);
  auto out = put_entries(a, entries);
  if (!out) {
    refuse_too_large(edit.report, archive);
    return;
  }
  edit.bytes = std::move(*out);
  // Read back from the finished header, because the count does not follow from entries.size(): an
  // entry may take the place of a member instead of adding one.
  edit.count = load_header(edit.bytes.data()).count;
  edit.done = "Done...\n";
}

}  // namespace

std::string meant_member_name(std::string_view name) {
  // The order matters: the quotes go first, so that a "./" inside them is then at the front.
  // '.\a.qbs.qb' in single quotes becomes .\a.qbs.qb, then a.qbs.qb, and at last a.qb. The size
  // tests keep a lone quote and a bare "./" as they are.
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
  if (name.size() > 2 && name[0] == '.' && (name[1] == '\\' || name[1] == '/')) name.remove_prefix(2);
  std::string meant(name);
  constexpr std::string_view output_ending = ".qbs.qb";
  // Strictly longer, so a name that is nothing but the ending is kept and does not shrink to a
  // bare ".qb".
  if (meant.size() > output_ending.size()) {
    std::string tail = meant.substr(meant.size() - output_ending.size());
    // Only this copy is lowered, and only A to Z, so what remains keeps its case: "A.QBS.QB" has
    // its tail at index 1, loses four characters there and becomes "A.QB".
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (tail == output_ending) meant.erase(meant.size() - output_ending.size(), 4);  // ".qbs.qb" -> ".qb"
  }
  return meant;
}

std::string broken_archive_line(std::string_view archive) {
  return format_text("Broken archive '%.*s'!\n", static_cast<int>(archive.size()), archive.data());
}

std::string no_member_line(std::string_view name, std::string_view archive) {
  return format_text("No member '%.*s' in '%.*s'\n", static_cast<int>(name.size()), name.data(),
                     static_cast<int>(archive.size()), archive.data());
}

std::string member_problem_line(const PRE_RECORD& r, const MemberBytes& m) {
  const std::string name(r.name);
  switch (m.status) {
    case DecodeStatus::ok:
      return {};
    case DecodeStatus::bad_offset:
      // What the ring held before the first byte is not known: no guessing.
      return format_text("\nERROR: '%s' refers to bytes before its start: UCS: 0x%08x - OFF: 0x%08x\n", name.c_str(),
                         m.ucs, m.off);
    case DecodeStatus::cut_short:
      return format_text("\nERROR: '%s' ends after %u of %u bytes\n", name.c_str(), m.ucs, r.fsize);
  }
  // Reached only for a status value outside the enumerators; like ok, it gives the empty string
  // that means there is no problem.
  return {};
}

Bytes new_archive(std::uint32_t version) {
  // The same begin and count steps as in pack_archive, with no entry appended between them.
  Bytes out = begin_archive(0, version);
  set_header_counts(out, 0);
  return out;
}

LikeVersion version_like(ByteView bytes, std::string_view ref) {
  LikeVersion like;
  // After a refusal the version keeps its default, pre_version, which looks like a real answer;
  // the caller has to test the report's status.
  if (const auto view = whole_archive(like.report, bytes, ref)) like.version = view->header.version;
  return like;
}

ArchiveReport check_member(std::string_view name, std::uint64_t size, std::string_view archive,
                           std::string_view advice) {
  // Stays empty with status 0 for a name and size that may be stored. Of the refusals, the two
  // about the name also list it in `failed`; too_large returns early and does not. The advice is
  // given for an unsafe name only.
  ArchiveReport report;
  const std::string member(name);
  switch (check_entry(name, size)) {
    case EntryProblem::none:
      return report;
    case EntryProblem::name_too_long:
      refuse(report, format_text("Name too long: '%s'\n", member.c_str()));
      break;
    case EntryProblem::unsafe_name:
      // A name some system would not extract below its folder is never
      // stored: the game would not find it, and x would refuse it.
      refuse(report, format_text("Unsafe member name '%s': %s.\n", member.c_str(), member_name_problem(name)));
      say(report, std::string(advice));
      break;
    case EntryProblem::too_large:
      refuse_too_large(report, archive);
      return report;
  }
  report.failed.push_back(member);
  return report;
}

ArchiveEdit put_member(ByteView bytes, std::string_view archive, std::string_view name, Bytes data, bool compress,
                       std::string_view file) {
  ArchiveEdit edit;
  ArchiveReport& report = edit.report;
  report = check_member(name, data.size(), archive);
  if (report.status != 0) return edit;
  const auto view = whole_archive(report, bytes, archive);
  if (!view) return edit;
  // Takes over the data, so the size had to be checked before this line.
  PRE_ENTRY e = make_entry(name, std::move(data));
  // Decided by checksum and not by spelling, so a member may be replaced under a name that is
  // written differently from the one given.
  edit.replaced = holds_member(*view, e.magic);
  const std::string member(name);
  if (!edit.replaced) {
    // A name typed the way another shell or the compiler left it would add a
    // junk member beside the one meant: say how to replace that one instead.
    const PRE_RECORD* r = member_meant(*view, name);
    if (r != nullptr) {
      const std::string stored(r->name);
      const std::string given_file = file.empty() ? std::string("FILE") : std::string(file);
      refuse(report,
             format_text(
                 "No member '%s' in '%.*s', but '%s' is: as typed, the name would add a second member beside it.\n",
                 member.c_str(), static_cast<int>(archive.size()), archive.data(), stored.c_str()));
      // Names put or putx after the `compress` flag, so the suggested command stores the file the
      // way this one would have.
      say(report, format_text("To replace it: qbtool -p %s \"%.*s\" \"%s\" \"%s\"\n", compress ? "put" : "putx",
                              static_cast<int>(archive.size()), archive.data(), given_file.c_str(), stored.c_str()));
      report.failed.push_back(member);
      return edit;
    }
  }
  // Announced before compression, so that the size line, or the refusal of a stream too large,
  // follows the name it is about.
  say(report, format_text(edit.replaced ? "Replacing '%s'\n" : "Adding '%s'\n", member.c_str()));
  if (compress && !compress_member(report, archive, e)) return edit;
  write_entries(edit, *view, std::span(&e, 1), archive);
  return edit;
}

NewMember start_add(std::string_view name, Bytes data, bool compress, std::string_view archive) {
  NewMember m;
  m.report = check_member(name, data.size(), archive);
  if (m.report.status != 0) return m;
  m.entry = make_entry(name, std::move(data));
  say(m.report, format_text("Adding '%s'\n", m.entry.name.c_str()));
  // The result is not needed here: a failure has already set the status in m.report, and the entry
  // must then not be passed on to add_member.
  if (compress) compress_member(m.report, archive, m.entry);
  return m;
}

ArchiveEdit add_member(ByteView bytes, std::string_view archive, const PRE_ENTRY& entry) {
  ArchiveEdit edit;
  ArchiveReport& report = edit.report;
  // The original command announced and compressed the member before it read
  // the archive, and noted a wrong size field before it walked the records:
  // a broken archive is refused after those lines, in that order.
  const auto view = read_archive(bytes);
  if (view) note_size_mistake(report, *view);
  if (!view || !view->complete) {
    refuse(report, broken_archive_line(archive));
    return edit;
  }
  // No lookup by checksum takes place, unlike in put_member: the entry is appended even when a
  // member with the same checksum exists, which is why the count is simply the old one plus 1.
  auto out = add_entry(*view, entry);
  if (!out) {
    refuse_too_large(report, archive);
    return edit;
  }
  edit.bytes = std::move(*out);
  edit.count = view->header.count + 1;
  edit.done = "Done...\n";
  return edit;
}

ArchiveEdit remove_member(ByteView bytes, std::string_view archive, std::string_view name, std::uint32_t magic) {
  ArchiveEdit edit;
  ArchiveReport& report = edit.report;
  const auto view = whole_archive(report, bytes, archive);
  if (!view) return edit;
  Removal removal = remove_members(*view, magic);
  for (const std::string_view removed : removal.removed) {
    // Copied into a string of its own, which outlives the removal and gives the null-terminated
    // text that %s needs.
    edit.removed.emplace_back(removed);
    say(report, format_text("Removing '%s'\n", edit.removed.back().c_str()));
  }
  // Nothing had the checksum. Returning here leaves edit.bytes empty, so a caller has no unchanged
  // archive to write by mistake.
  if (removal.removed.empty()) {
    refuse(report, no_member_line(name, archive));
    report.failed.emplace_back(name);
    return edit;
  }
  note_size_mistake(report, *view);
  edit.bytes = std::move(removal.bytes);
  edit.count = load_header(edit.bytes.data()).count;
  return edit;
}

ArchiveEdit remove_matching(ByteView bytes, std::string_view archive, std::span<const std::string> names) {
  ArchiveEdit edit;
  ArchiveReport& report = edit.report;
  const auto view = whole_archive(report, bytes, archive);
  if (!view) return edit;
  const MemberSelection s = select_members(*view, names);
  // `matched` runs parallel to `names`. The loop goes through all of them before the status is
  // tested, so each name without a member gets its line. With "a.qb" present and "x*" matching
  // nothing, "x*" is reported and "a.qb" stays.
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (s.matched[k]) continue;
    refuse(report, no_member_line(names[k], archive));
    report.failed.push_back(names[k]);
  }
  if (report.status != 0) return edit;
  Removal removal = remove_records(*view, s.picked);
  for (const std::string_view removed : removal.removed) {
    edit.removed.emplace_back(removed);
    say(report, format_text("Removing '%s'\n", edit.removed.back().c_str()));
  }
  note_size_mistake(report, *view);
  edit.bytes = std::move(removal.bytes);
  edit.count = load_header(edit.bytes.data()).count;
  return edit;
}

std::string left_out_line(std::span<const std::string> names) {
  // No names give an empty string and not a bare "Left out". Two names a and b give "Left out 'a',
  // 'b'" and a line end.
  if (names.empty()) return {};
  std::string line = "Left out";
  for (std::size_t k = 0; k < names.size(); ++k) {
    line += k == 0 ? " '" : ", '";
    line += names[k];
    line += '\'';
  }
  return line + "\n";
}

std::string member_name_of(std::span<const std::string> pieces) {
  std::string name;
  for (const std::string& piece : pieces) {
    // The separator goes in only once there is text before it, so the name never starts with one:
    // "data" and "a.qb" give "data\a.qb", and no pieces give an empty name.
    if (!name.empty()) name += '\\';
    name += piece;
  }
  return name;
}

namespace {

std::string skip_line(const PackItem& item) {
  // Each kind but archive_itself gets the second wording, so callers must not pass files or
  // by-products.
  return format_text(item.kind == PackKind::archive_itself ? "Skipping '%s': the archive itself\n"
                                                           : "Skipping '%s': not a regular file\n",
                     item.name.c_str());
}

// Checks every name before anything is read; returns the archive's size if
// every file stays the size it was listed with.
std::uint64_t check_pack_items(ArchiveReport& report, const std::vector<PackItem>& items, std::string_view dir) {
  std::size_t files = 0;
  std::uint64_t estimate = pre_header_size;
  for (const PackItem& item : items) {
    if (item.kind != PackKind::file) continue;
    if (item.name.size() > pre_max_name_length || member_name_problem(item.name) != nullptr) {
      // The size is not the question yet: a file too large shows when it is read.
      report = check_member(item.name, 0, {}, pack_name_advice);
      return 0;
    }
    ++files;
    // Counts each file at its listed, uncompressed size, in 64 bits so that large folders do not
    // wrap. The sum serves only to size the output buffer; the limit itself is tested on the real
    // bytes in pack_archive.
    estimate += pre_record_head_size + item.name.size() + 1 + padded_size(item.size);
  }
  // With no file to pack the caller stops before its main loop, so the skipped paths are named
  // here; by-products already have their "Left out" line.
  if (files == 0) {
    for (const PackItem& item : items) {
      if (item.kind != PackKind::by_product) say(report, skip_line(item));
    }
    refuse(report, format_text("No files in '%.*s'\n", static_cast<int>(dir.size()), dir.data()));
  }
  return estimate;
}

}  // namespace

ArchiveEdit pack_archive(std::vector<PackItem> items, std::string_view dir, std::string_view archive,
                         const PackRead& read, std::uint32_t version) {
  ArchiveEdit edit;
  ArchiveReport& report = edit.report;
  // Fixes the order of the records and of the lines, whatever order the folder was listed in.
  // `items` must not be reordered or resized after this, because first_with below keeps pointers
  // to the names.
  std::sort(items.begin(), items.end(), [](const PackItem& a, const PackItem& b) { return a.name < b.name; });
  std::vector<std::string> left_out;
  for (const PackItem& item : items) {
    if (item.kind == PackKind::by_product) left_out.push_back(item.name);
  }
  if (!left_out.empty()) say(report, left_out_line(left_out));
  const std::uint64_t estimate = check_pack_items(report, items, dir);
  if (report.status != 0) return edit;

  // The estimate is capped at pre_size_limit, so that huge listed sizes do not ask for more memory
  // than an archive may fill.
  Bytes out = begin_archive(static_cast<std::size_t>(std::min(estimate, pre_size_limit)), version);
  // Names that differ only in case or separator share a checksum: the game
  // finds the first of them only.
  std::unordered_map<std::uint32_t, const std::string*> first_with;
  std::uint32_t count = 0;
  for (const PackItem& item : items) {
    if (item.kind == PackKind::by_product) continue;
    if (item.kind != PackKind::file) {
      say(report, skip_line(item));
      continue;
    }
    std::optional<Bytes> data = read(item, report);
    // The reader has already put its own line and status into the report.
    if (!data) return edit;
    // Checked again with the real size, because the file may have grown since it was listed. The
    // result goes into a separate report and is merged, since assigning it would wipe the lines
    // said so far.
    ArchiveReport checked = check_member(item.name, data->size(), archive, pack_name_advice);
    if (checked.status != 0) {
      report.lines.insert(report.lines.end(), checked.lines.begin(), checked.lines.end());
      report.status = checked.status;
      return edit;
    }
    PRE_ENTRY e = make_entry(item.name, std::move(*data));
    say(report, format_text("Adding '%s'\n", item.name.c_str()));
    // emplace keeps an existing entry, so `first` is the earliest item with this checksum; a third
    // such name is also compared with the first. This is only a notice: both members are stored.
    const auto [first, fresh] = first_with.emplace(e.magic, &item.name);
    if (!fresh)
      say(report, format_text("'%s' has the same checksum as '%s'\n", item.name.c_str(), first->second->c_str()));
    if (!compress_member(report, archive, e)) return edit;
    // Tested after compression and before the append, so the stored size counts and `out` never
    // passes the limit; reaching it exactly is allowed.
    if (out.size() + entry_size(e) > pre_size_limit) {
      refuse_too_large(report, archive);
      return edit;
    }
    append_entry(out, e);
    ++count;
  }
  // Comes last because skipped items are not counted, so the number is known only after the loop.
  set_header_counts(out, count);
  edit.bytes = std::move(out);
  edit.count = count;
  edit.done = "Done...\n";
  return edit;
}

std::vector<ApplyRole> apply_roles(std::span<const std::string> names) {
  // Holds the full names, so looking for a neighbour is an exact comparison, case included.
  const std::unordered_set<std::string> paths(names.begin(), names.end());
  std::vector<ApplyRole> roles;
  roles.reserve(names.size());
  for (const std::string& name : names) {
    std::vector<std::string> pieces;
    for (const std::string_view piece : member_pieces(name)) pieces.emplace_back(piece);
    const std::string& file = pieces.empty() ? name : pieces.back();
    // Cuts the last piece but keeps the separator: "data\a.qb" gives "data\", and beside("a.qbs")
    // then looks for "data\a.qbs". A name without a folder gives an empty string, and the lookup
    // still works.
    const std::string folder = name.substr(0, name.size() - file.size());
    const auto beside = [&](std::string_view other) { return paths.contains(folder + std::string(other)); };
    ApplyRole role = ApplyRole::member;
    // Asked first, so a by-product whose name ends in .qbs is left out and never compiled.
    if (is_by_product(pieces, beside)) {
      role = ApplyRole::left_out;
    } else if (pattern_matches("*.qbs", file)) {
      role = ApplyRole::text;
    } else if (pattern_matches("*.qb", file) && beside(file + "s")) {
      role = ApplyRole::left_out;  // the text beside it stands for this member
    }
    roles.push_back(role);
  }
  return roles;
}

std::string text_member_name(std::string_view text_name) {
  // Drops the last character without looking at it, so it is meant for names that have the role
  // `text`. The case of the rest is kept: "A.QBS" gives "A.QB".
  return std::string(text_name.substr(0, text_name.size() - 1));
}

ArchiveEdit apply_members(ByteView bytes, std::string_view archive, std::vector<ApplyItem> items) {
  ArchiveEdit edit;
  ArchiveReport& report = edit.report;
  // Name order decides the order of the lines and which of two clashing items is called the first.
  // The names stay in place from here on, even when the data is moved out later, so the pointers
  // in first_with remain good.
  std::sort(items.begin(), items.end(), [](const ApplyItem& a, const ApplyItem& b) { return a.name < b.name; });
  // Every name is checked before the archive is touched.
  std::unordered_map<std::uint32_t, const std::string*> first_with;
  for (const ApplyItem& item : items) {
    ArchiveReport checked = check_member(item.name, item.data.size(), archive, pack_name_advice);
    if (checked.status != 0) {
      report.lines.insert(report.lines.end(), checked.lines.begin(), checked.lines.end());
      report.failed.insert(report.failed.end(), checked.failed.begin(), checked.failed.end());
      report.status = checked.status;
      // Goes on with the next item, so that one run reports all bad names. A refused name does not
      // enter first_with and cannot cause a clash as well.
      continue;
    }
    const auto [first, fresh] = first_with.emplace(path_checksum(item.name), &item.name);
    if (!fresh) {
      // The game would find one of them only: which one is the modder's call.
      refuse(report, format_text("'%s' and '%s' are the same member: keep one of them\n", first->second->c_str(),
                                 item.name.c_str()));
      report.failed.push_back(item.name);
    }
  }
  if (report.status != 0) return edit;
  const auto view = whole_archive(report, bytes, archive);
  if (!view) return edit;
  // A file named as a shell or the compiler leaves a name (put's rule).
  for (const ApplyItem& item : items) {
    const PRE_RECORD* r = member_meant(*view, item.name);
    if (r == nullptr) continue;
    refuse(report, format_text("No member '%s' in '%.*s', but '%s' is: the file's name would add a second member "
                               "beside it.\n",
                               item.name.c_str(), static_cast<int>(archive.size()), archive.data(),
                               std::string(r->name).c_str()));
    report.failed.push_back(item.name);
  }
  // A second stop, still before any data is moved or compressed. The advice is said once, after
  // all the names it applies to.
  if (report.status != 0) {
    say(report, std::string(pack_name_advice));
    return edit;
  }

  std::vector<PRE_ENTRY> entries;
  std::size_t replaced = 0;
  std::size_t added = 0;
  std::size_t unchanged = 0;
  for (ApplyItem& item : items) {
    const PRE_RECORD* r = member_with(*view, path_checksum(item.name));
    if (r == nullptr) {
      PRE_ENTRY e = make_entry(item.name, std::move(item.data));
      say(report, format_text("Adding '%s'\n", e.name.c_str()));
      // Calls compress_entry directly and not compress_member, so apply prints one line per member
      // without the size statistics.
      if (!compress_entry(e)) {
        refuse_too_large(report, archive);
        return edit;
      }
      entries.push_back(std::move(e));
      ++added;
      continue;
    }
    const std::string stored(r->name);
    const MemberBytes old = member_bytes(*r);
    const ByteView was = old.data();
    // Both tests are needed: a member that does not decode is replaced whatever its partial bytes
    // are, and the four-iterator std::equal also compares lengths, so 10 old bytes that begin a
    // 12-byte file count as changed.
    if (old.status == DecodeStatus::ok && std::equal(was.begin(), was.end(), item.data.begin(), item.data.end())) {
      say(report, format_text("Unchanged '%s'\n", stored.c_str()));
      ++unchanged;
      continue;
    }
    // The member keeps the archive's spelling of its name and its storage.
    PRE_ENTRY e = make_entry(stored, std::move(item.data));
    // The record was found by this checksum, so the entry carries it over instead of relying on
    // one computed from the stored spelling; the two stay matched even if those differ.
    e.magic = r->magic;
    say(report, format_text("Replacing '%s'\n", stored.c_str()));
    // A csize of 0 marks a member stored uncompressed, and it stays so.
    if (r->csize != 0 && !compress_entry(e)) {
      refuse_too_large(report, archive);
      return edit;
    }
    entries.push_back(std::move(e));
    ++replaced;
  }
  say(report, format_text("%zu replaced, %zu added, %zu unchanged\n", replaced, added, unchanged));
  edit.replaced = replaced != 0;
  // `entries` holds the replaced and added members only. When all items were unchanged, or there
  // were none, the edit returns with empty bytes, an empty `done` and the count of the present
  // archive. `changed` is still true, its default, after each refusal above, so the status must be
  // tested first.
  edit.changed = !entries.empty();
  if (!edit.changed) {
    edit.count = view->header.count;
    return edit;
  }
  write_entries(edit, *view, entries, archive);
  return edit;
}

}  // namespace qb
