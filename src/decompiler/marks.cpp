// The jump marks (marks.hpp): the targets of the first run, their numbers,
// and the list the second run steps along.
#include "decompiler/marks.hpp"

#include <bit>

#include "common/system.hpp"

namespace qb::decompiler {

namespace {

// Ranks targets by offset but numbers them by first jump. The bits that add_jump() sets, with a
// running count per word, turn an offset into a dense index for rank_number_; number_targets()
// then replays the jumps to hand out numbers. It must run after the last add_jump() and before
// take() or number_of().
constexpr std::uint32_t no_number = 0xFFFFFFFF;
// Past every token start: offsets stay below the file size.
constexpr std::uint32_t end_of_list = 0xFFFFFFFF;

}  // namespace

void JumpMarks::start(std::uint32_t file_size) {
  file_size_ = file_size;
  const std::size_t words = file_size / 64 + 1;
  target_bits_.reserve(words);
  // Comes after the reserve, which fixes the address, and before assign() first writes the memory.
  advise_large_pages(target_bits_.data(), target_bits_.capacity() * sizeof(std::uint64_t));
  target_bits_.assign(words, 0);
}

void JumpMarks::add_jump(std::uint32_t target) {
  if (target < file_size_) target_bits_[target >> 6] |= std::uint64_t{1} << (target & 63);
  jump_targets_.push_back(target);
}

std::uint32_t JumpMarks::rank_of(std::uint32_t target) const {
  // For target 70 this is word 1, bit 6: the mask 63 keeps bits 0 to 5.
  const std::uint64_t below = (std::uint64_t{1} << (target & 63)) - 1;
  return target_rank_[target >> 6] + static_cast<std::uint32_t>(std::popcount(target_bits_[target >> 6] & below));
}

void JumpMarks::number_targets() {
  target_rank_.resize(target_bits_.size());
  std::uint32_t count = 0;
  for (std::size_t w = 0; w < target_bits_.size(); ++w) {
    target_rank_[w] = count;
    count += static_cast<std::uint32_t>(std::popcount(target_bits_[w]));
  }
  listed_.reserve(count + 1);
  for (std::size_t w = 0; w < target_bits_.size(); ++w) {
    for (std::uint64_t bits = target_bits_[w]; bits != 0; bits &= bits - 1)
      listed_.push_back(static_cast<std::uint32_t>(64 * w) + static_cast<std::uint32_t>(std::countr_zero(bits)));
  }
  listed_.push_back(end_of_list);
  next_listed_ = 0;
  rank_number_.assign(count, no_number);
  // Targets inside and outside share this counter: in a 100-byte file, jumps to 80, 200, 80 and 16
  // number 80 as 0, 200 as 1 and 16 as 2.
  std::uint32_t next = 0;
  for (const std::uint32_t target : jump_targets_) {
    if (target < file_size_) {
      std::uint32_t& number = rank_number_[rank_of(target)];
      if (number == no_number) number = next++;
    } else if (outside_number_.try_emplace(target, next).second) {
      ++next;
    }
  }
}

bool JumpMarks::take(std::uint32_t pos) {
  while (listed_[next_listed_] < pos) ++next_listed_;
  if (listed_[next_listed_] != pos) return false;
  ++next_listed_;
  return true;
}

std::uint32_t JumpMarks::number_of(std::uint32_t target) const {
  if (target < file_size_) return rank_number_[rank_of(target)];
  // The target must have gone through add_jump() before the numbering, or there is no entry to
  // dereference.
  return outside_number_.find(target)->second;
}

}  // namespace qb::decompiler
