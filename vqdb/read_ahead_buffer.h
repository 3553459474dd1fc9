// ReadAheadBuffer: exact reads over a byte source that hands over what it has
// (a pipe or FIFO), through a 64 KiB buffer, so that a record costs a copy and
// not system calls. Both ends of the record streams read through it: R's
// endpoint (file_vqdb_streaming.h) and the plug-in's reader of R's chunks.
//
// A read waits only for the bytes it still needs: it asks the source for as
// much as the buffer has room for, and the source returns as soon as it has
// any, so bytes not yet written are never waited for. A remainder of a whole
// buffer or more goes straight to its place. Bytes taken in beyond the
// current read stay buffered for the next one; whoever ends reading must look
// at Buffered().
//
// When the source runs dry before a read has its bytes (or there is no
// source), the buffer calls its end-of-data handler, which throws the error of
// whoever owns the stream; the bytes that came are consumed.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace Vorlent::OpenVQDB {

// Hands over up to max bytes (max > 0), waiting for at least one; 0 when the
// stream has ended.
class ByteSource {
 public:
  virtual uint32_t ReadSome(void* into, uint32_t max) = 0;

 protected:
  ~ByteSource() = default;
};

class ReadAheadBuffer {
 public:
  static constexpr uint32_t kCapacity = 64 * 1024;
  // Throws; given the source that ran dry (null when there was none).
  using EndHandler = void (*)(ByteSource* source);

  explicit ReadAheadBuffer(EndHandler onEnd) : onEnd_(onEnd) {}
  // A buffer moved from holds nothing and has no source.
  ReadAheadBuffer(ReadAheadBuffer&& other) noexcept
      : onEnd_(other.onEnd_),
        source_(std::exchange(other.source_, nullptr)),
        bytes_(std::move(other.bytes_)),
        begin_(std::exchange(other.begin_, 0)),
        end_(std::exchange(other.end_, 0)),
        consumed_(std::exchange(other.consumed_, 0)) {}
  ReadAheadBuffer& operator=(ReadAheadBuffer&& other) noexcept {
    if (this != &other) {
      onEnd_ = other.onEnd_;
      source_ = std::exchange(other.source_, nullptr);
      bytes_ = std::move(other.bytes_);
      begin_ = std::exchange(other.begin_, 0);
      end_ = std::exchange(other.end_, 0);
      consumed_ = std::exchange(other.consumed_, 0);
    }
    return *this;
  }

  // The source of the next reads (not owned; must outlive them).
  void SetSource(ByteSource* source) { source_ = source; }
  // Exactly n bytes, or the end-of-data handler's error.
  int Read(void* into, unsigned n) {
    if (n <= end_ - begin_) {
      if (n) std::memcpy(into, bytes_.get() + begin_, n);
      begin_ += n;
      consumed_ += n;
      return static_cast<int>(n);
    }
    return ReadMore(into, n);
  }
  size_t Buffered() const { return end_ - begin_; }
  // Bytes handed out so far.
  uint64_t Consumed() const { return consumed_; }
  // Drops what is buffered.
  void Clear() { begin_ = end_ = 0; }

 private:
  int ReadMore(void* into, unsigned n);
  [[noreturn]] void Ended();

  EndHandler onEnd_;
  ByteSource* source_ = nullptr;
  std::unique_ptr<uint8_t[]> bytes_;  // made at the first read that needs it
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
};

}  // namespace Vorlent::OpenVQDB
