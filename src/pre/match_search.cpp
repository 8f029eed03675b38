#include "pre/match_search.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "common/platform.hpp"
#include "pre/codec_internal.hpp"

namespace qb {

namespace {

using namespace codec_internal;
using Match = CodecMatch;

// ---------------------------------------------------------------------------
// Byte comparison helpers.

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byte_swap64(v);
  return v;
}

inline uint32_t load16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

// Length of the common prefix of a and b, at most 18. Both need 18 readable bytes.
inline int common18(const uint8_t* a, const uint8_t* b) {
  uint64_t x = load64(a) ^ load64(b);
  if (x != 0) return std::countr_zero(x) >> 3;
  x = load64(a + 8) ^ load64(b + 8);
  if (x != 0) return 8 + (std::countr_zero(x) >> 3);
  const uint32_t y = load16(a + 16) ^ load16(b + 16);
  if (y != 0) return 16 + (std::countr_zero(y) >> 3);
  return 18;
}

// One stretch of the window scan: candidates from `c` upward while
// c <= i - len, each accepted (into `best`) when its first `len` bytes match
// and then extended up to maxlen; the scan ends once len reaches maxlen
// (tested after every candidate). Returns false when it had to stop at `stop`
// before ending, with (c, len, best) ready to go on. Every position inside the
// scanned range is compared directly.
bool window_scan(const uint8_t* in, int64_t i, int maxlen, int64_t& c, int64_t stop, int& len, int64_t& best) {
  const uint8_t* cur = in + i;
  while (c <= i - len) {
    if (c >= stop) return false;
    if (std::memcmp(in + c, cur, static_cast<std::size_t>(len)) == 0) {
      best = c;
      while (len < maxlen && in[best + len] == cur[len]) ++len;
    }
    if (len >= maxlen) return true;
    ++c;
  }
  return true;
}

// Bit 7 of each byte of the result is set where that byte of x is zero.
inline uint64_t zero_bytes(uint64_t x) {
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((x & low7) + low7) | x | low7);
}

// Lanes 0 to k-1 of a word of eight byte lanes.
inline uint64_t low_lanes(int64_t k) {
  return k >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1;
}

// The same scan when 18 or more bytes are left (maxlen 18), eight candidates
// at a time: byte j of all eight is compared with byte j at i in one step, so
// most candidates are settled without a compare of their own. Of the
// candidates matching exactly L bytes only the latest counts (each replaces
// the one before), and only until one matches more and sets a new L. So a
// batch is first tested for candidates that could match more than L (bytes 0
// to 2 and byte L); where none could, its candidates sharing the first three
// bytes are put aside, and the latest of them matching L bytes is looked for
// only when the scan ends, newest batch first.
bool window_scan18(const uint8_t* in, int64_t i, int64_t& c, int64_t stop, int& len, int64_t& best) {
  const uint8_t* cur = in + i;
  constexpr uint64_t ones = 0x0101010101010101ull;
  // Every byte read lies before i + 8: a candidate at c + k is only looked at
  // while c + k + L <= i.
  const auto lanes_equal = [&](int64_t from, int j) { return zero_bytes(load64(in + from + j) ^ (ones * cur[j])); };
  constexpr int put_aside_max = 64;
  int64_t aside_at[put_aside_max];
  uint64_t aside_hits[put_aside_max];
  int aside = 0;
  const auto settle = [&] {
    while (aside > 0) {
      --aside;
      uint64_t h = aside_hits[aside];
      for (int j = min_match; j < len && h != 0; ++j) h &= lanes_equal(aside_at[aside], j);
      if (h != 0) {
        best = aside_at[aside] + ((63 - std::countl_zero(h)) >> 3);
        aside = 0;
      }
    }
  };
  for (;;) {
    const int64_t end = std::min(stop, i - len + 1);  // candidates [c, end)
    if (c >= end) {
      settle();
      return c > i - len;  // false: stopped by `stop` with candidates left
    }
    const int64_t batch_end = std::min(c + 8, end);
    uint64_t hits = lanes_equal(c, 0) & lanes_equal(c, 1) & lanes_equal(c, 2) & low_lanes(batch_end - c);
    if (hits == 0) {
      c = batch_end;
      continue;
    }
    if (len < max_match && (hits & lanes_equal(c, len)) == 0) {
      // None can match more than L bytes.
      if (aside == put_aside_max) settle();
      aside_at[aside] = c;
      aside_hits[aside] = hits;
      ++aside;
      c = batch_end;
      continue;
    }
    int j = min_match;
    for (; j < len && hits != 0; ++j) hits &= lanes_equal(c, j);
    // `hits`: the candidates of the batch matching at least L bytes.
    if (hits != 0) aside = 0;  // all before them are replaced
    while (hits != 0) {
      if (len == max_match) {
        best = c + (std::countr_zero(hits) >> 3);
        c = best;
        return true;
      }
      const uint64_t longer = hits & lanes_equal(c, len);
      if (longer == 0) {
        best = c + ((63 - std::countl_zero(hits)) >> 3);
        break;
      }
      const int64_t at = c + (std::countr_zero(longer) >> 3);
      best = at;
      len = common18(in + at, cur);
      if (len == max_match) {
        c = at;
        return true;
      }
      // The longer match moves the last candidate down.
      const int64_t bound = i - len + 1;
      if (at + 1 >= bound) {
        c = at + 1;
        return true;
      }
      hits &= ~low_lanes(at - c + 1) & low_lanes(bound - c);
      for (; j < len && hits != 0; ++j) hits &= lanes_equal(c, j);
    }
    c = batch_end;
  }
}

