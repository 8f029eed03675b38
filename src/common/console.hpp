// Buffered standard output. Every message of the tool goes through one Console so
// that output is written in large pieces and tests can capture it in memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qb {

class Console {
 public:
  // With a sink, the buffer is flushed to it whenever it grows large and on flush().
  // Without one, everything stays in memory (tests read it with text()).
  explicit Console(std::FILE* sink = nullptr) : sink_(sink) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { flush(); }

  void write(std::string_view s) {
    buffer_.append(s);
    maybe_flush();
  }
  void put(char c) {
    buffer_.push_back(c);
    maybe_flush();
  }
  // printf-style formatted output.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void flush();

  // Everything printed so far (only meaningful without a sink).
  const std::string& text() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  static constexpr std::size_t flush_threshold = 1 << 20;
  void maybe_flush() {
    if (sink_ != nullptr && buffer_.size() >= flush_threshold) flush();
  }

  std::FILE* sink_;
  std::string buffer_;
};

}  // namespace qb
