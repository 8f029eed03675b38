/*
 * Builds the text lines and status for listing, testing and comparing archives that are already in
 * memory. The three commands share one path: read_archive parses the bytes, a loop goes through
 * the records in archive order, and lines and status collect in an ArchiveReport that is returned.
 * A result that is empty means even the header could not be read, while one that is not complete
 * still holds the records that did parse. Listing and testing report on those records; comparing
 * needs both archives complete.
 */
#include "pre/inspect.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/console.hpp"
#include "common/number.hpp"
#include "common/platform.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/operations.hpp"
#include "pre/patterns.hpp"

namespace qb {

namespace {

std::string quoted(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

// A csize of 0 marks a member kept uncompressed, so the packed column repeats fsize and the rate
// reads "stored". The checksum is shown byte-swapped first, then as a number: 0x12345678 gives
// 0x78563412 0x12345678.
std::string long_line(const PRE_RECORD& r) {
  const std::string rate = r.csize != 0 ? page_rate(compression_rate(r.fsize, r.csize)) : "stored";
  return format_text("%10u %10u %7s 0x%08x 0x%08x %s\n", r.fsize, r.csize != 0 ? r.csize : r.fsize, rate.c_str(),
                     byte_swap32(r.magic), r.magic, std::string(r.name).c_str());
}

// Decoded bytes of a member, or a line that says why not.
bool decoded(const PRE_RECORD& r, MemberBytes& m, ArchiveReport& report) {
  // The result is assigned before the check, so `m` is overwritten on failure too; use its data
  // only after a true return.
  m = member_bytes(r);
  if (m.status == DecodeStatus::ok) return true;
  report.lines.push_back(format_text("'%s' does not decode to its %u bytes\n", std::string(r.name).c_str(), r.fsize));
  return false;
}

}  // namespace

// Rounding is done on the magnitude and the sign is put back in the text, which sends ties away
// from zero on both sides: 12.25 becomes 122.5 tenths, then 123, giving 12.3%, and -12.25 gives
// -12.3%.
std::string page_rate(float rate) {
  const double value = rate;
  if (std::isnan(value)) return "NaN%";
  // A float times ten is exact in a double, so the tie is seen as the page sees it.
  const double tenths = std::floor(std::fabs(value) * 10.0 + 0.5);
  const auto whole = static_cast<unsigned long long>(tenths / 10.0);
  const auto tenth = static_cast<unsigned>(tenths - static_cast<double>(whole) * 10.0);
  return format_text("%s%llu.%u%%", value < 0 ? "-" : "", whole, tenth);
}

ArchiveReport list_members(ByteView bytes, std::string_view archive, std::span<const std::string> names,
                           bool long_form) {
  ArchiveReport report;
  const auto view = read_archive(bytes);
  if (!view) {
    report.lines.push_back(broken_archive_line(archive));
    report.status = 1;
    return report;
  }
  // `picked` runs parallel to the records and `matched` parallel to `names`, so both are indexed
  // by position.
  const MemberSelection s = select_members(*view, names);
  if (long_form) report.lines.emplace_back("      Size     Packed    Rate  In file   Checksum Name\n");
  for (std::size_t r = 0; r < view->records.size(); ++r) {
    if (!s.picked[r]) continue;
    const PRE_RECORD& rec = view->records[r];
    // The checksum's bytes in file order.
    report.lines.push_back(
        long_form ? long_line(rec) : format_text("%s 0x%08x\n", std::string(rec.name).c_str(), byte_swap32(rec.magic)));
  }
  // Returns before the unmatched names are reported: a name not found so far could belong to a
  // record that did not parse.
  if (!view->complete) {
    report.lines.push_back(broken_archive_line(archive));
    report.status = 1;
    return report;
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (s.matched[k]) continue;
    report.lines.push_back(no_member_line(names[k], archive));
    report.failed.push_back(names[k]);
    report.status = 1;
  }
  return report;
}

ArchiveReport test_archive(ByteView bytes, std::string_view archive) {
  ArchiveReport report;
  const auto view = read_archive(bytes);
  if (!view) {
    report.lines.push_back(format_text("%s is shorter than an archive's header\n", quoted(archive).c_str()));
    report.status = 1;
    return report;
  }
  const PRE_HEADER& h = view->header;
  // This and the size check below add a line but leave `problems` alone, so they do not affect the
  // status.
  if (h.version != pre_version) {
    report.lines.push_back(format_text("Note: version 0x%08x, not 0x%08x\n", h.version, pre_version));
  }
  if (view->size_mistake) {
    report.lines.push_back(format_text("Note: the size field says %u bytes, the file has %zu\n", h.archive_size,
                                       static_cast<std::size_t>(bytes.size())));
  }
  std::size_t problems = 0;
  std::unordered_map<std::uint32_t, std::string_view> first_with;
  for (const PRE_RECORD& r : view->records) {
    const std::string name(r.name);
    const std::uint32_t expected = path_checksum(r.name);
    if (r.magic != expected) {
      report.lines.push_back(
          format_text("'%s' has the checksum 0x%08x, its name's is 0x%08x\n", name.c_str(), r.magic, expected));
      ++problems;
    }
    // emplace keeps the existing entry, so later duplicates are all reported against the first
    // holder: three members sharing a checksum make two problems.
    const auto [first, fresh] = first_with.emplace(r.magic, r.name);
    if (!fresh) {
      report.lines.push_back(
          format_text("'%s' has the same checksum as '%s'\n", name.c_str(), std::string(first->second).c_str()));
      ++problems;
    }
    MemberBytes m;
    if (!decoded(r, m, report)) ++problems;
  }
  // Parsing stopped at the record after the last good one, hence the plus one: with 3 of 5 read,
  // the line names record 4 of 5.
  if (!view->complete) {
    report.lines.push_back(
        format_text("Record %zu of %u does not fit in the file\n", view->records.size() + 1, h.count));
    ++problems;
  }
  report.lines.push_back(format_text("%s: %zu members, %zu problem%s\n", quoted(archive).c_str(), view->records.size(),
                                     problems, problems == 1 ? "" : "s"));
  report.status = problems == 0 ? 0 : 1;
  return report;
}

ArchiveReport diff_archives(ByteView first, std::string_view first_name, ByteView second,
                            std::string_view second_name) {
  ArchiveReport report;
  const auto a = read_archive(first);
  const auto b = read_archive(second);
  // Both archives are checked before returning, so two broken ones give two lines.
  for (const auto& [view, name] : {std::pair{&a, first_name}, std::pair{&b, second_name}}) {
    if (*view && (*view)->complete) continue;
    report.lines.push_back(broken_archive_line(name));
    report.status = 2;
  }
  if (report.status != 0) return report;
  // The game finds the first member with a checksum: that one is compared.
  const auto firsts = [](const ArchiveView& v) {
    // The map points into v.records, so the views must stay alive and unchanged while the maps are
    // used.
    std::unordered_map<std::uint32_t, const PRE_RECORD*> map;
    for (const PRE_RECORD& r : v.records) map.emplace(r.magic, &r);
    return map;
  };
  const auto in_a = firsts(*a);
  const auto in_b = firsts(*b);
  std::size_t only_a = 0;
  std::size_t only_b = 0;
  std::size_t differ = 0;
  for (const PRE_RECORD& r : a->records) {
    // Compares addresses, so `r` must be a reference into the vector; later members with a
    // repeated checksum are skipped and not counted.
    if (in_a.at(r.magic) != &r) continue;
    const auto other = in_b.find(r.magic);
    if (other == in_b.end()) {
      report.lines.push_back(
          format_text("Only in %s: '%s'\n", quoted(first_name).c_str(), std::string(r.name).c_str()));
      ++only_a;
      continue;
    }
    const PRE_RECORD& o = *other->second;
    // The same stored bytes decode the same: most members of a rebuilt archive.
    if (r.fsize == o.fsize && r.csize == o.csize &&
        std::equal(r.data.begin(), r.data.end(), o.data.begin(), o.data.end()))
      continue;
    MemberBytes mr;
    MemberBytes mo;
    // Both sides are decoded before either result is tested, so each failure gets its own line.
    const bool ok_r = decoded(r, mr, report);
    const bool ok_o = decoded(o, mo, report);
    if (!ok_r || !ok_o) {
      // The loop goes on, so later differences are still listed, but the status stays 2.
      report.status = 2;
      continue;
    }
    const ByteView dr = mr.data();
    const ByteView dob = mo.data();
    if (std::equal(dr.begin(), dr.end(), dob.begin(), dob.end())) continue;
    report.lines.push_back(r.name == o.name ? format_text("Differs: '%s'\n", std::string(r.name).c_str())
                                            : format_text("Differs: '%s' ('%s')\n", std::string(r.name).c_str(),
                                                          std::string(o.name).c_str()));
    ++differ;
  }
  for (const PRE_RECORD& r : b->records) {
    // Shared checksums were handled in the first pass; only those absent from the first archive
    // remain.
    if (in_b.at(r.magic) != &r || in_a.contains(r.magic)) continue;
    report.lines.push_back(format_text("Only in %s: '%s'\n", quoted(second_name).c_str(), std::string(r.name).c_str()));
    ++only_b;
  }
  // After a decoding failure the counts are incomplete, so no summary is added.
  if (report.status != 0) return report;
  if (only_a + only_b + differ == 0) {
    report.lines.emplace_back("The archives hold the same members\n");
    return report;
  }
  report.lines.push_back(format_text("%zu only in %s, %zu only in %s, %zu differ\n", only_a, quoted(first_name).c_str(),
                                     only_b, quoted(second_name).c_str(), differ));
  report.status = 1;
  return report;
}

}  // namespace qb