// ---------------------------------------------------------------------------
// The index behind the fast search.
//
// The window scan at position i tries c = i-4095 .. i-3 oldest first; with L
// the longest match so far it takes any candidate matching at least L bytes
// (so the latest of equally long matches wins) and stops at the first that
// reaches 18 (so the earliest full-length match wins). Candidates are tried
// only while c <= i - L; since L <= 18, every c <= i - 18 (the "far" part) is
// always tried, and only the last 15 positions depend on how L grew. So:
//   1. the earliest far position matching all 18 bytes, if any, is the answer;
//   2. otherwise take the longest far match, the latest among equals, and
//   3. finish the last 15 candidates with the scan itself.
// The far positions sit on hash chains over their first 3 bytes, newest
// first: walking the chain, the first position to reach a new longest length
// is the latest with it. Once the walk has met 8 matching bytes, every older
// position that could do better shares those 8 bytes, so the walk goes on
// along a second chain over the first 8 bytes, which skips the rest. Two table
// updates per position keep the chains, which is what makes indexing every
// byte affordable.
//
// A full-length match ends the walk; the earliest one is then needed. It stays
// the earliest until it leaves the window, so it is remembered per content
// (hash of the 18 bytes, verified on use); otherwise the rest of the chain is
// walked, or, for a long chain, the scan finds it from the oldest candidate on.
// A walk that grows very long also hands the rest of the window to the scan.
// Every hit is verified byte by byte, so a hash collision costs time, never a
// different choice.
//
// Indexing costs two table updates per byte, while the scan itself can be very
// cheap (in a run of one byte it ends at its first candidate). So a search
// first runs the scan when the last search suggests it ends soon: for as long
// as the indexed path has lately cost, or an index update would. The index is
// brought up to date only when the scan did not end, and, when that is rare,
// only if it costs less than scanning the rest of the window.

// The tuning constants. Each was checked by setting it to half and to twice
// its value and counting the instructions of pre_compress (callgrind) on the
// benchmark inputs: 1 MiB of script text, a 1 MiB QB file, and the 64 KiB
// shapes of tests/unit/codec_shapes.hpp. The output bytes never depend on
// them; "+n%" below is the change in instructions at the other value.
//
// Chain heads: 2^13 of 4 bytes, 32 KiB, the size of a level-1 data cache.
// 2^12: +1 to +3% on script text, QB file and random bytes; 2^14 saves up
// to 1.4% there in instructions but doubles the table past that cache.
constexpr int chain_bits = 13;
// Remembered earliest full matches: 2^12 of 4 bytes. 2^11 and 2^13 are within
// 0.6% everywhere; the smaller table would collide more on larger inputs.
constexpr int memo_bits = 12;
// Per-position data lives in a ring indexed by position: the indexed positions
// span less than its size, so live entries never clash (not a tuning value).
constexpr std::size_t ring_slots = 4096;
constexpr std::size_t ring_mask = ring_slots - 1;
// Chain steps before the rest goes to the scan, while looking for the longest
// match: 512: +8% on sparse changes every 200 bytes; 2048: +3.5% on long runs.
constexpr int walk_limit = 1024;
// More steps while looking for the earliest full match: 128 and 512 are within
// 0.4% on every shape; it bounds the walk on chains of one repeated period.
constexpr int full_walk_limit = 256;
// The cost of the indexed path in scan candidates, per inserted position
// (2: +0.4% on the period shapes and the QB file, +1% on sparse changes
// every 12 bytes) and per chain step
// (1: -9% on sparse changes every 12 bytes but +8% every 200; 4: +19% and
// +7% on sparse changes and near matches).
constexpr int64_t insert_cost = 1;
constexpr int64_t step_cost = 2;
// Scan candidates granted per position an index update would insert: 1 and 4
// are within 0.7% on every shape.
constexpr int64_t scan_per_insert = 2;
// A search the scan does not end is rare when the last one was this far back
// (1024: +8.5% on sparse changes every 200 bytes; 256: -0.7% there); then the
// scan does the whole window if bringing the index up to date would cost
// more, at this many scan candidates per position to insert (2 and 6: within
// 0.6% on every shape).
constexpr int64_t rare_gap = 512;
constexpr int64_t catch_up_cost = 3;

