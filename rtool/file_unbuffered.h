// FileUnbuffered: the input cache's temp file, written once and read back
// once, past the operating system's file cache.
//
// The file is opened with O_DIRECT, and all transfers go through two aligned
// half-buffers (of the buffer size / 16,384 x 8,192 bytes each) at offsets
// that are multiples of the half size: while reading, the half after the one
// being consumed is already read; while writing, a half is written whole when
// it is full. The last write is padded with zeros to a multiple of 8,192 bytes
// and the file is cut back to its logical size when it closes. Transfers are
// synchronous pread/pwrite calls. A write that the kernel refuses or cuts
// short on the unbuffered descriptor (a disk that fills, a file-size limit)
// goes on through the file cache, so that its error names the real cause.
//
// Where the file system refuses O_DIRECT (tmpfs), the same scheme runs on an
// ordinary descriptor. The machine setting UseBasicIO (environment variable
// VORLENT_USE_BASIC_IO, see platform/registry.h) turns the scheme off: every
// operation is then the plain synchronous call, with no buffer, padding or
// trimming. The setting is read once per process, on first use.
//
// One thread at a time uses an object.
#pragma once

#include <cstdint>
#include <memory>

#include "recordlib/tstr.h"
#include "rtool/file_simple_base.h"

namespace KBT {

class FileUnbuffered : public File_SimpleBase {
 public:
  static constexpr uint32_t cMinBufferSize = 16384;
  static constexpr uint32_t cSectorSize = 8192;

  FileUnbuffered();
  ~FileUnbuffered() override;
  FileUnbuffered(const FileUnbuffered&) = delete;
  FileUnbuffered& operator=(const FileUnbuffered&) = delete;

  // The process-wide UseBasicIO setting.
  static bool UseBasicIO();
  // Tests only: forces the setting for objects constructed afterwards
  // (-1 returns to the machine setting).
  static void OverrideUseBasicIOForTesting(int value);

  void SetBufferSize(uint32_t size);
  void OpenForWrite(const Tstr<WChar>& path);
  void OpenForRead(const Tstr<WChar>& path);
  // Ends the read-ahead; afterwards reads return nothing.
  void CancelPending();
  // Writes out what the current half holds (padded); returns the logical size.
  int64_t FlushWrite();
  // Closes; trimTo >= 0 cuts the file to that size (writing: the logical size).
  // The descriptor is closed even when the last write or the cut fails.
  void CloseTrim(int64_t trimTo);

  // Whether this object uses the plain calls, and whether its descriptor is unbuffered.
  bool IsBasicIO() const { return basic_; }
  bool IsDirectIO() const { return direct_; }
  // Bytes of each half (0 without a buffer).
  uint32_t HalfSize() const { return buffer_ ? halfA_.size : 0; }

  Tstr<WChar> GetFileName() const override { return name_; }
  bool IsOpen() const override { return fd_ >= 0; }
  void Close() override { CloseTrim(-1); }
  int64_t Tell() override;
  int64_t GetFileSize() override { return fileSize_; }
  bool IsEOF() override;
  bool CanSeek() const override { return true; }
  void LSeek(int64_t position) override { Seek(position, false); }
  uint32_t Read(void* destination, uint32_t n) override;
  uint32_t Write(const void* data, uint32_t n) override;
  bool WriteHeaderAndClose(const void* header, uint32_t n) override;

 private:
  // One half of the buffer. Reading: its data lie in [position, begin + size)
  // and offset is the file offset of begin (lowered for a short last half so
  // that offset + (position - begin) stays the file position). Writing: the
  // bytes [begin, position) wait to be written at the next offset.
  struct Half {
    uint8_t* begin = nullptr;
    uint32_t size = 0;
    uint8_t* position = nullptr;
    bool eof = false;
    int64_t offset = INT64_MAX;
  };

  void Seek(int64_t position, bool force);
  void StartRead(Half& half, int64_t offset);
  bool AdvanceRead();
  void EmptyHalves();
  void FreeBuffer();
  void WriteAt(const uint8_t* data, size_t n, int64_t offset, const char* what);
  // Turns O_DIRECT off on the open descriptor; false when that fails.
  bool DropDirectIO();
  // Closes the descriptor and frees the buffer, whatever state the file is in.
  void ReleaseDescriptor();
  [[noreturn]] void Fail(const Tstr<WChar>& prefix, int err) const;
  static bool Empty(const Half& h) { return h.position >= h.begin + h.size; }

  const bool basic_;
  bool direct_ = false;
  int64_t fileSize_ = 0;
  uint8_t* buffer_ = nullptr;
  Tstr<WChar> name_;
  bool writing_ = false;
  int fd_ = -1;
  int64_t nextOffset_ = 0;
  Half halfA_, halfB_;
  Half* current_ = &halfA_;
  Half* other_ = &halfB_;
  bool inputCancelled_ = false;
  // Set by FlushWrite until the next Write, so that closing after a header
  // rewrite does not write the old tail over the header again.
  bool flushed_ = false;
  int64_t flushedSize_ = 0;
};

}  // namespace KBT
