// Any bytes as a PRE archive: the record walk stays inside the body, `add`
// appends a member that reads back intact after every record that walks, and
// `rm` takes it out again with every other record as it was.
#include "pre/archive.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/edits.hpp"
#include "pre/operations.hpp"

namespace {

constexpr std::string_view member_name = "member.qb";
constexpr std::string_view member_text = "member data member data member data";

qb::Bytes member_data() {
  return qb::Bytes(member_text.begin(), member_text.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::ByteView bytes(data, size);
  const auto view = qb::read_archive(bytes);
  if (size < qb::pre_header_size) {
    FUZZ_CHECK(!view);
    return 0;
  }
  FUZZ_CHECK(view);
  // Every record read is a view inside the body, each after the one before.
  const qb::ByteView body = view->body;
  std::size_t pos = 0;
  for (const qb::PRE_RECORD& r : view->records) {
    const auto* begin = reinterpret_cast<const char*>(body.data());
    FUZZ_CHECK(r.start == pos);
    FUZZ_CHECK(r.name.data() >= begin + pos + qb::pre_record_head_size);
    FUZZ_CHECK(r.name.data() + r.name.size() < begin + body.size());
    FUZZ_CHECK(r.data.data() >= body.data() && r.data.data() + r.data.size() <= body.data() + body.size());
    FUZZ_CHECK(r.next > pos && r.next <= body.size());
    pos = r.next;
  }
  FUZZ_CHECK(view->complete == (view->records.size() == view->header.count));

  // Adding a member keeps the records and drops what follows them.
  qb::NewMember m = qb::start_add(member_name, member_data(), true, "in.prd");
  FUZZ_CHECK(m.report.status == 0);
  const qb::ArchiveEdit added = qb::add_member(bytes, "in.prd", m.entry);
  if (!view->complete) {
    FUZZ_CHECK(added.report.status == 1 && added.report.lines.back() == qb::broken_archive_line("in.prd"));
    return 0;
  }
  FUZZ_CHECK(added.report.status == 0);
  const qb::Bytes& out = added.bytes;
  const auto grown = qb::read_archive(out);
  FUZZ_CHECK(grown && grown->complete && !grown->size_mistake);
  FUZZ_CHECK(grown->header.version == view->header.version && grown->header.count == view->header.count + 1);
  FUZZ_CHECK(std::equal(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(pos), grown->body.begin()));
  const qb::PRE_RECORD& rec = grown->records.back();
  FUZZ_CHECK(rec.start == pos && rec.name == member_name);
  const qb::DecodeResult decoded = qb::pre_decompress(rec.data, rec.fsize);
  FUZZ_CHECK(decoded.status == qb::DecodeStatus::ok);
  FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(decoded.data.data()), decoded.data.size()) == member_text);

  // Removing the member by name drops every record with its checksum and
  // leaves the others byte for byte, in their order.
  const std::uint32_t magic = qb::path_checksum(member_name);
  const qb::ArchiveEdit removed = qb::remove_member(out, "in.prd", member_name, magic);
  FUZZ_CHECK(removed.report.status == 0);
  qb::Bytes expected;
  qb::append_header(expected, qb::PRE_HEADER{0, view->header.version, 0});
  std::uint32_t kept = 0;
  for (const qb::PRE_RECORD& r : view->records) {
    if (r.magic == magic) continue;
    qb::append_record(expected, body, r);
    ++kept;
  }
  qb::set_header_counts(expected, kept);
  FUZZ_CHECK(removed.bytes == expected);
  return 0;
}
