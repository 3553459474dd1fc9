// Address space that a test hands to code which must not read it: any read
// of it faults, and it costs no memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>

// Address space for `bytes` bytes that must never be touched: any read of
// it faults.
class UntouchableBytes {
 public:
  explicit UntouchableBytes(size_t bytes) : size_(bytes) {
    void* p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : p;
  }
  ~UntouchableBytes() {
    if (base_) munmap(base_, size_);
  }
  UntouchableBytes(const UntouchableBytes&) = delete;
  UntouchableBytes& operator=(const UntouchableBytes&) = delete;
  void* get() const { return base_; }
  // Makes the first `bytes` bytes readable and writable (a header the code
  // may look at); false when that fails.
  bool OpenHead(size_t bytes) {
    return base_ && mprotect(base_, bytes, PROT_READ | PROT_WRITE) == 0;
  }

 private:
  size_t size_;
  void* base_ = nullptr;
};
