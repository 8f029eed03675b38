// Script text for the benchmarks, of any size: a name table of "#addx" lines,
// then statements of every common kind (assignments of integers, floats,
// vectors, strings and structures, calls with arguments, if/else, switch,
// while loops with breaks and jumps), each line the way people write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace qbbench {

// Builds the text by appending whole lines, so no statement is cut short and the result can run
// past size by part of the last statement and the closing end line; a caller that needs an exact
// length cuts it. The name table comes first and in full, however small the size, and the
// statements use only its names. The same size and seed give the same text on each run.
inline std::string make_script(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto below = [&rng](std::uint64_t n) { return static_cast<std::size_t>(rng() % n); };
  constexpr std::size_t name_count = 4000;
  std::string out;
  out.reserve(size + 256);
  char buf[256];
  // The multiplier is odd, so no two values of i share a 32-bit number: 0 gives 0x00000000, 1
  // gives 0x9e3779b1.
  for (std::size_t i = 0; i < name_count; ++i) {
    std::snprintf(buf, sizeof buf, "#addx 0x%08x \"name_%zu\"\n", static_cast<unsigned>((i * 2654435761u) & 0xFFFFFFFFu),
                  i);
    out += buf;
  }
  int label = 0;
  while (out.size() < size) {
    const std::size_t a = below(name_count);
    const std::size_t b = below(name_count);
    switch (below(8)) {
      case 0: {
        const auto n = static_cast<unsigned>(rng());
        std::snprintf(buf, sizeof buf, ":i $name_%zu$ = %%i(%u,%08x)\n", a, n, n);
        break;
      }
      case 1:
        // The cast to a signed type must come before the subtraction, which would wrap otherwise.
        // Values run from -16384 to 16383.984375 in steps of 1/64, which six decimals write
        // exactly.
        std::snprintf(buf, sizeof buf, ":i $name_%zu$ = %%f(%.6f)\n", a,
                      static_cast<double>(static_cast<long>(below(1 << 21)) - (1 << 20)) / 64.0);
        break;
      case 2:
        std::snprintf(buf, sizeof buf, ":i call $name_%zu$ arguments \n\t$name_%zu$ = %%s(11,\"hello world\")\n", a, b);
        break;
      case 3:
        std::snprintf(buf, sizeof buf,
                      ":i if $name_%zu$\n\t:i $name_%zu$ = %%vec3(1.000000,-2.500000,3.250000)\n:i else \n"
                      "\t:i return\n:i endif\n",
                      a, b);
        break;
      case 4:
        std::snprintf(buf, sizeof buf, ":i $name_%zu$ = :s{\n\t:i $name_%zu$ = %%sc(2,\"hi\")\n:i :s}\n", a, b);
        break;
      case 5:
        std::snprintf(buf, sizeof buf,
                      ":i switch $name_%zu$\n\t:i case %%i(1,00000001)\n\t\t:i $name_%zu$\n\t\t:i endcase\n"
                      "\tdefault \n\t\t:i $name_%zu$\n\t\t:i end_switch\n",
                      a, b, a);
        break;
      case 6:
        // The break and the loop's end share one number; the increment keeps the next loop apart.
        std::snprintf(buf, sizeof buf, ":i while\n\t:BREAKTO(%d)\n:i loop_to  :POS(%d) \n", label, label);
        ++label;
        break;
      default:
        std::snprintf(buf, sizeof buf, ":i $name_%zu$ = :a{ %%i(%zu,%08zx) %%vec2(0.500000,%.6f) :a}\n", a, b, b,
                      static_cast<double>(below(4096)) / 16.0);
        break;
    }
    out += buf;
  }
  out += ":i :end\n";
  return out;
}

}  // namespace qbbench
