// Tstr: the library's text with value semantics and a shared, counted buffer.
//
// A Tstr is one pointer to a heap block, or null for the empty text. The block:
//
//   uint32 capacity   characters the block can hold, the terminating NUL included
//   uint32 length     characters of the text, without the NUL
//   int32  refcount   holders sharing the block (atomic)
//   uint8  flags      bit 0 set while locked for writing (Lock/Unlock)
//   T      chars[capacity]
//
// Copies share the block; every change first makes the block unshared, so a
// copy never sees a later change of its source. New blocks are zero-filled.
// Lengths are 32-bit: a text holds at most 4,294,967,294 characters; a larger
// request throws std::length_error rather than wrapping.
//
// Tstr<char> holds Latin-1 record values; Tstr<WChar> holds UTF-16 units.
// A single Tstr object is not thread-safe; only its shared block is.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "recordlib/wide_text.h"

namespace KBT {

template <typename T>
class Tstr {
  static_assert(std::is_same_v<T, char> || std::is_same_v<T, WChar>, "char or WChar");

 public:
  Tstr() = default;
  Tstr(const T* text) { AssignChars(text, text ? WLen(text) : 0); }  // NOLINT: implicit by design
  Tstr(const T* text, size_t n) { AssignChars(text, WLenBounded(text, n)); }
  Tstr(const Tstr& other) : block_(other.block_) { AddRef(); }
  Tstr(Tstr&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  // Decimal text of a number (wide instance; the narrow one has Assign).
  template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, WChar>>>
  explicit Tstr(int v) {
    Assign(v);
  }
  template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, WChar>>>
  explicit Tstr(long long v) {
    Assign(v);
  }
  // Latin-1 widening of a narrow text (wide instance only).
  template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, WChar>>>
  explicit Tstr(const char* latin1) {
    size_t n = WLen(latin1);
    if (n == 0) return;
    T* p = Lock(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(latin1[i]);
    Unlock(static_cast<int64_t>(n));
  }
  ~Tstr() { Release(); }

  Tstr& operator=(const Tstr& other) {
    if (block_ == other.block_) return *this;
    Block* b = other.block_;
    if (b) b->refcount.fetch_add(1, std::memory_order_relaxed);
    Release();
    block_ = b;
    return *this;
  }
  Tstr& operator=(Tstr&& other) noexcept {
    if (block_ == other.block_) return *this;
    Release();
    block_ = other.block_;
    other.block_ = nullptr;
    return *this;
  }
  Tstr& operator=(const T* text) {
    size_t n = text ? WLen(text) : 0;
    if (n == 0) {
      if (block_ && block_->refcount.load(std::memory_order_acquire) == 1) {
        block_->length = 0;
        Chars()[0] = 0;
      } else {
        Release();
      }
      return *this;
    }
    AssignChars(text, n);
    return *this;
  }

  // Appends n characters from p (which may point into this text). When the
  // last appended character is NUL the length becomes that up to the first NUL.
  void Append(const T* p, size_t n) {
    if (n == 0 || !p) return;
    size_t old = Length();
    T* dst = GrowFor(old + n, p, n);
    std::memmove(dst + old, p, n * sizeof(T));  // p is still valid: GrowFor copied it
    dst[old + n] = 0;
    block_->length = static_cast<uint32_t>(old + n);
    if (dst[old + n - 1] == 0) block_->length = static_cast<uint32_t>(WLenBounded(dst, old + n));
  }
  Tstr& operator+=(const Tstr& other) {
    if (Length() + other.Length() == 0) return *this;
    Tstr keep(other);  // other may be *this
    Append(keep.c_str(), keep.Length());
    return *this;
  }
  Tstr& operator+=(const T* text) {
    Append(text, WLen(text));
    return *this;
  }
  Tstr& operator+=(T c) {
    Append(&c, 1);
    return *this;
  }
  // Moves the text back by n characters and copies n characters of p in front.
  void Prepend(const T* p, size_t n) {
    if (!p || n == 0 || !*p) return;
    Tstr result;
    result.Reserve(Length() + n);
    result.Append(p, n);
    result.Append(c_str(), Length());
    *this = std::move(result);
  }

  // Makes the block unshared with room for n characters and the NUL, keeping
  // the text. n = 0 means the current length; an empty text then drops its block.
  void Reserve(size_t n) {
    if (n == 0) {
      if (Length() == 0) {
        Release();
        return;
      }
      n = Length();
    }
    if (n < Length()) n = Length();
    MakeUnique(n);
  }

  // Returns a writable pointer to an unshared block of n characters (n < 0: the
  // current length); the first min(length + 1, n) are the current text, the
  // rest zero. Unlock(n) ends the write.
  T* Lock(int64_t n) {
    if (n < 0) n = static_cast<int64_t>(Length());
    size_t want = static_cast<size_t>(n);
    size_t len = Length();
    size_t keep = len + 1 < want ? len + 1 : want;
    if (block_ && block_->refcount.load(std::memory_order_acquire) == 1 &&
        want < block_->capacity) {
      std::memset(Chars() + keep, 0, (want + 1 - keep) * sizeof(T));
    } else {
      Block* fresh = NewBlock(want);
      if (keep && block_) std::memcpy(fresh->chars(), Chars(), keep * sizeof(T));
      Release();
      block_ = fresh;
    }
    block_->length = static_cast<uint32_t>(len < want ? len : want);
    block_->flags |= 1;
    return block_->chars();
  }
  // Ends a Lock: NUL after the first n characters, length n (or up to the first NUL).
  void Unlock(int64_t n) {
    if (!block_) return;
    block_->flags &= static_cast<uint8_t>(~1u);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    if (len >= block_->capacity) len = block_->capacity - 1;
    T* c = block_->chars();
    c[len] = 0;
    block_->length = static_cast<uint32_t>(len > 0 && c[len - 1] == 0 ? WLenBounded(c, len) : len);
  }

  // Number to text: doubles as "%.*f" with 6 decimals, trailing zeros and then
  // a trailing point removed; integers in decimal.
  void Assign(double v) {
    std::string s = FormatFixed(v, 6);
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    AssignAscii(s);
  }
  template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, char>>>
  void Assign(double v, int decimals) {
    AssignAscii(FormatFixed(v, decimals));
  }
  void Assign(int v) { AssignAscii(FormatInt(v)); }
  void Assign(long long v) { AssignAscii(FormatInt(v)); }

  // Removes leading and trailing white space; the text ends at its first NUL.
  void Trim() {
    const T* c = c_str();
    size_t len = WLenBounded(c, Length());
    size_t start = 0;
    while (start < len && IsWSpace(Unit(c[start]))) ++start;
    size_t end = len;
    while (end > start && IsWSpace(Unit(c[end - 1]))) --end;
    if (start == 0 && end == Length()) return;
    Tstr trimmed(c + start, end - start);
    *this = std::move(trimmed);
  }

  // Exact comparison: both empty 0; only a empty -1; only b empty 1; else the
  // signed difference of the first differing units, zero-extended.
  static int Compare(const T* a, const T* b) {
    bool ae = !a || !*a, be = !b || !*b;
    if (ae && be) return 0;
    if (ae) return -1;
    if (be) return 1;
    while (*a && *a == *b) {
      ++a;
      ++b;
    }
    return static_cast<int>(Unit(*a)) - static_cast<int>(Unit(*b));
  }

  size_t Length() const { return block_ ? block_->length : 0; }
  bool IsEmpty() const { return Length() == 0; }
  const T* c_str() const { return block_ ? block_->chars() : EmptyChars(); }
  T operator[](size_t i) const { return c_str()[i]; }
  // Identity of the shared block, for tests of sharing.
  const void* BlockId() const { return block_; }

  friend bool operator==(const Tstr& a, const Tstr& b) {
    return a.Length() == b.Length() &&
           std::memcmp(a.c_str(), b.c_str(), a.Length() * sizeof(T)) == 0;
  }
  friend bool operator!=(const Tstr& a, const Tstr& b) { return !(a == b); }
  friend bool operator==(const Tstr& a, const T* b) { return Compare(a.c_str(), b) == 0; }
  friend bool operator!=(const Tstr& a, const T* b) { return !(a == b); }

  friend Tstr operator+(const Tstr& a, const T* b) {
    Tstr r(a);
    r += b;
    return r;
  }
  friend Tstr operator+(Tstr&& a, const T* b) {
    a += b;
    return std::move(a);
  }
  friend Tstr operator+(const T* a, const Tstr& b) {
    Tstr r(a);
    r += b;
    return r;
  }
  friend Tstr operator+(const Tstr& a, const Tstr& b) {
    Tstr r(a);
    r += b;
    return r;
  }
  friend Tstr operator+(Tstr&& a, const Tstr& b) {
    a += b;
    return std::move(a);
  }

 private:
  struct Block {
    uint32_t capacity;
    uint32_t length;
    std::atomic<int32_t> refcount;
    uint8_t flags;
    T* chars() { return reinterpret_cast<T*>(this + 1); }
  };
  static_assert(sizeof(std::atomic<int32_t>) == 4, "count is 4 bytes");

  static WChar Unit(T c) { return static_cast<WChar>(static_cast<std::make_unsigned_t<T>>(c)); }
  static const T* EmptyChars() {
    static const T empty[1] = {0};
    return empty;
  }
  T* Chars() { return block_->chars(); }

  static Block* NewBlock(size_t chars) {
    // chars + NUL must fit the 32-bit capacity; checked in 64 bits.
    if (chars >= 0xFFFFFFFFull) throw std::length_error("text too long");
    size_t capacity = chars + 1;
    size_t bytes = sizeof(Block) + capacity * sizeof(T);
    void* raw = ::operator new(bytes);
    std::memset(raw, 0, bytes);
    Block* b = new (raw) Block{static_cast<uint32_t>(capacity), 0, {1}, 0};
    return b;
  }
  void AddRef() {
    if (block_) block_->refcount.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    if (!block_) return;
    if (block_->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
  }
  // Makes the block unshared with room for at least n characters.
  void MakeUnique(size_t n) {
    if (block_ && block_->refcount.load(std::memory_order_acquire) == 1 && n < block_->capacity)
      return;
    Block* fresh = NewBlock(n);
    size_t len = Length();
    if (len) std::memcpy(fresh->chars(), Chars(), len * sizeof(T));
    fresh->length = static_cast<uint32_t>(len);
    Release();
    block_ = fresh;
  }
  // Makes room for `total` characters, keeping the text. The old block is
  // released only after the new one holds the text, so a source pointing into
  // it stays readable until the caller has copied it: the caller copies `src`
  // before returning, hence the copy is done here when the block moves.
  T* GrowFor(size_t total, const T*& src, size_t n) {
    if (block_ && block_->refcount.load(std::memory_order_acquire) == 1 && total < block_->capacity)
      return Chars();
    size_t len = Length();
    size_t want = total < 16 ? 16 : total + total / 2;
    if (want >= 0xFFFFFFFFull) want = total;
    Block* fresh = NewBlock(want);
    if (len) std::memcpy(fresh->chars(), Chars(), len * sizeof(T));
    fresh->length = static_cast<uint32_t>(len);
    // Copy the source now, while the old block is still alive.
    std::memcpy(fresh->chars() + len, src, n * sizeof(T));
    src = fresh->chars() + len;
    Release();
    block_ = fresh;
    return Chars();
  }
  void AssignChars(const T* text, size_t n) {
    if (n == 0) {
      Release();
      return;
    }
    Tstr keep(*this);  // text may point into our own block
    Block* fresh = NewBlock(n);
    std::memcpy(fresh->chars(), text, n * sizeof(T));
    fresh->length = static_cast<uint32_t>(n);
    Release();
    block_ = fresh;
  }
  void AssignAscii(const std::string& s) {
    T* p = Lock(static_cast<int64_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) p[i] = static_cast<T>(s[i]);
    Unlock(static_cast<int64_t>(s.size()));
  }

  Block* block_ = nullptr;
};

using AString = Tstr<char>;
using WString = Tstr<WChar>;

}  // namespace KBT
