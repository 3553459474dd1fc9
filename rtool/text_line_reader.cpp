/*
 * Turns the bytes of a file into lines through one fixed buffer, which is refilled only once
 * position_ has reached end_. The constructor settles the encoding, and ReadLine then either
 * gathers whole runs of bytes or assembles 16-bit units one at a time. endOfFile_ stops further
 * reads once set. At the end ReadLine returns an empty text, just as for an empty line, so callers
 * ask AtEnd first.
 */
#include "rtool/text_line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/out_buffer.h"
#include "platform/win32_error.h"
#include "recordlib/error.h"
#include "recordlib/message.h"
#include "recordlib/utf8_text.h"

namespace KBT {

TextLineReader::TextLineReader(const WChar* path, uint32_t maxLineLength)
    : fileName_(path), maxLineLength_(maxLineLength) {
  std::string narrow = WideToUtf8(fileName_);
  fd_ = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail("Error Opening file: @1\n");
  try {
    DetectEncoding();
  } catch (...) {
    // No destructor runs for a constructor that throws.
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

void TextLineReader::DetectEncoding() {
  uint8_t mark[3];
  // A failed or short read matches no mark and falls through to Latin-1, where Fill meets a
  // lasting error and reports it. After a match the descriptor already stands behind the mark, so
  // the text starts with the first Fill.
  ssize_t got = ::read(fd_, mark, 2);
  if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    encoding_ = kUtf16LE;
    return;
  }
  if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
    encoding_ = kUtf16BE;
    return;
  }
  if (got == 2 && mark[0] == 0xEF && mark[1] == 0xBB && ::read(fd_, mark + 2, 1) == 1 &&
      mark[2] == 0xBF) {
    encoding_ = kUtf8;
    return;
  }
  encoding_ = kLatin1;
  if (::lseek(fd_, 0, SEEK_SET) < 0) Fail("Error in LSeek in file: @1\n");
  Fill();
}

TextLineReader::~TextLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

void TextLineReader::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before the close, so the destructor cannot close the descriptor again if Fail throws.
  // The name is dropped last because Fail puts it in the message.
  fd_ = -1;
  position_ = end_ = 0;
  endOfFile_ = true;
  if (::close(fd) == -1) Fail("Error Closing file: @1\n");
  fileName_ = Tstr<WChar>();
}

void TextLineReader::Fail(const char* what) const {
  int code = errno;  // before anything else can change it
  Win32Error error;
  error.Init(MSG_NoXL(what, fileName_.c_str()), code);
  throw error;
}

void TextLineReader::Fill() {
  position_ = end_ = 0;
  if (fd_ < 0 || endOfFile_) {
    endOfFile_ = true;
    return;
  }
  ssize_t got;
  do {
    got = ::read(fd_, buffer_, kBufferSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) Fail("Error in Read in file: @1\n");
  end_ = static_cast<size_t>(got);
  // A short count is taken as the end: 10 bytes set the flag at once, while exactly 1024 leave it
  // to the next read, which returns 0.
  if (end_ < kBufferSize) endOfFile_ = true;
}

int TextLineReader::NextByte() {
  if (position_ >= end_) {
    if (endOfFile_) return -1;
    Fill();
    if (position_ >= end_) return -1;
  }
  return buffer_[position_++];
}

bool TextLineReader::AtEnd() {
  // A file whose size is a multiple of the buffer shows its end only on the
  // next read; look now so that no empty line is invented after the last one.
  if (position_ >= end_ && !endOfFile_) Fill();
  return position_ >= end_ && endOfFile_;
}

bool TextLineReader::TakeLineBytes(std::string& line) {
  const uint8_t* from = buffer_ + position_;
  const size_t available = end_ - position_;
  const void* lineFeed = std::memchr(from, '\n', available);
  const size_t run =
      lineFeed ? static_cast<size_t>(static_cast<const uint8_t*>(lineFeed) - from) : available;
  // With "ab\r\ncd" in the buffer, run is 3 and position_ moves by 4, to the "c"; the loop then
  // appends only "ab".
  position_ += run + (lineFeed ? 1 : 0);
  for (size_t at = 0; at < run;) {
    const void* cr = std::memchr(from + at, '\r', run - at);
    size_t piece = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - from) - at : run - at;
    // Checked before the append, so an overlong line fails without growing past the limit.
    ValidateOutLength(static_cast<uint64_t>(line.size()) + piece, maxLineLength_);
    line.append(reinterpret_cast<const char*>(from + at), piece);
    at += piece + (cr ? 1 : 0);
  }
  return lineFeed != nullptr;
}

Tstr<WChar> TextLineReader::ReadLine() {
  if (encoding_ == kLatin1 || encoding_ == kUtf8) {
    std::string bytes;
    for (;;) {
      if (position_ >= end_) {
        if (endOfFile_) break;
        Fill();
        if (position_ >= end_) break;
      }
      if (TakeLineBytes(bytes)) break;
    }
    // Converted only when the line is complete, since a character's bytes may lie on both sides of
    // a refill.
    if (encoding_ == kUtf8) return Utf8ToWide(bytes.data(), bytes.size());
    Tstr<WChar> line;
    if (bytes.empty()) return line;
    WChar* p = line.Lock(static_cast<int64_t>(bytes.size()));
    // Latin-1 values equal their code points; without the unsigned cast a signed E9 would widen to
    // FFE9 instead of 00E9.
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = static_cast<unsigned char>(bytes[i]);
    line.Unlock(static_cast<int64_t>(bytes.size()));
    return line;
  }
  if (encoding_ == kUtf16LE || encoding_ == kUtf16BE) {
    std::u16string units;
    for (;;) {
      int a = NextByte();
      if (a < 0) break;
      int b = NextByte();
      if (b < 0) break;  // the odd last byte of a damaged file ends the line
      // The bytes 20 AC give 20AC in big-endian order and AC20 in little-endian order.
      WChar unit = encoding_ == kUtf16LE ? static_cast<WChar>(a | (b << 8))
                                         : static_cast<WChar>((a << 8) | b);
      // Compared as a whole unit, so a 0A byte inside another character, such as U+0A41, does not
      // end the line.
      if (unit == 10) break;
      if (unit == 13) continue;
      ValidateOutLength(static_cast<uint64_t>(units.size()) + 1, maxLineLength_);
      units.push_back(unit);
    }
    Tstr<WChar> line;
    if (units.empty()) return line;
    WChar* p = line.Lock(static_cast<int64_t>(units.size()));
    std::memcpy(p, units.data(), units.size() * sizeof(WChar));
    line.Unlock(static_cast<int64_t>(units.size()));
    return line;
  }
  return Tstr<WChar>();
}

}  // namespace KBT
