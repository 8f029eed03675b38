/*
 * Collects output in one char buffer and hands it to a stdio sink in large pieces, or keeps
 * everything in memory when there is no sink. Pieces that fit are copied by the header's inline
 * write(); the others pass through make_room(), which may replace the buffer. Formatted text is
 * measured and built with vsnprintf, and print_list() then sends it through the same write().
 */
#include "common/console.hpp"

#include <cstdarg>

#include "common/system.hpp"

namespace qb {

namespace {

// A sink gets the text in pieces of this size: large enough that writing
// costs little, small enough that the buffer stays in the cache.
constexpr std::size_t sink_buffer_size = std::size_t{1} << 16;
constexpr std::size_t memory_buffer_size = std::size_t{1} << 12;

}  // namespace

Console::Console(std::FILE* sink)
    : sink_(sink),
      data_(new char[sink != nullptr ? sink_buffer_size : memory_buffer_size]),
      capacity_(sink != nullptr ? sink_buffer_size : memory_buffer_size),
      pos_(data_.get()),
      end_(data_.get() + capacity_) {}

void Console::make_room(std::size_t size) {
  // flush() empties the buffer even when the write fails, so with a sink only a piece larger than
  // the whole buffer gets past the size test below.
  if (sink_ != nullptr) flush();
  const auto used = static_cast<std::size_t>(pos_ - data_.get());
  if (size <= capacity_ - used) return;
  // Without a sink the buffer holds everything, so it grows by doubling.
  std::size_t capacity = sink_ != nullptr ? size : 2 * capacity_;
  // Doubling may still fall short: with 4096 bytes of capacity, 4000 used and 10000 asked for,
  // 8192 is raised to 14000.
  if (capacity < used + size) capacity = used + size;
  std::unique_ptr<char[]> data(new char[capacity]);
  std::memcpy(data.get(), data_.get(), used);
  data_ = std::move(data);
  capacity_ = capacity;
  // The old array is gone by now, so both pointers are rebuilt from offsets; a pointer obtained
  // earlier from room() is no longer valid.
  pos_ = data_.get() + used;
  end_ = data_.get() + capacity_;
}

void Console::write_slow(std::string_view s) {
  make_room(s.size());
  std::memcpy(pos_, s.data(), s.size());
  pos_ += s.size();
}

void Console::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_list(format, args);
  va_end(args);
}

std::string format_list(const char* format, va_list args) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs a copy taken beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n > 0) {
    const auto size = static_cast<std::size_t>(n);
    // The count leaves out the terminating zero: 255 characters still fit in `small`, 256 need the
    // second pass.
    if (size < sizeof small) {
      text.assign(small, size);
    } else {
      text.assign(size + 1, '\0');
      std::vsnprintf(text.data(), size + 1, format, again);
      text.resize(size);
    }
  }
  va_end(again);
  return text;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_list(format, args);
  va_end(args);
  return text;
}

void Console::print_list(const char* format, va_list args) {
  char small[256];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n > 0) {
    const auto size = static_cast<std::size_t>(n);
    if (size < sizeof small) {
      write(std::string_view(small, size));
    } else {
      std::string large(size + 1, '\0');
      std::vsnprintf(large.data(), size + 1, format, again);
      write(std::string_view(large.data(), size));
    }
  }
  va_end(again);
}

void Console::flush() {
  if (sink_ == nullptr || pos_ == data_.get()) return;
  const int error = write_stream(sink_, data_.get(), static_cast<std::size_t>(pos_ - data_.get()));
  // The first error is kept; later ones do not replace it.
  if (error != 0 && error_ == 0) error_ = error;
  pos_ = data_.get();
}

}  // namespace qb
