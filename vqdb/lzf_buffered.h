// LZFBufferedOutput and LZFBufferedInput: the block framing of the database
// file's records (the file's bytes are described in vqdb/open_vorlent_vqdb.h).
//
// Records are staged in blocks of kBlockSize bytes; each block is compressed
// once with liblzf and stored as
//   uint32 w, then w bytes of LZF data     (bit 31 clear; the data expands to
//                                           at most kBlockSize bytes)
//   uint32 n | 0x80000000, then n raw bytes (RawBlockFlag; when compression
//                                           saves nothing)
// Records run across block boundaries; the reader hands out bytes as if the
// blocks were one stream.
//
// Both buffers are held by intrusive count (the database object shares them
// with nobody, but the count keeps the design's ownership) and never own the
// file.
#pragma once

#include <liblzf/lzf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "recordlib/error.h"
#include "recordlib/message.h"
#include "recordlib/smart_pointer.h"

namespace KBT {

constexpr uint32_t RawBlockFlag = 0x80000000u;

// TEngine is the host's message interface; writing a block has nothing to
// report, so it only names who the buffer would report to.
template <typename TFileP, typename TEngine, unsigned kBlockSize>
class LZFBufferedOutput : public SmartPointerRefObj_Base {
 public:
  explicit LZFBufferedOutput(TFileP file) : file_(file) {}
  LZFBufferedOutput(const LZFBufferedOutput&) = delete;
  LZFBufferedOutput& operator=(const LZFBufferedOutput&) = delete;

  // Stages n bytes; every block that fills is written at once.
  unsigned Write(const void* data, unsigned n) {
    const auto* from = static_cast<const uint8_t*>(data);
    unsigned left = n;
    while (left > 0) {
      const unsigned take = std::min(left, kBlockSize - fill_);
      std::memcpy(raw_ + fill_, from, take);
      fill_ += take;
      from += take;
      left -= take;
      if (fill_ == kBlockSize) Flush();
    }
    return n;
  }

  // Writes the staged bytes as one block; nothing when none are staged.
  void Flush() {
    if (fill_ == 0) return;
    // A limit of one byte less than the input makes liblzf give up (0) as soon
    // as the block would not shrink, so such a block is stored raw.
    compressedLength_ = lzf_compress(raw_, fill_, compressed_, fill_ - 1);
    if (compressedLength_ > 0) {
      WriteWord(compressedLength_);
      file_->Write(compressed_, compressedLength_);
    } else {
      WriteWord(fill_ | RawBlockFlag);
      file_->Write(raw_, fill_);
    }
    fill_ = 0;
    compressedLength_ = 0;
  }

 private:
  void WriteWord(uint32_t word) {
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);  // little-endian host: the file's order
    file_->Write(bytes, 4);
  }

  uint8_t raw_[kBlockSize];
  uint32_t fill_ = 0;
  uint8_t compressed_[kBlockSize];
  uint32_t compressedLength_ = 0;
  TFileP file_;
};

// TFileP offers Read(void*, unsigned) delivering exactly the count or
// throwing, Tell() and Size().
template <typename TFileP, unsigned kBlockSize>
class LZFBufferedInput : public SmartPointerRefObj_Base {
 public:
  explicit LZFBufferedInput(TFileP file) : file_(file) {}
  LZFBufferedInput(const LZFBufferedInput&) = delete;
  LZFBufferedInput& operator=(const LZFBufferedInput&) = delete;

  // Delivers exactly n bytes from the blocks or throws Error: a damaged block
  // is never handed out as data.
  unsigned Read(void* buffer, unsigned n) {
    if (n == 0) return 0;
    auto* to = static_cast<uint8_t*>(buffer);
    unsigned wanted = n;
    while (wanted > 0) {
      if (position_ == available_) NextBlock();
      const unsigned take = std::min(wanted, available_ - position_);
      std::memcpy(to, decompressed_ + position_, take);
      position_ += take;
      to += take;
      wanted -= take;
    }
    return n;
  }

  // Forgets the current block, after the file was moved to a block's start.
  void Empty() {
    position_ = 0;
    available_ = 0;
  }

  // Bytes of the current block not handed out yet.
  unsigned Buffered() const { return available_ - position_; }

 private:
  [[noreturn]] static void ThrowCorrupt() {
    throw Error(MSG_NoXL("Internal Error in LZFBufferedInput<TFileP>::Read: corrupt file."));
  }

  void NextBlock() {
    uint8_t bytes[4];
    file_->Read(bytes, 4);
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    const uint32_t length = word & ~RawBlockFlag;
    // A length past the block size or past the end of the file is damage; it
    // is refused before any byte of it is read.
    if (length > kBlockSize || static_cast<int64_t>(length) > file_->Size() - file_->Tell())
      ThrowCorrupt();
    Empty();
    if (word & RawBlockFlag) {
      file_->Read(decompressed_, length);
      available_ = length;
      return;
    }
    file_->Read(compressed_, length);
    const unsigned got = lzf_decompress(compressed_, length, decompressed_, kBlockSize);
    // The writer never stores an empty compressed block, so 0 is always a
    // block that did not decompress.
    if (got == 0) ThrowCorrupt();
    available_ = got;
  }

  uint8_t decompressed_[kBlockSize];
  uint8_t compressed_[kBlockSize];
  uint32_t position_ = 0;
  uint32_t available_ = 0;
  TFileP file_;
};

}  // namespace KBT
