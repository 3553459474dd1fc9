// ReadAheadBuffer: exact reads over a byte source that hands over what it has
// (a pipe from R), through a buffer, so that a record chunk costs a few large
// reads rather than three small ones per record.
//
// A read waits only for the bytes it still needs: it asks the source for as
// much as the buffer has room for, and the source returns as soon as it has
// any, so bytes that R has not yet written are never waited for. Bytes taken
// in beyond the current read stay buffered for the next one; whoever ends
// reading must look at Buffered().
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace KBT {

class InboundNamedPipe;

// Hands over up to max bytes, waiting for at least one; 0 when the stream has
// ended.
class ByteSource {
 public:
  virtual uint32_t ReadSome(void* into, uint32_t max) = 0;

 protected:
  ~ByteSource() = default;
};

class PipeByteSource final : public ByteSource {
 public:
  explicit PipeByteSource(InboundNamedPipe& pipe) : pipe_(pipe) {}
  uint32_t ReadSome(void* into, uint32_t max) override;

 private:
  InboundNamedPipe& pipe_;
};

class MemoryByteSource final : public ByteSource {
 public:
  // piece: the most one call hands over (0: everything), as a pipe splits data.
  MemoryByteSource(const uint8_t* data, size_t size, uint32_t piece = 0)
      : data_(data), size_(size), piece_(piece) {}
  uint32_t ReadSome(void* into, uint32_t max) override;
  size_t Consumed() const { return at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t piece_;
  size_t at_ = 0;
};

class ReadAheadBuffer {
 public:
  static constexpr uint32_t kCapacity = 64 * 1024;

  ReadAheadBuffer() : bytes_(kCapacity) {}

  // The source of the next reads (not owned; must outlive them).
  void SetSource(ByteSource* source) { source_ = source; }
  // Exactly n bytes, or NamedPipeError "InboundNamedPipe::ReadFile:  Not
  // enough bytes read." when the source ends first (the bytes that came are
  // consumed).
  int Read(void* into, unsigned n);
  size_t Buffered() const { return end_ - begin_; }
  // Bytes handed out so far.
  uint64_t Consumed() const { return consumed_; }
  void Clear() { begin_ = end_ = 0; }

 private:
  [[noreturn]] static void ThrowEnded();

  ByteSource* source_ = nullptr;
  std::vector<uint8_t> bytes_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
};

}  // namespace KBT
