// Inputs of varied shape for the compressor: the ones that make a match
// search slow or wrong (long runs, repeats at the window's edge, many
// near-full matches, no matches at all) and ordinary script text. Shared by
// the unit tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string_view>

#include "common/bytes.hpp"

namespace qbtest {

using qb::Bytes;

using MakeBytes = Bytes (*)(std::mt19937&, std::size_t);

inline Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

inline Bytes two_letters(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>('a' + (rng() & 1));
  return b;
}

inline Bytes script_text(std::mt19937& rng, std::size_t n) {
  static const char* const words[] = {"if",       "endif", "script", "endscript", "GetTags",    "SetProps",
                                      "$name$",   "=",     "(",      ")",         "0x3f142ab9", "1.0",
                                      "\"text\"", "not",   "and",    "begin",     "repeat",     ":i"};
  Bytes b;
  int indent = 0;
  while (b.size() < n) {
    b.insert(b.end(), static_cast<std::size_t>(indent), ' ');
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k) {
      const std::string_view w = words[rng() % std::size(words)];
      b.insert(b.end(), w.begin(), w.end());
      if (rng() % 4 == 0) b.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
      b.push_back(' ');
    }
    b.push_back('\n');
    indent = static_cast<int>((indent + 4 * (static_cast<int>(rng() % 3) - 1) + 32) % 32);
  }
  b.resize(n);
  return b;
}

inline Bytes long_runs(std::mt19937& rng, std::size_t n) {
  Bytes b;
  while (b.size() < n) b.insert(b.end(), 1 + rng() % 5000, static_cast<std::uint8_t>('a' + rng() % 3));
  b.resize(n);
  return b;
}

inline Bytes one_byte(std::mt19937&, std::size_t n) {
  return Bytes(n, 0x20);
}

template <std::size_t Period>
inline Bytes periodic(std::mt19937& rng, std::size_t n) {
  const Bytes block = random_bytes(rng, Period);
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = block[k % Period];
  // A few changed bytes break some of the long matches.
  for (int k = 0; k < 8 && n > 0; ++k) b[rng() % n] ^= 0x55;
  return b;
}

// Copies of an 18-byte block, each with one byte changed: many long matches, few full ones.
inline Bytes near_matches(std::mt19937& rng, std::size_t n) {
  const Bytes block = random_bytes(rng, 18);
  Bytes b;
  while (b.size() < n) {
    Bytes copy = block;
    copy[1 + rng() % 17] = static_cast<std::uint8_t>(rng());
    b.insert(b.end(), copy.begin(), copy.end());
  }
  b.resize(n);
  return b;
}

// One byte repeated, with another byte every 1 to Gap positions: almost every
// position shares its first bytes with most of the window, and long matches
// depend on where the odd bytes fall.
template <std::size_t Gap>
inline Bytes sparse_changes(std::mt19937& rng, std::size_t n) {
  Bytes b(n, 'a');
  for (std::size_t k = 0; k < n; k += 1 + rng() % Gap) b[k] = 'b';
  return b;
}

// Random pieces copied from earlier at random distances, runs and noise mixed:
// the search switches between its cheap and its indexed paths all the time.
inline Bytes mixed(std::mt19937& rng, std::size_t n) {
  Bytes b = random_bytes(rng, 16);
  while (b.size() < n) {
    switch (rng() % 4) {
      case 0: {
        const Bytes noise = random_bytes(rng, 1 + rng() % 40);
        b.insert(b.end(), noise.begin(), noise.end());
        break;
      }
      case 1:
        b.insert(b.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 4));
        break;
      default: {
        const std::size_t dist = 1 + rng() % std::min<std::size_t>(b.size(), 4200);
        const std::size_t len = 1 + rng() % 60;
        for (std::size_t k = 0; k < len; ++k) b.push_back(b[b.size() - dist]);
        break;
      }
    }
  }
  b.resize(n);
  return b;
}

}  // namespace qbtest
