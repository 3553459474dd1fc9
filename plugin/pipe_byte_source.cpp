/*
 * Offers a pipe and a block of memory through the same reading call.
 */
#include "plugin/pipe_byte_source.h"

#include <algorithm>
#include <cstring>

#include "rtool/named_pipe.h"

namespace KBT {

uint32_t PipeByteSource::ReadSome(void* into, uint32_t max) {
  return pipe_.ReadFile(into, max, false);
}

uint32_t MemoryByteSource::ReadSome(void* into, uint32_t max) {
  size_t n = std::min<size_t>(max, size_ - at_);
  // With 10 bytes left, max 8 and piece 3, the call returns 3; at the end it returns 0.
  if (piece_ && n > piece_) n = piece_;
  if (n) std::memcpy(into, data_ + at_, n);
  at_ += n;
  return static_cast<uint32_t>(n);
}

}  // namespace KBT
