// The numbered marks that stand for 32-bit jumps (long jumps and the branches
// of a select), from the jump fields of the first run to the numbers the
// printing pass writes. A jump prints the number of its target
// (":BREAKTO(n)", ":OFFSET(n)"), and a token that starts at a target gets a
// position mark (" :POS(n) ") ahead of it. A target's number is the count of
// distinct targets whose first jump comes before its own first jump, in
// reading order. A target that no token starts at (one inside operands, or
// past the end of the file) has its number but no position mark. The 16-bit
// jumps of if, else and switch branches are never followed; the keywords alone
// give the structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qb::decompiler {

class JumpMarks {
 public:
  // Before the first run: an empty target set for a file of `file_size` bytes.
  void start(std::uint32_t file_size);

  // First run: a jump field and its target, in reading order.
  void add_jump(std::uint32_t target);

  // Between the runs: numbers the targets and lists those inside the file, in
  // ascending order, for the second run.
  void number_targets();

  // Second run, which meets the token starts in ascending order. True when the
  // next listed target lies at or before `pos`: one comparison for every
  // token, however many targets the file has.
  bool reached(std::uint32_t pos) const { return listed_[next_listed_] <= pos; }
  // Once reached(pos): steps past the listed targets before `pos` (they lie
  // inside operands) and tells whether a target lies at `pos` itself, where
  // the token gets its position mark.
  bool take(std::uint32_t pos);

  // Printing: the number of the jump field `jump` (its index in reading
  // order), and the number of a target.
  std::uint32_t jump_number(std::size_t jump) const { return number_of(jump_targets_[jump]); }
  std::uint32_t number_of(std::uint32_t target) const;

 private:
  // How many targets inside the file lie before `target`.
  std::uint32_t rank_of(std::uint32_t target) const;

  std::uint32_t file_size_ = 0;
  // The target of every jump field, in reading order (the order in which the
  // printing pass meets them too).
  std::vector<std::uint32_t> jump_targets_;
  // One bit per file offset that a jump points to (only offsets inside the
  // file: only those can be token starts).
  std::vector<std::uint64_t> target_bits_;
  // The numbers of the targets inside the file, by their rank among the set
  // bits of target_bits_ (target_rank_: the bits set before each 64-bit word).
  std::vector<std::uint32_t> target_rank_;
  std::vector<std::uint32_t> rank_number_;
  // The numbers of targets past the end of the file. Rare (a jump out of the
  // file), so the standard map serves.
  std::unordered_map<std::uint32_t, std::uint32_t> outside_number_;
  // Every target inside the file, ascending, then one offset that no token can
  // have, so that reached() needs no check for the end of the list; the second
  // run steps along it (next_listed_). Listed from target_bits_ once the first
  // run is over, so that a jump backwards gets its mark as well as one forwards.
  std::vector<std::uint32_t> listed_;
  std::size_t next_listed_ = 0;
};

}  // namespace qb::decompiler
