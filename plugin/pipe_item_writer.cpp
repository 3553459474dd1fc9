/*
 * Turns values into the bytes of the record stream and gathers them so that the file sees few,
 * large writes. The item functions append counts and contents to the buffer, which passes them on
 * when the next block does not fit. The last bytes stay in memory until someone calls Flush, so a
 * serve has to end with it.
 */
#include "plugin/pipe_item_writer.h"

#include <cstring>
#include <limits>

#include "recordlib/utf8_text.h"
#include "vqdb/rcomm_flags.h"

namespace KBT {

namespace {

// One call of File_SimpleBase::Write moves at most this many bytes.
constexpr size_t kMaxWrite = 1u << 30;

}  // namespace

void PipeStreamBuffer::Put(const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // With 60000 bytes held, a block of 10000 would make 70000, over the limit of 65536: the 60000
  // are written first and the 10000 start the next buffer.
  if (bytes_.size() + n <= kBufferBytes) {
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    return;
  }
  Flush();
  // The flush above keeps the order of the bytes; a block this large gains nothing from being
  // copied into the buffer.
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
  // Both buffers keep their room, so a serve allocates nothing per block.
  writing_.clear();
  writing_.swap(bytes_);
  WriteWhole(writing_.data(), writing_.size());
}

void PipeStreamBuffer::WriteWhole(const uint8_t* data, size_t n) {
  while (n > 0) {
    // The size passed to Write has 32 bits, so a block of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    size_t piece = n < kMaxWrite ? n : kMaxWrite;
    file_.Write(data, static_cast<uint32_t>(piece));
    data += piece;
    n -= piece;
  }
}

void ToUtf8(std::string& into, const WChar* text, size_t n) {
  into.clear();
  // Only the last unit decides whether NULs matter: "a", NUL, "b" keeps its 3 units, while the
  // same text with a NUL after it is cut to "a".
  if (n && text[n - 1] == 0) n = WLenBounded(text, n);
  AppendUtf16AsUtf8(into, text, n);
}

void ToUtf8(std::string& into, const char* text, size_t n) {
  into.clear();
  if (n && text[n - 1] == 0) n = WLenBounded(text, n);
  AppendLatin1AsUtf8(into, text, n);
}

void WritePipeWString(PipeStreamBuffer& out, const Tstr<WChar>& text) {
  const uint32_t units = static_cast<uint32_t>(text.Length());
  // The count is in units, not bytes: "abc" is written as 3 followed by 6 bytes.
  out.PutUInt32(units);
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
  // The reader learns the number of levels before the first one, so ForEachLevel must visit
  // exactly LevelCount levels.
  out.PutUInt32(static_cast<uint32_t>(tracker.LevelCount()));
  std::string utf8;
  tracker.ForEachLevel(
      [&](std::string_view level) {
        // The length written is that of the UTF-8 form: the single Latin-1 byte 0xE9 goes out with
        // a count of 2.
        ToUtf8(utf8, level.data(), level.size());
        WritePipeAString(out, utf8.data(), utf8.size());
      },
      [&](std::u16string_view level) {
        ToUtf8(utf8, level.data(), level.size());
        WritePipeAString(out, utf8.data(), utf8.size());
      });
}

}  // namespace KBT
