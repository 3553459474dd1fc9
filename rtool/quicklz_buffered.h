// QuickLzBufferedOutput and QuickLzBufferedInput: the compressed temp file of
// an input record cache.
//
// The file is a sequence of blocks, each carrying 262,144 bytes of the data
// except the last, then an end word; all integers are little-endian uint32:
//
//   compressed block   w (1 <= w <= 262,143), then w bytes of one QuickLZ
//                      block (its own header included)
//   stored block       raw length | 0x80000000 (raw length <= 262,144), then
//                      the raw bytes
//   end                0
//
// A block is stored when compression gives nothing or no saving below
// 262,144 bytes. The data of all blocks, in order, is exactly the byte
// sequence written.
//
// Compression runs on the engine's worker threads: the writer fills one of a
// ring of four buffers while the others compress; blocks reach the file in the
// order their buffers were filled. Reading runs one block ahead on a worker
// thread. Without an engine everything happens on the caller's thread.
//
// Damage is an Error, never a short read: a length word out of range, a block
// cut short, a block whose decoded length differs from its header, and any
// read past the end word. An error raised on a worker thread is handed to the
// thread that reads or writes, as an Error; after a read error every later
// read of that reader fails with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/smart_pointer.h"
#include "rtool/engine_callbacks.h"
#include "rtool/file_simple_base.h"

namespace KBT {

constexpr uint32_t kQuickLzBlockBytes = 262144;

// One job at a time per buffer: Start() before handing the job over, Finish()
// at its end (with the error it raised, if any), Wait() for its end.
class QuickLzJobState {
 public:
  void Start();
  void Finish(bool failed, const Tstr<WChar>& message);
  // Waits for a started job; throws the job's error when it failed.
  void Wait();
  // Waits for a started job, dropping its error (cleanup paths).
  void WaitQuietly();
  bool Pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool pending_ = false;
  bool failed_ = false;
  Tstr<WChar> message_;
};

class QuickLzBufferedOutput {
 public:
  // Threaded (four buffers) with an engine, on the caller's thread without.
  QuickLzBufferedOutput(EngineCallbacks* engine, std::shared_ptr<File_SimpleBase> file);
  // Finishes the file when Finish() was not called; errors are dropped there.
  ~QuickLzBufferedOutput();
  QuickLzBufferedOutput(const QuickLzBufferedOutput&) = delete;
  QuickLzBufferedOutput& operator=(const QuickLzBufferedOutput&) = delete;

  void Write(const void* data, uint64_t n);
  // Writes every block still held, then the end word, and closes the file.
  void Finish();

 private:
  struct Buffer {
    QuickLzBufferedOutput* owner;
    std::vector<uint8_t> input;
    std::vector<uint8_t> compressed;
    uint32_t fill = 0;
    uint32_t compressedLength = 0;
    QuickLzJobState job;
  };
  static void CompressJob(void* buffer);
  void Compress(Buffer& b);
  void WriteBlock(Buffer& b);
  // After a failure: waits for every job still running and empties the ring.
  void ResetRing();

  EngineCallbacks* engine_;
  std::shared_ptr<File_SimpleBase> file_;
  std::vector<std::unique_ptr<Buffer>> ring_;
  size_t current_ = 0;
  bool finished_ = false;
};

class QuickLzBufferedInput {
 public:
  // Starts reading the first block at once (on a worker thread with an engine).
  QuickLzBufferedInput(EngineCallbacks* engine, std::shared_ptr<File_SimpleBase> file);
  ~QuickLzBufferedInput();
  QuickLzBufferedInput(const QuickLzBufferedInput&) = delete;
  QuickLzBufferedInput& operator=(const QuickLzBufferedInput&) = delete;

  // Exactly n bytes, or an Error.
  void Read(void* destination, uint64_t n);

 private:
  struct Buffer {
    QuickLzBufferedInput* owner;
    std::vector<uint8_t> data;
    std::vector<uint8_t> staging;
    uint32_t available = 0;
    uint32_t position = 0;
    QuickLzJobState job;
  };
  static void ReadJob(void* buffer);
  void ReadBlock(Buffer& b);
  void ReadUnchecked(void* destination, uint64_t n);
  void StartRead(Buffer& b);

  EngineCallbacks* engine_;
  std::shared_ptr<File_SimpleBase> file_;
  std::unique_ptr<Buffer> current_;
  std::unique_ptr<Buffer> other_;
  bool first_ = true;
  bool atEnd_ = false;  // the end word has been read
  // The first read error, thrown again by every later Read: the blocks
  // behind a damaged one must not pass for the data that followed.
  bool failed_ = false;
  Tstr<WChar> failure_;
};

}  // namespace KBT
