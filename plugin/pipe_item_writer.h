// The items of the record stream to R (vqdb/file_vqdb_streaming.h has the
// format), written into a PipeStreamBuffer.
//
// A serve gathers its items in one buffer of kBufferBytes and hands each full
// buffer to the pipe in one write: the bytes are those of the items one after
// the other, only the number of write calls differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/factor_level_tracker.h"
#include "recordlib/tstr.h"
#include "rtool/file_simple_base.h"

namespace KBT {

class PipeStreamBuffer {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  explicit PipeStreamBuffer(File_SimpleBase& file) : file_(file) {
    bytes_.reserve(kBufferBytes);
    writing_.reserve(kBufferBytes);
  }
  PipeStreamBuffer(const PipeStreamBuffer&) = delete;
  PipeStreamBuffer& operator=(const PipeStreamBuffer&) = delete;

  // Appends n bytes; a block larger than the buffer goes to the file
  // directly, after what the buffer holds.
  void Put(const void* data, size_t n);
  void PutByte(uint8_t value) {
    if (bytes_.size() == kBufferBytes) Flush();
    bytes_.push_back(value);
  }
  void PutUInt32(uint32_t value) { Put(&value, 4); }
  void PutInt64(int64_t value) { Put(&value, 8); }
  // Hands what the buffer holds to the file.
  void Flush();
  size_t Buffered() const { return bytes_.size(); }

 private:
  void WriteWhole(const uint8_t* data, size_t n);

  File_SimpleBase& file_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> writing_;  // the buffer being written; swapped with bytes_
};

// The UTF-8 bytes of a text into `into` (emptied first; the caller keeps it
// between values, so a value costs no allocation). A UTF-16 text: unpaired
// surrogates become U+FFFD. A Latin-1 text: each byte is the code point of
// its value. As in a stored text, one whose last unit is NUL ends at its
// first NUL.
void ToUtf8(std::string& into, const WChar* text, size_t n);
void ToUtf8(std::string& into, const char* text, size_t n);

// Counted wide text: uint32 unit count, then the UTF-16LE units.
void WritePipeWString(PipeStreamBuffer& out, const Tstr<WChar>& text);
// Counted narrow text: uint32 byte count, then the bytes.
void WritePipeAString(PipeStreamBuffer& out, const char* text, size_t n);
// One field-info block with its flag: the field's name, its own type and
// size, and the tracker's levels in code order as UTF-8.
void WriteFactorLevels(PipeStreamBuffer& out, const FactorLevelTracker& tracker);

}  // namespace KBT
