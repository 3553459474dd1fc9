/*
 * Serves the reads that the buffered bytes cannot fill: empties the buffer into the target,
 * fetches a remainder of 64 KiB or more directly, and takes the rest through the buffer.
 */
#include "vqdb/read_ahead_buffer.h"

#include <algorithm>

#include "recordlib/error.h"

namespace Vorlent::OpenVQDB {

void ReadAheadBuffer::Ended() {
  onEnd_(source_);
  throw KBT::Error("Internal Error in ReadAheadBuffer::Read: the stream ended unreported.");
}

int ReadAheadBuffer::ReadMore(void* into, unsigned n) {
  uint8_t* out = static_cast<uint8_t*>(into);
  size_t done = Buffered();
  if (done) std::memcpy(out, bytes_.get() + begin_, done);
  consumed_ += done;
  begin_ = end_ = 0;
  if (!source_) Ended();
  while (n - done >= kCapacity) {
    uint32_t got = source_->ReadSome(out + done, static_cast<uint32_t>(n - done));
    if (got == 0) Ended();
    done += got;
    consumed_ += got;
  }
  if (!bytes_) bytes_ = std::make_unique<uint8_t[]>(kCapacity);
  // Each pass either empties the buffer, so the next ReadSome has its full room, or completes the
  // read and leaves the surplus for the next one.
  while (done < n) {
    uint32_t got = source_->ReadSome(bytes_.get() + end_, static_cast<uint32_t>(kCapacity - end_));
    if (got == 0) Ended();
    end_ += got;
    size_t take = std::min<size_t>(n - done, Buffered());
    std::memcpy(out + done, bytes_.get() + begin_, take);
    begin_ += take;
    done += take;
    consumed_ += take;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  return static_cast<int>(n);
}

}  // namespace Vorlent::OpenVQDB
