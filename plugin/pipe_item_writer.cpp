/*
 * Turns counted texts and factor levels into bytes for the pipe to R. The Write functions put
 * their parts into a PipeStreamBuffer, which gathers small pieces and passes them to the file when
 * the next one no longer fits. What is still buffered at the end leaves only through an explicit
 * Flush, since the buffer has no destructor that does it.
 */
#include "plugin/pipe_item_writer.h"

#include <cstring>
#include <limits>

#include "platform/convert_string.h"
#include "vqdb/rcomm_flags.h"

namespace KBT {

namespace {

// One call of File_SimpleBase::Write moves at most this many bytes.
constexpr size_t kMaxWrite = 1u << 30;

}  // namespace

void PipeStreamBuffer::Put(const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // With 65,530 bytes held, 6 more fill the buffer exactly and stay in it; 7 would flush the
  // 65,530 first.
  if (bytes_.size() + n <= kBufferBytes) {
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    return;
  }
  Flush();
  if (n >= kBufferBytes) {
    WriteWhole(bytes, n);
    return;
  }
  bytes_.insert(bytes_.end(), bytes, bytes + n);
}

void PipeStreamBuffer::Flush() {
  if (bytes_.empty()) return;
  // Emptied first: after a failed write the serve is over, and nothing of it
  // may reach a later one.
  std::vector<uint8_t> pending;
  pending.swap(bytes_);
  // The swap took the old storage away, so the capacity is reserved again.
  bytes_.reserve(kBufferBytes);
  WriteWhole(pending.data(), pending.size());
}

void PipeStreamBuffer::WriteWhole(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t piece = n < kMaxWrite ? n : kMaxWrite;
    // The cap of 2^30 keeps each piece within the uint32_t that Write takes.
    file_.Write(data, static_cast<uint32_t>(piece));
    data += piece;
    n -= piece;
  }
}

Tstr<char> ToUtf8(const WChar* text, size_t n) {
  Tstr<char> out;
  if (n > 0) ConvertString(out, text, static_cast<long long>(n), kCodePageUtf8);
  return out;
}

Tstr<char> ToUtf8(const char* text, size_t n) {
  // A byte of 0x80 or above shifts down to 1 and needs two bytes of UTF-8, so n + high is the
  // exact size. For example, 0xE9 adds one and becomes 0xC3 0xA9.
  size_t high = 0;
  for (size_t i = 0; i < n; ++i) high += static_cast<unsigned char>(text[i]) >> 7;
  Tstr<char> out;
  if (n == 0) return out;
  char* p = out.Lock(static_cast<int64_t>(n + high));
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.Unlock(static_cast<int64_t>(n + high));
  return out;
}

void WritePipeWString(PipeStreamBuffer& out, const Tstr<WChar>& text) {
  const uint32_t units = static_cast<uint32_t>(text.Length());
  out.PutUInt32(units);
  // The count is in units, the block in bytes: three units make 4 + 6 bytes.
  out.Put(text.c_str(), static_cast<size_t>(units) * 2);
}

void WritePipeAString(PipeStreamBuffer& out, const char* text, size_t n) {
  out.PutUInt32(static_cast<uint32_t>(n));
  out.Put(text, n);
}

void WriteFactorLevels(PipeStreamBuffer& out, const FactorLevelTracker& tracker) {
  const FieldBase* field = tracker.Field();
  out.PutByte(Vorlent::OpenVQDB::RCommFlags::Flag_FieldInfo);
  WritePipeWString(out, field->GetFieldName());
  out.PutByte(static_cast<uint8_t>(field->GetFieldType()));
  out.PutUInt32(static_cast<uint32_t>(field->GetSize()));
  // The count goes out ahead of the levels, so ForEachLevel must visit exactly LevelCount() of
  // them. It calls the lambda that matches the tracker's character width.
  out.PutUInt32(static_cast<uint32_t>(tracker.LevelCount()));
  tracker.ForEachLevel(
      [&](std::string_view level) {
        Tstr<char> utf8 = ToUtf8(level.data(), level.size());
        WritePipeAString(out, utf8.c_str(), utf8.Length());
      },
      [&](std::u16string_view level) {
        Tstr<char> utf8 = ToUtf8(level.data(), level.size());
        WritePipeAString(out, utf8.c_str(), utf8.Length());
      });
}

}  // namespace KBT
