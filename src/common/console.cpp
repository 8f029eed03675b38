#include "common/console.hpp"

#include <cstdarg>

namespace qb {

void Console::print(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n > 0) {
    if (static_cast<std::size_t>(n) < sizeof small) {
      buffer_.append(small, static_cast<std::size_t>(n));
    } else {
      const std::size_t old = buffer_.size();
      buffer_.resize(old + static_cast<std::size_t>(n) + 1);
      std::vsnprintf(buffer_.data() + old, static_cast<std::size_t>(n) + 1, format, again);
      buffer_.resize(old + static_cast<std::size_t>(n));
    }
  }
  va_end(again);
  maybe_flush();
}

void Console::flush() {
  if (sink_ == nullptr || buffer_.empty()) return;
  std::fwrite(buffer_.data(), 1, buffer_.size(), sink_);
  std::fflush(sink_);
  buffer_.clear();
}

}  // namespace qb
