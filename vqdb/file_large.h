// File_Large: a file of the database format, by path and descriptor, with
// exact-count reads and writes and 64-bit positions (files past 2 GiB are read
// and written like any other).
//
// Paths are narrowed to bytes as the rest of the system narrows them: a code
// unit of 256 or more becomes '?', and a narrowed path holding '?' is refused
// before any file is touched, because it could name another file than the
// caller meant.
#pragma once

#include <cstdint>

#include "recordlib/tstr.h"

namespace Vorlent::OpenVQDB {

class File_Large {
 public:
  File_Large() = default;
  ~File_Large() { Close(); }
  File_Large(const File_Large&) = delete;
  File_Large& operator=(const File_Large&) = delete;

  // Opens an existing file for reading.
  void OpenForRead(KBT::Tstr<KBT::WChar> path);
  // Creates or truncates the file for writing, readable and writable by its
  // owner (the process umask applies), as ordinary files are.
  void OpenForWrite(KBT::Tstr<KBT::WChar> path);

  // Reads exactly n bytes or throws "Error in Read: Unexpected number of bytes
  // to read" followed by the system's text.
  unsigned Read(void* buffer, unsigned n);
  // Writes exactly n bytes or throws "Error in Write: " and the system's text.
  unsigned Write(const void* data, unsigned n);
  // Absolute position.
  void LSeek(int64_t position);
  int64_t Tell() const;
  // The file's size now, for checking lengths read from it before they are
  // believed.
  int64_t Size() const;
  // Closes an open descriptor; nothing when closed. Never throws: a file is
  // written through by Write, so close has nothing left to report.
  void Close();

  bool IsOpen() const { return descriptor_ >= 0; }
  const KBT::Tstr<KBT::WChar>& GetPath() const { return path_; }

  // Throws Error(prefix + the system's text for the current errno).
  [[noreturn]] static void GetAndThrowError(const KBT::Tstr<KBT::WChar>& prefix);

 private:
  void Open(KBT::Tstr<KBT::WChar> path, int flags, const char* prefix);

  KBT::Tstr<KBT::WChar> path_;
  int descriptor_ = -1;
};

}  // namespace Vorlent::OpenVQDB
