// The compressor's match search: at each position, the match the plain window
// scan picks (of the candidates oldest first, the first to match 18 bytes,
// else the latest of the longest), found through an index instead of a scan
// of the whole window. The format's encoder and decoder (codec.cpp) only write
// what it picks; tests/unit/codec_plain.hpp keeps the plain scan as the oracle.
#pragma once

#include <cstdint>
#include <memory>

namespace qb {

struct CodecMatch {
  std::int64_t pos = -1;
  int len = 0;  // 0: no match, code a literal
};

struct MatchIndex;

// The search's state across one input: the index, built as the search goes,
// and what the last searches cost (which decides between scan and index).
struct MatchFinder {
  explicit MatchFinder(const std::uint8_t* input);
  ~MatchFinder();
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  const std::uint8_t* in;
  std::unique_ptr<MatchIndex> index;
  std::int64_t scanned = 0;     // candidates scanned since the index was last brought up to date
  std::int64_t expected = 0;    // candidates the scan needed (or would have needed) at the last search
  std::int64_t index_cost = 0;  // running average of the indexed path's cost, in scan candidates
  std::int64_t last_hard = 0;   // the last search the scan did not end within its budget
};

// The window scan's choice at i, with at least 18 bytes of input left.
CodecMatch find_match(MatchFinder& f, std::int64_t i);

// Fewer than 18 bytes left: the plain scan with the shorter longest match.
CodecMatch find_tail_match(const std::uint8_t* in, std::int64_t i, int maxlen);

}  // namespace qb
