#include "common/console.hpp"

#include <cerrno>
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
  errno = 0;
  bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), sink_) == buffer_.size();
  int error = errno;
  if (ok && std::fflush(sink_) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok && error_ == 0) error_ = error != 0 ? error : EIO;
  buffer_.clear();
}

}  // namespace qb
