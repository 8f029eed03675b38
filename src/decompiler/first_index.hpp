// A hash map from a 32-bit key to the index of its first entry in an ordered
// list (here: jump targets past the end of the file, by offset). Open
// addressing in one flat array.
#pragma once

#include <cstdint>
#include <vector>

#include "common/system.hpp"

namespace qb::decompiler {

class FirstIndex {
 public:
  static constexpr std::uint32_t none = 0xFFFFFFFF;

  // The index stored for `key`, or `none`.
  std::uint32_t find(std::uint32_t key) const {
    if (slots_.empty()) return none;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (slots_[i].index == none || slots_[i].key == key) return slots_[i].index;
    }
  }

  // Stores `index` for `key` unless the key is already there; returns the
  // index that the key has afterwards.
  std::uint32_t insert(std::uint32_t key, std::uint32_t index) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    std::size_t i = slot_of(key);
    while (slots_[i].index != none) {
      if (slots_[i].key == key) return slots_[i].index;
      i = (i + 1) & mask_;
    }
    slots_[i] = {key, index};
    ++used_;
    return index;
  }

 private:
  struct Slot {
    std::uint32_t key;
    std::uint32_t index;
  };

  std::size_t slot_of(std::uint32_t key) const {
    // Fibonacci hashing: checksums and offsets both cluster in the low bits.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  void grow() {
    const std::size_t size = slots_.size() < 16 ? 32 : slots_.size() * 2;
    std::vector<Slot> old;
    old.reserve(size);
    advise_large_pages(old.data(), size * sizeof(Slot));
    old.assign(size, Slot{0, none});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& s : old)
      if (s.index != none) insert(s.key, s.index);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

}  // namespace qb::decompiler
