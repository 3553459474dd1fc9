/*
 * Cuts a byte stream into lines: bytes gather in a fixed buffer that spills into a string when a
 * line outgrows it, and both carry an unfinished line over to the next call.
 */
#include "plugin/console_line_splitter.h"

namespace KBT {

void ConsoleLineSplitter::Flush() {
  line_.append(buffer_, count_);
  count_ = 0;
}

bool ConsoleLineSplitter::Feed(const char* bytes, size_t length, const LineHandler& handler) {
  for (size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (c == '\r') continue;
    if (c != '\n') {
      // Spills only when a 257th byte arrives, so a line of exactly 256 bytes still goes out
      // straight from the buffer.
      if (count_ == kBufferSize) Flush();
      buffer_[count_++] = c;
      continue;
    }
    if (line_.empty()) {
      // The common case: the whole line is still in the buffer.
      const size_t n = count_;
      // Reset before the handler runs, so a handler that stops or throws does not leave its line
      // behind.
      count_ = 0;
      if (n > 0 && !handler(buffer_, n)) return false;
      continue;
    }
    Flush();
    std::string line;
    line.swap(line_);
    if (!handler(line.data(), line.size())) return false;
  }
  return true;
}

std::string ConsoleLineSplitter::TakeRest() {
  Flush();
  std::string rest;
  rest.swap(line_);
  return rest;
}

}  // namespace KBT
