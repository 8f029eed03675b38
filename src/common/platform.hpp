// Compiler-specific attributes and builtins, in one place so that the rest of
// the code reads the same under g++, clang and MinGW-w64.
#pragma once

#include <cstdint>

// printf-style checking of a format argument. MinGW's own runtime printf is
// checked as the GNU one (its default attribute would reject "%zu").
#if defined(__MINGW32__)
#define QB_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__)
#define QB_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define QB_PRINTF_FORMAT(format_index, first_arg)
#endif

// For the few small functions of a hot loop that the compiler would otherwise
// leave as calls.
#if defined(__GNUC__)
#define QB_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QB_ALWAYS_INLINE inline
#endif

// For a rarely taken path that should stay out of the hot loop around it.
#if defined(__GNUC__)
#define QB_NEVER_INLINE __attribute__((noinline))
#else
#define QB_NEVER_INLINE
#endif

namespace qb {

inline std::uint32_t byte_swap32(std::uint32_t v) {
#if defined(__GNUC__)
  return __builtin_bswap32(v);
#else
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}

inline std::uint64_t byte_swap64(std::uint64_t v) {
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
#endif
}

}  // namespace qb
