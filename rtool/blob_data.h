// BlobData: a growable byte buffer for image bytes and spatial blobs.
//
// The members are public on purpose: whoever fills the buffer may write at
// data + length itself and then raise length, as long as it stays within
// capacity. The block always comes from malloc/realloc, so a caller that takes
// it over with Detach() releases it with free(). The class is header-only so
// that libraries without the plug-in's code (spatial/) can use it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "recordlib/error.h"
#include "recordlib/message.h"
#include "recordlib/wide_text.h"

namespace KBT {

class BlobData {
 public:
  void* data = nullptr;   // malloc/realloc memory; null while nothing was allocated
  uint64_t length = 0;    // bytes in use
  uint64_t capacity = 0;  // bytes allocated

  BlobData() = default;
  BlobData(const BlobData&) = delete;
  BlobData& operator=(const BlobData&) = delete;
  BlobData(BlobData&& other) noexcept
      : data(other.data), length(other.length), capacity(other.capacity) {
    other.data = nullptr;
    other.length = other.capacity = 0;
  }
  BlobData& operator=(BlobData&& other) noexcept {
    if (this != &other) {
      std::free(data);
      data = other.data;
      length = other.length;
      capacity = other.capacity;
      other.data = nullptr;
      other.length = other.capacity = 0;
    }
    return *this;
  }
  ~BlobData() { std::free(data); }

  // Appends n bytes. Capacity grows to 128 first, then by doubling. When the
  // memory cannot be had, the buffer keeps its old block, length and capacity
  // and an Error is thrown, so the buffer stays usable and nothing leaks.
  void Add(const void* bytes, uint64_t n) {
    if (n == 0) return;
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (n > kMax - length) Fail(kMax);
    uint64_t needed = length + n;
    if (capacity < needed) {
      uint64_t grown = capacity < 64 ? 128 : capacity;
      if (capacity >= 64) grown = capacity > kMax / 2 ? kMax : capacity * 2;
      while (grown < needed) grown = grown > kMax / 2 ? kMax : grown * 2;
      if (grown > std::numeric_limits<size_t>::max()) Fail(grown);
      // Bytes from inside this very buffer must survive the move.
      const unsigned char* base = static_cast<const unsigned char*>(data);
      const unsigned char* src = static_cast<const unsigned char*>(bytes);
      const bool inside = base && src >= base && src < base + length;
      const uint64_t srcOffset = inside ? static_cast<uint64_t>(src - base) : 0;
      void* moved = std::realloc(data, static_cast<size_t>(grown));
      if (!moved) Fail(grown);
      data = moved;
      if (inside) bytes = static_cast<const unsigned char*>(data) + srcOffset;
      capacity = grown;
    }
    std::memcpy(static_cast<unsigned char*>(data) + length, bytes, static_cast<size_t>(n));
    length = needed;
  }

  // Hands the block over to the caller (who frees it) and leaves the buffer empty.
  void* Detach() {
    void* block = data;
    data = nullptr;
    length = capacity = 0;
    return block;
  }

 private:
  [[noreturn]] static void Fail(uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    Tstr<WChar> number(digits.c_str());
    throw Error(MSG_NoXL("Internal Error: BlobData::Add cannot allocate @1 bytes of data.",
                         number.c_str()));
  }
};

}  // namespace KBT
