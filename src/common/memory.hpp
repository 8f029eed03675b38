// Large buffers and page faults.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace qb {

// Asks the system to back a large buffer that has not been touched yet with
// large pages. Filling many megabytes of small pages costs a page fault every
// 4 KiB, which is a good part of the time of a run over a large file.
inline void advise_large_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t end = (start + size) & ~(large_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace qb
