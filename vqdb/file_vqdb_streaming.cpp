/*
 * Moves the record stream's bytes through a descriptor, with read-ahead in in_ and optional
 * gathering of writes in out_. This object is the source of in_: ReadSome supplies bytes and
 * ThrowReadError reports why none came. While sigpipe_ is set, Write collects bytes and sends them
 * in 64 KiB blocks; otherwise it writes at once. ChunkWriteGather frames such a phase: its
 * constructor starts it, Finish sends the remainder and its destructor ends it.
 */
#include "vqdb/file_vqdb_streaming.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"
#include "vqdb/descriptor_io.h"
#include "vqdb/layout_xml.h"

namespace Vorlent::OpenVQDB {

using KBT::Error;
using KBT::Tstr;
using KBT::WChar;

namespace {

// Counts at or above this are beyond the format (the original reader sized its
// buffer as count + 1 in a signed 32-bit value).
constexpr uint32_t kMaxTextCount = 0x7FFFFFFE;
// Texts are read in pieces of this many units, so that a damaged count costs
// no more memory than the bytes that actually arrive.
constexpr uint32_t kTextPiece = 1u << 20;
// The block of gathered writes: a pipe's capacity, so that one system call
// moves what the pipe can hold (the read-ahead buffer has the same size).
constexpr size_t kWriteBlock = 64 * 1024;
constexpr const char* kReadError =
    "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read. ";

[[noreturn]] void ThrowWithSystemText(const char* prefix, int err) {
  Tstr<WChar> message(prefix);
  message += SystemErrorText(err);
  throw Error(message);
}

std::string NarrowPath(const Tstr<WChar>& path) {
  Tstr<char> narrow = KBT::ConvertToAString(path.c_str(), path.Length());
  return std::string(narrow.c_str(), narrow.Length());
}

void ThrowTextTooLong(uint32_t count) {
  Tstr<WChar> n(static_cast<long long>(count));
  throw Error(KBT::MSG_NoXL(
      "Error in FileVQDBStreaming::Read - A counted text of @1 characters is beyond the limit "
      "of the stream format.",
      n.c_str()));
}

}  // namespace

FileVQDBStreaming::FileVQDBStreaming() : in_(&ThrowReadError) {
  in_.SetSource(this);
}

FileVQDBStreaming::~FileVQDBStreaming() {
  CloseQuietly();
}

void FileVQDBStreaming::DropReadAhead() {
  in_.Clear();
}

// A return of 0 means that no bytes came; the reason, ENODATA at the end of the stream, waits in
// readError_ for ThrowReadError. The qualified name is needed because this member hides the free
// function.
uint32_t FileVQDBStreaming::ReadSome(void* into, uint32_t max) {
  size_t got = 0;
  readError_ = Vorlent::OpenVQDB::ReadSome(descriptor_, into, max, got);
  return readError_ == 0 ? static_cast<uint32_t>(got) : 0;
}

void FileVQDBStreaming::ThrowReadError(ByteSource* self) {
  ThrowWithSystemText(kReadError, static_cast<FileVQDBStreaming*>(self)->readError_);
}

FileVQDBStreaming::FileVQDBStreaming(FileVQDBStreaming&& other) noexcept
    : layout_(std::move(other.layout_)),
      record_(std::move(other.record_)),
      path_(std::move(other.path_)),
      descriptor_(other.descriptor_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      sigpipe_(std::move(other.sigpipe_)) {
  // The buffer must draw from this object after the move; with the old source it would read
  // through an object that no longer owns the descriptor.
  in_.SetSource(this);
  // Keeps the destructor of the moved-from object from closing the descriptor that now belongs
  // here.
  other.descriptor_ = -1;
  other.in_.SetSource(&other);
}

FileVQDBStreaming& FileVQDBStreaming::operator=(FileVQDBStreaming&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    layout_ = std::move(other.layout_);
    record_ = std::move(other.record_);
    path_ = std::move(other.path_);
    descriptor_ = other.descriptor_;
    in_ = std::move(other.in_);
    in_.SetSource(this);
    out_ = std::move(other.out_);
    sigpipe_ = std::move(other.sigpipe_);
    other.descriptor_ = -1;
    other.in_.SetSource(&other);
  }
  return *this;
}

// Ignores a failed close, as the destructor and the noexcept move assignment rely on it not
// throwing. Dropping the read-ahead keeps bytes of the old stream from being taken for the next
// one's.
void FileVQDBStreaming::CloseQuietly() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  DropReadAhead();
}

