// The archive commands that read and never write: test, diff, and list in its
// long form and with patterns. Each takes bytes and returns the lines -p
// prints, in order, and the status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "pre/edits.hpp"

namespace qb {

// -p test: every record walks, every member decodes to its size, each stored
// checksum is its name's, no checksum twice; one line per problem, then a
// summary, status 1 when any. Another version and a size field that is not
// the file's size are notes: the game's own archives have them.
ArchiveReport test_archive(ByteView bytes, std::string_view archive);

// -p diff: the members only in one archive, only in the other, and those
// whose decoded bytes differ, matched by checksum (order aside). Status 0 the
// same, 1 different, 2 when either archive (or a member) cannot be read.
ArchiveReport diff_archives(ByteView first, std::string_view first_name, ByteView second, std::string_view second_name);

// -p list [--long] ARCHIVE [PATTERN...]: a line per member (with `long_form`
// a header, then sizes, rate, both checksum forms and the name), only those
// that `names` match when any are given (see is_pattern). A name or pattern
// that matches nothing is named, status 1; a broken archive after the members
// that walk, status 1.
ArchiveReport list_members(ByteView bytes, std::string_view archive, std::span<const std::string> names,
                           bool long_form);

// The rate of a compressed member as the page shows it: one decimal, ties
// away from zero, and a '%'.
std::string page_rate(float rate);

}  // namespace qb
