// TextLineReader: reads a text file line by line, whatever its encoding.
//
// The encoding comes from the byte-order mark: EF BB BF is UTF-8, FF FE UTF-16
// little-endian, FE FF UTF-16 big-endian; anything else (also EF BB without
// BF) is Latin-1 read from the first byte. Lines end at "\n"; every "\r" is
// dropped; a last line without its end is still a line. A UTF-16 file with an
// odd number of bytes loses its last byte. A line longer than 2147483647
// characters throws Error "Text is longer than 2147483647 characters" (the
// length counted in 64 bits).
//
// Failures of the file calls throw Win32Error with the call's text ("Error Opening
// file: ", "Error in LSeek in file: ", "Error in Read in file: ", "Error
// Closing file: "), the path, a line feed and the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recordlib/tstr.h"

namespace KBT {

class TextLineReader {
 public:
  enum Encoding { kLatin1 = 0, kUtf8 = 1, kUtf16LE = 2, kUtf16BE = 3 };

  // Lines longer than this many characters (bytes in a file without a mark
  // or in UTF-8, code units in UTF-16) are an Error.
  static constexpr uint32_t kMaxLineLength = 2147483647;

  // maxLineLength: kMaxLineLength but in tests.
  explicit TextLineReader(const WChar* path, uint32_t maxLineLength = kMaxLineLength);
  ~TextLineReader();
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  // The next line, without its end.
  Tstr<WChar> ReadLine();
  // True when every byte of the file has been handed out.
  bool AtEnd();
  int GetEncoding() const { return encoding_; }
  // Closes the file; later reads see the end.
  void Close();

 private:
  static constexpr size_t kBufferSize = 1024;
  // Reads the byte-order mark, or goes back to the first byte without one.
  void DetectEncoding();
  // Next byte, or -1 at the end of the file.
  int NextByte();
  // Appends the bytes of the buffer up to the line's end (dropping "\r") to
  // `line`; true when the line ended there.
  bool TakeLineBytes(std::string& line);
  void Fill();
  [[noreturn]] void Fail(const char* what) const;

  int fd_ = -1;
  Tstr<WChar> fileName_;
  uint8_t buffer_[kBufferSize];
  size_t position_ = 0;
  size_t end_ = 0;
  bool endOfFile_ = false;
  int encoding_ = kLatin1;
  uint32_t maxLineLength_;
};

}  // namespace KBT
