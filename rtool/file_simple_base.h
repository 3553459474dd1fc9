// File_SimpleBase: the plug-in's abstract file, implemented by the unbuffered
// temp file (FileUnbuffered) and by the writer of an input's pipe
// (WriteToNamedPipe). An implementation may refuse an operation that makes no
// sense for it (a pipe cannot seek or read) by throwing Error.
// One thread at a time uses an object.
#pragma once

#include <cstdint>

#include "recordlib/tstr.h"

namespace KBT {

class File_SimpleBase {
 public:
  virtual ~File_SimpleBase() = default;

  // The name the file was opened with.
  virtual Tstr<WChar> GetFileName() const = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // Logical position.
  virtual int64_t Tell() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual bool IsEOF() = 0;
  virtual bool CanSeek() const = 0;
  virtual void LSeek(int64_t position) = 0;
  // Returns the bytes read: fewer than n only at the end of the file.
  virtual uint32_t Read(void* destination, uint32_t n) = 0;
  // Returns the bytes written (all of them, or it throws).
  virtual uint32_t Write(const void* data, uint32_t n) = 0;
  // Rewrites the start of the file with the header, then closes it.
  virtual bool WriteHeaderAndClose(const void* header, uint32_t n) = 0;
};

}  // namespace KBT