// common18 without branches: along a chain its outcome is a coin toss.
inline int common18_flat(const uint8_t* a, const uint8_t* b) {
  const uint64_t x0 = load64(a) ^ load64(b);
  const uint64_t x1 = load64(a + 8) ^ load64(b + 8);
  const uint64_t x2 = (load16(a + 16) ^ load16(b + 16)) | 0x10000u;
  const int m0 = std::countr_zero(x0) >> 3;
  const int m1 = std::countr_zero(x1) >> 3;
  const int m2 = std::countr_zero(x2) >> 3;
  const int tail = m1 < 8 ? 8 + m1 : 16 + m2;
  return m0 < 8 ? m0 : tail;
}

// Both chain hashes take the first 8 bytes at a position.
inline uint32_t hash3(uint64_t w) {
  return ((static_cast<uint32_t>(w) & 0xFFFFFFu) * 2654435761u) >> (32 - chain_bits);
}

inline uint32_t hash8(uint64_t w) {
  return static_cast<uint32_t>((w * 0x9E3779B97F4A7C15ull) >> (64 - chain_bits));
}

inline uint32_t hash18(const uint8_t* p) {
  constexpr uint64_t m1 = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t m2 = 0xC2B2AE3D27D4EB4Full;
  constexpr uint64_t m3 = 0x165667B19E3779F9ull;
  const uint64_t v = ((load64(p) * m2) ^ load64(p + 8) ^ (load16(p + 16) * m3)) * m1;
  return static_cast<uint32_t>(v >> (64 - memo_bits));
}

// The second chain's prefix length. It must not exceed the 8 bytes that hash8
// reads (6 would skip positions that match 7 bytes); 12, switching later,
// costs +7% on script text, +4% on the QB file and +35% on sparse changes
// every 12 bytes.
constexpr int long_prefix = 8;

// Heads and remembered positions hold positions plus one (0: none). A chain
// link holds the distance back to the previous entry of the chain; a missing
// or far one leaves the window at once.
struct Chain {
  std::vector<uint32_t> heads = std::vector<uint32_t>(std::size_t{1} << chain_bits);  // newest per hash
  std::vector<uint16_t> older = std::vector<uint16_t>(ring_slots);                    // per position

  void insert(uint32_t hash, int64_t p) {
    uint32_t& head = heads[hash];
    older[static_cast<std::size_t>(p) & ring_mask] = static_cast<uint16_t>(std::min<int64_t>(p + 1 - head, 65535));
    head = static_cast<uint32_t>(p + 1);
  }
  int64_t newest(uint32_t hash) const { return int64_t{heads[hash]} - 1; }
  int64_t next(int64_t p) const { return p - older[static_cast<std::size_t>(p) & ring_mask]; }
};

}  // namespace

struct MatchIndex {
  Chain short_chain;                                                                         // first 3 bytes
  Chain long_chain;                                                                          // first 8 bytes
  std::vector<uint32_t> earliest_full = std::vector<uint32_t>(std::size_t{1} << memo_bits);  // per 18-byte hash
  int64_t inserted = 0;  // every position of the window below this is indexed
};

MatchFinder::MatchFinder(const uint8_t* input) : in(input) {}
MatchFinder::~MatchFinder() = default;

