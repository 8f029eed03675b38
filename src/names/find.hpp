// Finding names for checksums: every word of a list, and joins of several
// words with "_" or nothing between them, each between a prefix and a suffix,
// tried against the game's checksum of a name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

struct NameSearch {
  std::vector<std::string> words;     // as spelled; alike after folding count once
  std::vector<std::string> prefixes;  // none: the empty prefix alone
  std::vector<std::string> suffixes;  // none: the empty suffix alone
  unsigned join = 2;                  // words in a join, at most
  std::vector<std::uint32_t> targets;
  unsigned threads = 0;  // 0: one per core
};

struct FoundNames {
  std::uint32_t target = 0;
  // Every name that hits it, the likeliest first: fewer words, then "_"
  // joins before bare ones, then in the word list's order.
  std::vector<std::string> names;
};

struct NameSearchResult {
  std::uint64_t candidates = 0;   // names covered (saturates at the 64-bit maximum)
  std::vector<FoundNames> found;  // one per target, in the targets' order
};

// The words of a list: each name of a table file or plain list split at '_'.
std::vector<std::string> words_of_list(std::string_view text);

// The search never hashes a candidate from its first byte: CRC-32 is linear,
// so a join's checksum follows from its pieces' checksums, and the last word
// is met from the target's end (the register run backwards) in a table.
NameSearchResult find_names(const NameSearch& search);

}  // namespace qb
