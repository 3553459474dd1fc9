// SharedArray: the copy-on-write handle behind a line's points and a polygon's
// ring table (SharedPoints, SharedRings).
//
// A handle points to a heap record {array; atomic reference count; unshareable
// flag}, or is null. Copies share the record and raise its count, so copying a
// value never copies coordinates. A holder that wants to change the array asks
// GetWritable(): a record that others share is first replaced by a private copy,
// and the record is marked unshareable until MarkShareable(), so that a copy made
// while someone writes through the returned reference gets its own record.
//
// Counts change by atomic operations only: values sharing a record may be copied
// and destroyed on different threads. The flag and GetWritable are not
// synchronised; a value and what it shares while being written belong to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace KBT {

template <typename T>
class SharedArray {
 public:
  // A new record of its own: count 1, shareable, empty.
  SharedArray() : rec_(new Record) {}
  // As the default, with room for `reserve` items.
  explicit SharedArray(size_t reserve) : SharedArray() {
    if (reserve > 0) {
      GetWritable().reserve(reserve);
      MarkShareable();
    }
  }
  SharedArray(const SharedArray& other) : rec_(CopyOf(other.rec_)) {}
  SharedArray(SharedArray&& other) noexcept : rec_(other.rec_) { other.rec_ = nullptr; }
  SharedArray& operator=(const SharedArray& other) {
    if (rec_ == other.rec_) return *this;
    // Copy before letting go, so that a copy that fails (allocation) leaves this
    // handle as it was and nothing is released twice.
    Record* copy = CopyOf(other.rec_);
    Release();
    rec_ = copy;
    return *this;
  }
  SharedArray& operator=(SharedArray&& other) noexcept {
    if (this != &other) {
      Release();
      rec_ = other.rec_;
      other.rec_ = nullptr;
    }
    return *this;
  }
  ~SharedArray() { Release(); }

  // Lets go of the record (deleting it when this was the last handle). The handle
  // is null afterwards, whoever else still holds the record.
  void Release() {
    if (rec_ && rec_->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rec_;
    rec_ = nullptr;
  }

  const std::vector<T>& Items() const {
    static const std::vector<T> kNone;
    return rec_ ? rec_->items : kNone;
  }
  size_t Size() const { return rec_ ? rec_->items.size() : 0; }

  // The array for changing: private to this handle and marked unshareable.
  std::vector<T>& GetWritable() {
    if (!rec_) {
      rec_ = new Record;
    } else if (rec_->refcount.load(std::memory_order_acquire) > 1) {
      // The private copy is held until it is complete: a copy that fails leaves
      // the shared record in place and loses nothing.
      std::unique_ptr<Record> own(new Record);
      own->items = rec_->items;
      Release();
      rec_ = own.release();
    }
    rec_->unshareable = true;
    return rec_->items;
  }
  // Ends a write begun with GetWritable: copies may share the record again.
  void MarkShareable() {
    if (rec_) rec_->unshareable = false;
  }

  bool IsNull() const { return rec_ == nullptr; }
  int32_t RefCount() const { return rec_ ? rec_->refcount.load(std::memory_order_acquire) : 0; }
  bool IsUnshareable() const { return rec_ && rec_->unshareable; }
  bool SharesWith(const SharedArray& other) const { return rec_ && rec_ == other.rec_; }

 private:
  struct Record {
    std::vector<T> items;
    std::atomic<int32_t> refcount{1};
    bool unshareable = false;
  };

  static Record* CopyOf(Record* source) {
    if (!source) return nullptr;
    if (source->unshareable) {
      Record* own = new Record;
      try {
        own->items = source->items;
      } catch (...) {
        delete own;
        throw;
      }
      return own;
    }
    source->refcount.fetch_add(1, std::memory_order_relaxed);
    return source;
  }

  Record* rec_;
};

}  // namespace KBT