// A failed open throws nothing here: descriptor_ is left negative, and the path is stored all the
// same.
void FileVQDBStreaming::OpenForRead(const Tstr<WChar>& path) {
  CloseQuietly();
  path_ = path;
  std::string narrow = NarrowPath(path);
  do {
    descriptor_ = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
}

void FileVQDBStreaming::OpenForWrite(const Tstr<WChar>& path, const WChar* layoutXml) {
  CloseQuietly();
  path_ = path;
  std::string narrow = NarrowPath(path);
  int openError = 0;
  do {
    descriptor_ = open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (descriptor_ < 0 && errno == EINTR);
  // Saved now because the layout work below may change errno. The throw waits until the layout and
  // record are built, so an error thrown by that work comes before the open error.
  if (descriptor_ < 0) openError = errno;
  layout_ = KBT::RecordInfo();
  AddLayoutXml(layout_, layoutXml);
  record_ = layout_.CreateRecord();
  if (descriptor_ < 0) ThrowWithSystemText("Error in OpenForWrite: ", openError);
}

int FileVQDBStreaming::Write(const void* data, unsigned n) {
  if (!sigpipe_) {
    int err = WriteFully(descriptor_, data, n);
    if (err != 0) ThrowWithSystemText("Error in Write: ", err);
    return static_cast<int>(n);
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = n;
  while (left > 0) {
    // Direct writing needs an empty buffer, else later bytes would overtake gathered ones. With 10
    // bytes gathered and an item of 150000, 65526 fill the block and go out, 65536 go directly and
    // 18938 stay in the buffer.
    if (out_.empty() && left >= kWriteBlock) {
      // Whole blocks of a large item go out from where they are.
      size_t whole = left - left % kWriteBlock;
      int err = WriteFully(descriptor_, p, whole, *sigpipe_);
      if (err != 0) ThrowWithSystemText("Error in Write: ", err);
      p += whole;
      left -= whole;
      continue;
    }
    size_t take = std::min(left, kWriteBlock - out_.size());
    out_.insert(out_.end(), p, p + take);
    p += take;
    left -= take;
    // Flushing exactly at the block size keeps the buffer within its reserve and lets the next
    // round write directly.
    if (out_.size() == kWriteBlock) FlushGathered();
  }
  return static_cast<int>(n);
}

void FileVQDBStreaming::FlushGathered() {
  if (out_.empty()) return;
  int err = WriteFully(descriptor_, out_.data(), out_.size(), *sigpipe_);
  // Emptied before the error check, so a failed block is not sent again by a later flush.
  out_.clear();
  if (err != 0) ThrowWithSystemText("Error in Write: ", err);
}

void FileVQDBStreaming::BeginGather() {
  out_.clear();
  out_.reserve(kWriteBlock);
  // Switches Write to gathering, and comes last so that a failed reserve does not start it. The
  // signal mask belongs to the calling thread, so EndGather must run on the same thread.
  sigpipe_ = std::make_unique<SigpipeBlock>();
}

void FileVQDBStreaming::EndGather() {
  // Bytes not flushed by now are dropped, not written.
  out_.clear();
  sigpipe_.reset();
}

Tstr<WChar> FileVQDBStreaming::ReadWString() {
  uint32_t count = 0;
  Read(&count, 4);
  if (count > kMaxTextCount) ThrowTextTooLong(count);
  std::vector<WChar> units;
  units.reserve(std::min(count, kTextPiece));
  // A count of 2500000 is read in pieces of 1048576, 1048576 and 402848 units. The vector grows
  // just before each piece, so a stream that ends early throws before the next piece is allocated.
  while (units.size() < count) {
    size_t start = units.size();
    size_t piece = std::min<size_t>(count - start, kTextPiece);
    units.resize(start + piece);
    Read(units.data() + start, static_cast<unsigned>(piece * sizeof(WChar)));
  }
  return units.empty() ? Tstr<WChar>() : Tstr<WChar>(units.data(), units.size());
}

// Works like ReadWString, but a unit is one byte here, so the count is also the number of bytes.
Tstr<char> FileVQDBStreaming::ReadAString() {
  uint32_t count = 0;
  Read(&count, 4);
  if (count > kMaxTextCount) ThrowTextTooLong(count);
  std::vector<char> bytes;
  bytes.reserve(std::min(count, kTextPiece));
  while (bytes.size() < count) {
    size_t start = bytes.size();
    size_t piece = std::min<size_t>(count - start, kTextPiece);
    bytes.resize(start + piece);
    Read(bytes.data() + start, static_cast<unsigned>(piece));
  }
  return bytes.empty() ? Tstr<char>() : Tstr<char>(bytes.data(), bytes.size());
}

// Writes the form that ReadWString reads: a four-byte count of code units, not bytes, then the
// units without a terminator. "AB" gives count 2 and an item of 8 bytes.
void FileVQDBStreaming::WriteRecordInfo(const Tstr<WChar>& xml) {
  uint32_t count = xml.Length();
  // One write for the whole item, so a reader never sees the count alone.
  std::vector<uint8_t> item(4 + static_cast<size_t>(count) * sizeof(WChar));
  std::memcpy(item.data(), &count, 4);
  if (count) std::memcpy(item.data() + 4, xml.c_str(), static_cast<size_t>(count) * sizeof(WChar));
  Write(item.data(), static_cast<unsigned>(item.size()));
}

void FileVQDBStreaming::Close() {
  if (descriptor_ < 0) return;
  int fd = descriptor_;
  // Cleared before the close, so that when the close fails and throws, the destructor does not
  // close the same number again.
  descriptor_ = -1;
  DropReadAhead();
  if (close(fd) != 0) ThrowWithSystemText("Error in FileVQDBStreaming::Close() ", errno);
}

ChunkWriteGather::ChunkWriteGather(FileVQDBStreaming& stream) : stream_(stream) {
  stream_.BeginGather();
}

// Does not flush, since a write error would have to leave a destructor. A chunk abandoned by an
// exception thus loses its unsent tail, and a complete one needs Finish first.
ChunkWriteGather::~ChunkWriteGather() {
  stream_.EndGather();
}

void ChunkWriteGather::Finish() {
  if (finished_) return;
  // Set before the flush, so a second call does nothing even if the first one threw. Gathering
  // stays on until the destructor, so everything must be written before Finish.
  finished_ = true;
  stream_.FlushGathered();
}

}  // namespace Vorlent::OpenVQDB