namespace {

// Makes the index hold every far position of a search at i, [i - 4095, i - 18];
// returns how many it had to insert.
int64_t index_update(MatchFinder& f, int64_t i) {
  if (!f.index) f.index = std::make_unique<MatchIndex>();
  MatchIndex& ix = *f.index;
  const int64_t lo = std::max<int64_t>(0, i - window);
  const int64_t end = i - max_match + 1;
  const int64_t from = std::max(ix.inserted, lo);  // below lo a gap does no harm
  for (int64_t p = from; p < end; ++p) {
    const uint64_t w = load64(f.in + p);
    ix.short_chain.insert(hash3(w), p);
    ix.long_chain.insert(hash8(w), p);
  }
  ix.inserted = std::max(ix.inserted, end);
  f.scanned = 0;
  return std::max<int64_t>(0, end - from);
}

// The window scan's state in a search at position i, whose window starts at
// lo: candidates from `c` on are still to be tried, and the longest match so
// far has `len` bytes at `best` (-1: none yet). The positions i and lo are
// passed beside it, by value, so that they stay in registers while the
// state's address goes to the scan.
struct Search {
  int64_t c;
  int len = min_match;
  int64_t best = -1;
};

// Step 1, scan first: runs the scan over a budget of candidates from lo on.
// Returns true when the scan ended within it (its choice is then final).
// Invariant: every candidate below s.c has been tried exactly as the plain
// scan tries it, so (c, len, best) is the plain scan's state at c.
bool scan_first(MatchFinder& f, int64_t i, int64_t lo, Search& s, int64_t to_insert) {
  // Worth it when the last search suggests the scan ends soon: for as long as
  // the indexed path has lately cost, or an index update would.
  const int64_t allowance = std::max(scan_per_insert * to_insert - f.scanned, f.index_cost);
  const int64_t budget = f.expected <= allowance ? allowance : 0;
  const bool ended = window_scan18(f.in, i, s.c, lo + budget, s.len, s.best);
  f.scanned += s.c - lo;
  f.expected = s.c - lo;
  return ended;
}

// Step 2, index upkeep: whether the rest of the far part goes to the index
// rather than the scan. Only far candidates (c <= i - 18) are indexed; with
// those behind the scan, the index has nothing to add. When searches the scan
// does not end are rare (a run of one byte with an odd byte now and then),
// bringing the index up to date for one of them costs more than scanning the
// rest of the window, and it would soon be behind again.
bool index_pays(MatchFinder& f, int64_t i, const Search& s, int64_t to_insert) {
  if (s.c > i - max_match) return false;
  const bool rare = i - f.last_hard > rare_gap;
  f.last_hard = i;
  return !rare || catch_up_cost * to_insert <= i - s.c;
}

// Where a chain walk stopped.
struct ChainWalk {
  int found = 0;    // the longest match met, in bytes
  int64_t at = -1;  // the latest position with `found` bytes
  int64_t p = -1;   // the next position the walk would try (< c: the chain is done)
  int steps = 0;
};

// Takes position p if it matches more than `found` bytes.
inline void try_position(const uint8_t* in, const uint8_t* cur, int64_t p, int& found, int64_t& at) {
  const int m = common18_flat(in + p, cur);
  const bool longer = m > found;
  found = longer ? m : found;
  at = longer ? p : at;
}

// Step 3, chain walk: the longest far match, the latest among equals, along
// the 3-byte chain and, once 8 bytes match, the 8-byte chain. Invariant: the
// chains list positions newest first, so every far position newer than w.p
// (and at or above c) that matches more than w.found bytes would have been
// met; those the 8-byte chain skips share fewer than 8 bytes with i and so
// cannot beat `found`. The walk stops at walk_limit steps with w.p >= c: the
// older rest [c, w.p] is then the scan's.
ChainWalk walk_chains(const MatchFinder& f, int64_t i, const Search& s) {
  const MatchIndex& ix = *f.index;
  const uint8_t* cur = f.in + i;
  // Plain locals in the loops: the compiler keeps them in registers.
  const int64_t c = s.c;
  int found = 0;
  int64_t at = -1;
  int steps = 0;
  int64_t p = ix.short_chain.newest(hash3(load64(cur)));
  for (; p >= c && found < long_prefix && steps < walk_limit; ++steps, p = ix.short_chain.next(p))
    try_position(f.in, cur, p, found, at);
  if (found >= long_prefix && found < max_match) {
    for (p = ix.long_chain.next(at); p >= c && found < max_match && steps < walk_limit;
         ++steps, p = ix.long_chain.next(p))
      try_position(f.in, cur, p, found, at);
  }
  return ChainWalk{found, at, p, steps};
}

// Step 4, the earliest full match, once the walk has met one (at w.at). It
// stays the earliest until it leaves the window, so it is remembered per
// content (hash of the 18 bytes, verified on use). Otherwise the rest of the
// 8-byte chain is walked, oldest full match last; a chain longer than
// full_walk_limit more steps goes to the scan fallback, which finds the first
// full match from c on. Adds the scan's candidates to `cost`.
int64_t earliest_full(MatchFinder& f, int64_t i, int64_t lo, Search& s, ChainWalk& w, int64_t& cost) {
  const Chain& chain = f.index->long_chain;
  const uint8_t* cur = f.in + i;
  uint32_t& memo = f.index->earliest_full[hash18(cur)];
  int64_t e = int64_t{memo} - 1;
  if (e >= lo && common18_flat(f.in + e, cur) == max_match) return e;
  e = w.at;
  const int64_t c = s.c;
  int64_t p = chain.next(w.at);
  int steps = w.steps;
  for (; p >= c && steps < walk_limit + full_walk_limit; ++steps, p = chain.next(p))
    e = common18_flat(f.in + p, cur) == max_match ? p : e;
  w.p = p;
  w.steps = steps;
  if (p >= c) {
    const int64_t from = s.c;
    int full = max_match;
    window_scan18(f.in, i, s.c, std::numeric_limits<int64_t>::max(), full, e);
    cost += s.c - from;
  }
  memo = static_cast<uint32_t>(e + 1);
  return e;
}

// The indexed path over the far part, after the scan did not end. Returns
// true with the final choice in `m` when a full-length match was found;
// otherwise leaves the scan's state with the best far match, and c at the
// first near candidate, for the scan to finish.
bool indexed_search(MatchFinder& f, int64_t i, int64_t lo, Search& s, Match& m) {
  int64_t cost = insert_cost * index_update(f, i);
  ChainWalk w = walk_chains(f, i, s);
  if (w.found == max_match) {
    const int64_t e = earliest_full(f, i, lo, s, w, cost);
    f.index_cost = (7 * f.index_cost + cost + step_cost * w.steps) / 8;
    f.expected = e - lo + 1;
    m = Match{e, max_match};
    return true;
  }
  f.index_cost = (7 * f.index_cost + cost + step_cost * w.steps) / 8;
  if (w.p >= s.c) {
    // Scan fallback: a long chain's older rest [c, p] goes to the scan, which
    // tries it before the positions the walk has covered.
    window_scan18(f.in, i, s.c, w.p + 1, s.len, s.best);
    if (s.len == max_match) {
      f.expected = s.best - lo + 1;
      m = Match{s.best, max_match};
      return true;
    }
  }
  if (w.found >= s.len) {
    s.len = w.found;
    s.best = w.at;
  }
  const int64_t far_end = i - max_match;
  f.expected = far_end - lo + 1;
  s.c = far_end + 1;
  return false;
}
}  // namespace

