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

  // Writes out the buffer. A failed write is remembered (see failed()); the
  // buffer is dropped either way so that a broken sink cannot make it grow.
  void flush();

  // True once a write to the sink has failed; error() is its errno value.
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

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
  int error_ = 0;
};

}  // namespace qb
