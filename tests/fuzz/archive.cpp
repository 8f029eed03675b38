// Any bytes as a PRE archive: the record walk stays inside the body, `list`
// agrees with it, `add` appends a member that reads back intact, and `rm`
// takes it out again with every other record as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_support.hpp"
#include "pre/archive.hpp"
#include "pre/checksum.hpp"
#include "pre/codec.hpp"
#include "pre/commands.hpp"

namespace {

constexpr std::string_view member_name = "member.qb";
constexpr std::string_view member_text = "member data member data member data";

int run(std::initializer_list<const char*> args) {
  qb::Console con;
  return qb::pre_command(static_cast<int>(args.size()) - 1, args.begin(), con);
}

// Walks `count` records by hand, checking each one's views.
std::optional<std::size_t> walk(qb::ByteView body, std::uint32_t count) {
  std::size_t pos = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto rec = qb::read_record(body, pos);
    if (!rec) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(body.data());
    FUZZ_CHECK(rec->name.data() >= begin + pos + qb::pre_record_head_size);
    FUZZ_CHECK(rec->name.data() + rec->name.size() < begin + body.size());
    FUZZ_CHECK(rec->data.data() >= body.data() && rec->data.data() + rec->data.size() <= body.data() + body.size());
    FUZZ_CHECK(rec->next > pos && rec->next <= body.size());
    pos = rec->next;
  }
  return pos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::scratch_dir();
  qbfuzz::write_file(std::string(member_name), reinterpret_cast<const std::uint8_t*>(member_text.data()),
                     member_text.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbfuzz::write_file("in.prd", data, size);
  const int listed = run({"list", "in.prd"});
  if (size < qb::pre_header_size) {
    FUZZ_CHECK(listed == 1);
    return 0;
  }
  const qb::PRE_HEADER header = qb::load_header(data);
  const qb::ByteView body(data + qb::pre_header_size, size - qb::pre_header_size);
  const auto end = walk(body, header.count);
  FUZZ_CHECK(qb::records_end(body, header.count) == end);
  FUZZ_CHECK(listed == (end ? 0 : 1));

  // Adding a member keeps the records and drops what follows them.
  const int added = run({"add", "in.prd", member_name.data(), "0"});
  if (!end) {
    FUZZ_CHECK(added == 1);
    return 0;
  }
  FUZZ_CHECK(added == 0);
  const qb::Bytes out = qbfuzz::read_file("in.prd");
  FUZZ_CHECK(out.size() >= qb::pre_header_size);
  const qb::PRE_HEADER h = qb::load_header(out.data());
  FUZZ_CHECK(h.archive_size == out.size() && h.version == header.version && h.count == header.count + 1);
  const qb::ByteView new_body(out.data() + qb::pre_header_size, out.size() - qb::pre_header_size);
  FUZZ_CHECK(new_body.size() >= *end && std::equal(body.begin(), body.begin() + *end, new_body.begin()));
  const auto rec = qb::read_record(new_body, *end);
  FUZZ_CHECK(rec && rec->next == new_body.size() && rec->name == member_name);
  const qb::DecodeResult decoded = qb::pre_decompress(rec->data, rec->fsize);
  FUZZ_CHECK(decoded.status == qb::DecodeStatus::ok);
  FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(decoded.data.data()), decoded.data.size()) == member_text);

  // Removing the member by name drops every record with its checksum and
  // leaves the others byte for byte, in their order.
  FUZZ_CHECK(run({"rm", "in.prd", member_name.data()}) == 0);
  const auto records = qb::read_records(body, header.count);
  FUZZ_CHECK(records);
  qb::Bytes expected;
  qb::append_header(expected, qb::PRE_HEADER{0, header.version, 0});
  std::uint32_t kept = 0;
  for (const auto& r : *records) {
    if (r.magic == qb::path_checksum(member_name)) continue;
    qb::append_record(expected, body, r);
    ++kept;
  }
  qb::set_header_counts(expected, kept);
  FUZZ_CHECK(qbfuzz::read_file("in.prd") == expected);
  return 0;
}
