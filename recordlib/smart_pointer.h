// Counted holders.
//
// SmartPointerRefObj<T> holds an object that carries its own count: T derives
// from SmartPointerRefObj_Base, whose int32 count is the object's first member.
// A new object starts at 0 and its first holder makes it 1; the holder that
// takes the count to 0 deletes the object (through its virtual destructor when
// it has one). Counts are atomic, because records, fields and texts are shared
// between the plug-in's writer threads and the engine thread.
//
// SmartPointer<T> holds an object that carries no count, through a separately
// allocated record {T* object; int32 count}.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace KBT {

class SmartPointerRefObj_Base {
 public:
  SmartPointerRefObj_Base() = default;
  // Copies of an object are new objects: they start without holders.
  SmartPointerRefObj_Base(const SmartPointerRefObj_Base&) : refcount_(0) {}
  SmartPointerRefObj_Base& operator=(const SmartPointerRefObj_Base&) { return *this; }

  void AddRefObj() const { refcount_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when the count reached zero.
  bool ReleaseObj() const { return refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  int32_t RefCount() const { return refcount_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<int32_t> refcount_{0};
  template <typename>
  friend class SmartPointerRefObj;
};

template <typename T>
class SmartPointerRefObj {
 public:
  SmartPointerRefObj() = default;
  SmartPointerRefObj(T* object) : object_(object) {  // NOLINT: implicit by design
    if (object_) object_->AddRefObj();
  }
  SmartPointerRefObj(const SmartPointerRefObj& other) : SmartPointerRefObj(other.object_) {}
  SmartPointerRefObj(SmartPointerRefObj&& other) noexcept : object_(other.object_) {
    other.object_ = nullptr;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SmartPointerRefObj(const SmartPointerRefObj<U>& other)  // NOLINT
      : SmartPointerRefObj(other.get()) {}
  ~SmartPointerRefObj() { Release(); }

  SmartPointerRefObj& operator=(const SmartPointerRefObj& other) { return *this = other.object_; }
  SmartPointerRefObj& operator=(SmartPointerRefObj&& other) noexcept {
    if (this != &other) {
      Release();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  SmartPointerRefObj& operator=(T* object) {
    if (object) object->AddRefObj();  // first, so assigning the held object is safe
    Release();
    object_ = object;
    return *this;
  }

  // Subtracts one from the count without deleting, and lets go of the object.
  T* DereferenceObj() {
    T* o = object_;
    if (o) o->refcount_.fetch_sub(1, std::memory_order_acq_rel);
    object_ = nullptr;
    return o;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void Release() {
    if (object_ && object_->ReleaseObj()) delete object_;
    object_ = nullptr;
  }
  T* object_ = nullptr;
};

template <typename T>
class SmartPointer {
 public:
  SmartPointer() = default;
  explicit SmartPointer(T* object) { *this = object; }
  SmartPointer(const SmartPointer& other) : rec_(other.rec_) {
    if (rec_) rec_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SmartPointer(SmartPointer&& other) noexcept : rec_(other.rec_) { other.rec_ = nullptr; }
  ~SmartPointer() { Release(); }

  SmartPointer& operator=(const SmartPointer& other) {
    if (rec_ == other.rec_) return *this;
    if (other.rec_) other.rec_->count.fetch_add(1, std::memory_order_relaxed);
    Release();
    rec_ = other.rec_;
    return *this;
  }
  SmartPointer& operator=(SmartPointer&& other) noexcept {
    if (this != &other) {
      Release();
      rec_ = other.rec_;
      other.rec_ = nullptr;
    }
    return *this;
  }
  // Releases the current object, then holds the new one with count 1. The
  // object already held is kept as it is rather than deleted and re-held.
  SmartPointer& operator=(T* object) {
    if (rec_ && rec_->object == object) return *this;
    Release();
    if (object) rec_ = new Record{object, {1}};
    return *this;
  }

  T* get() const { return rec_ ? rec_->object : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  struct Record {
    T* object;
    std::atomic<int32_t> count;
  };
  void Release() {
    if (rec_ && rec_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete rec_->object;
      delete rec_;
    }
    rec_ = nullptr;
  }
  Record* rec_ = nullptr;
};

}  // namespace KBT
