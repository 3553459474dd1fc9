// ConsoleLineSplitter: R's console bytes, as they come in pieces, cut into
// lines.
//
// "\n" ends a line and "\r" is dropped wherever it stands; every other byte,
// NUL included, belongs to the line. Lines are collected in a 256-byte buffer
// before any allocation; a line of any length is kept whole. Empty lines are
// not handed on. A line may span any number of pieces; what follows the last
// "\n" waits for the next piece, or for TakeRest at the end of the console.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace KBT {

class ConsoleLineSplitter {
 public:
  static constexpr size_t kBufferSize = 256;
  // Gets each complete, non-empty line (without its end); false stops the
  // splitting at once, dropping the rest of the piece.
  using LineHandler = std::function<bool(const char* line, size_t length)>;

  // False when a handler stopped the splitting.
  bool Feed(const char* bytes, size_t length, const LineHandler& handler);
  // The unterminated rest (possibly empty), and the splitter starts over.
  std::string TakeRest();

 private:
  void Flush();

  char buffer_[kBufferSize];
  size_t count_ = 0;
  std::string line_;  // a line longer than the buffer
};

}  // namespace KBT