CodecMatch find_match(MatchFinder& f, int64_t i) {
  const int64_t lo = std::max<int64_t>(0, i - window);
  // The oldest candidate comes first; when it matches all 18 bytes (in a run
  // of one byte, nearly always) that is the choice, at the cost of one compare.
  if (common18(f.in + lo, f.in + i) == max_match) {
    f.expected = 0;
    return Match{lo, max_match};
  }
  Search s{lo};
  const int64_t indexed = f.index ? std::max(f.index->inserted, lo) : lo;
  const int64_t to_insert = std::max<int64_t>(0, i - max_match + 1 - indexed);
  if (scan_first(f, i, lo, s, to_insert)) return s.best < 0 ? Match{} : Match{s.best, s.len};
  Match m;
  if (index_pays(f, i, s, to_insert) && indexed_search(f, i, lo, s, m)) return m;
  // The rest of the window, near candidates at least, goes to the scan.
  window_scan18(f.in, i, s.c, std::numeric_limits<int64_t>::max(), s.len, s.best);
  if (s.best < 0) return Match{};
  return Match{s.best, s.len};
}

CodecMatch find_tail_match(const uint8_t* in, int64_t i, int maxlen) {
  if (maxlen < min_match) return Match{};
  int len = min_match;
  int64_t best = -1;
  int64_t c = std::max<int64_t>(0, i - window);
  window_scan(in, i, maxlen, c, std::numeric_limits<int64_t>::max(), len, best);
  if (best < 0) return Match{};
  return Match{best, len};
}

}  // namespace qb
