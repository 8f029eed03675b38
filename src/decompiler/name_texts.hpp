// The printed form "$name$" of every checksum in the name table, in one flat
// open-addressing table. A name token costs one lookup, and for the usual
// short names the text sits in the slot that the lookup has just read.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/system.hpp"

namespace qb::decompiler {

class NameTexts {
 public:
  static constexpr std::uint32_t none = 0xFFFFFFFF;

  // Fills the table from entries with a `checksum` and a `text`; the first
  // entry of a checksum wins.
  template <typename Entries>
  void build(const Entries& entries) {
    std::size_t size = 16;
    while (size < 2 * entries.size()) size *= 2;
    slots_.reset(new Slot[size]);
    advise_large_pages(slots_.get(), size * sizeof(Slot));
    for (std::size_t i = 0; i < size; ++i) slots_[i].index = none;
    mask_ = size - 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Slot& s = slots_[slot_index(entries[i].checksum)];
      if (s.index != none) continue;
      s.key = entries[i].checksum;
      s.index = static_cast<std::uint32_t>(i);
      const std::string_view text = entries[i].text;
      if (text.size() + 2 <= sizeof s.text) {
        s.size = static_cast<std::uint8_t>(text.size() + 2);
        s.text[0] = '$';
        std::memcpy(s.text + 1, text.data(), text.size());
        s.text[text.size() + 1] = '$';
      } else {
        s.size = 0;  // printed from the entry itself
      }
    }
  }

  struct alignas(32) Slot {
    std::uint32_t key;
    std::uint32_t index;  // of the first entry, or none for an empty slot
    std::uint8_t size;    // of "$name$" in `text`, or 0 when it does not fit
    char text[23];
  };
  static_assert(sizeof(Slot) == 32);

  // The slot of `key`, or nullptr when no entry has it.
  const Slot* find(std::uint32_t key) const {
    if (!slots_) return nullptr;
    const Slot& s = slots_[slot_index(key)];
    return s.index == none ? nullptr : &s;
  }

 private:
  // The slot that holds `key`, or the empty one where it would go.
  std::size_t slot_index(std::uint32_t key) const {
    // Fibonacci hashing: checksums may cluster in the low bits.
    std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    while (slots_[i].index != none && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
  }

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
};

}  // namespace qb::decompiler
