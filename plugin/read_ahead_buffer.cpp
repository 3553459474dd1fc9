/*
 * Serves reads of an exact length from a source that may return less than asked. Read drains the
 * buffer first, then fetches the remainder, and both of its loops take a return of 0 as the end of
 * the stream. A source must be set before a read goes beyond the buffered bytes.
 */
#include "plugin/read_ahead_buffer.h"

#include <algorithm>

#include "platform/glot.h"
#include "rtool/named_pipe.h"

namespace KBT {

uint32_t PipeByteSource::ReadSome(void* into, uint32_t max) {
  return pipe_.ReadFile(into, max, false);
}

uint32_t MemoryByteSource::ReadSome(void* into, uint32_t max) {
  size_t n = std::min<size_t>(max, size_ - at_);
  if (piece_ && n > piece_) n = piece_;
  if (n) std::memcpy(into, data_ + at_, n);
  at_ += n;
  return static_cast<uint32_t>(n);
}

void ReadAheadBuffer::ThrowEnded() {
  throw NamedPipeError(Glot::s_pOneLang->XL("InboundNamedPipe::ReadFile:  Not enough bytes read."));
}

int ReadAheadBuffer::Read(void* into, unsigned n) {
  uint8_t* out = static_cast<uint8_t*>(into);
  size_t done = std::min<size_t>(n, Buffered());
  if (done) std::memcpy(out, bytes_.data() + begin_, done);
  begin_ += done;
  consumed_ += done;
  if (done == n) return static_cast<int>(n);
  // The buffer is empty now. A large remainder goes straight to its place;
  // a small one is read ahead into the buffer.
  begin_ = end_ = 0;
  if (!source_) ThrowEnded();
  // With an empty buffer and n = 70000, a first piece of 10000 bytes leaves 60000, below
  // kCapacity, so the rest goes through the buffer.
  while (n - done >= kCapacity) {
    uint32_t got = source_->ReadSome(out + done, static_cast<uint32_t>(n - done));
    if (got == 0) ThrowEnded();
    done += got;
    consumed_ += got;
  }
  while (done < n) {
    // The buffer is empty at each pass, so the size asked for is never 0.
    uint32_t got = source_->ReadSome(bytes_.data() + end_, static_cast<uint32_t>(kCapacity - end_));
    if (got == 0) ThrowEnded();
    end_ += got;
    size_t take = std::min<size_t>(n - done, Buffered());
    std::memcpy(out + done, bytes_.data() + begin_, take);
    begin_ += take;
    done += take;
    consumed_ += take;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  if (begin_ == end_) begin_ = end_ = 0;
  return static_cast<int>(n);
}

}  // namespace KBT
