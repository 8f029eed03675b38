// Buffered standard output. Every message of the tool goes through one Console so
// that output is written in large pieces and tests can capture it in memory.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.hpp"

namespace qb {

// The printf-style text as a string.
std::string format_list(const char* format, std::va_list args) QB_PRINTF_FORMAT(1, 0);
std::string format_text(const char* format, ...) QB_PRINTF_FORMAT(1, 2);

// Tabs that open a line, noted rather than written: `count` of them belong at
// byte `at` of the text (see Console::keep_deep_tabs_apart).
struct TabRun {
  std::size_t at;
  std::size_t count;
};

class Console {
 public:
  // With a sink, the buffer is written out whenever it is full and on flush().
  // Without one, everything stays in memory (tests read it with text()).
  explicit Console(std::FILE* sink = nullptr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { flush(); }

  // The common case is a short piece that fits: one compare and a copy.
  void write(std::string_view s) {
    if (s.size() <= static_cast<std::size_t>(end_ - pos_)) {
      std::memcpy(pos_, s.data(), s.size());
      pos_ += s.size();
    } else {
      write_slow(s);
    }
  }
  void put(char c) {
    if (pos_ == end_) make_room(1);
    *pos_++ = c;
  }
  // Room for `size` more bytes, for callers that form their text in place:
  // write at most `size` bytes from the returned pointer, then commit() the
  // end of what was written.
  char* room(std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - pos_)) make_room(size);
    return pos_;
  }
  void commit(char* end) { pos_ = end; }

  // printf-style formatted output.
  void print(const char* format, ...) QB_PRINTF_FORMAT(2, 3);
  void print_list(const char* format, std::va_list args) QB_PRINTF_FORMAT(2, 0);

  // Writes out the buffer. A failed write is remembered (see failed()); the
  // buffer is dropped either way so that a broken sink cannot make it grow.
  void flush();

  // True once a write to the sink has failed; error() is its errno value.
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

  // A caller that holds the text in memory (no sink) may keep the tabs of
  // deeply indented lines apart: the decompiler's printer notes the run of a
  // line indented past 31 tabs in `runs` instead of writing it. A text nested
  // thousands deep is then little more than its words, and the runs put it
  // back together byte for byte. Null (the default) writes every tab.
  void keep_deep_tabs_apart(std::vector<TabRun>* runs) { tab_runs_ = runs; }
  // Whether the `count` tabs that open a line here were noted (not written).
  bool noted_tabs(std::size_t count) {
    if (tab_runs_ == nullptr) return false;
    tab_runs_->push_back(TabRun{static_cast<std::size_t>(pos_ - data_.get()), count});
    return true;
  }

  // Everything printed so far (only meaningful without a sink).
  std::string text() const { return std::string(data_.get(), pos_); }
  std::string_view view() const { return {data_.get(), static_cast<std::size_t>(pos_ - data_.get())}; }

 private:
  void write_slow(std::string_view s);
  // Makes room for `size` more bytes: flushes to the sink, or grows the buffer.
  void make_room(std::size_t size);

  std::FILE* sink_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  char* pos_;
  char* end_;
  int error_ = 0;
  std::vector<TabRun>* tab_runs_ = nullptr;
};

}  // namespace qb
