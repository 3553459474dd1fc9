// RecordSpillCache: every record an input receives, kept until R has read it
// as often as it likes.
//
// Records are kept back to back as record bytes (the fixed part, then, when
// the layout has variable data, the int32 length and the variable bytes):
// first in a 1,048,576-byte block of the cache's own; when that is full, in one
// block the engine grants (asked for once); when that is full too, or the
// grant is smaller than what the cache holds, or the engine later shrinks its
// block below that, everything goes to a compressed temp file (see
// quicklz_buffered.h) and stays there. Reading hands the records out in the
// order they came, from the first one again after each Rewind().
//
// Threads: Add() runs on the engine's thread, Rewind() and ReadRecord() on the
// input's writer thread once all records are stored, and the engine may move
// or shrink its block (MI_ResetBufferLength) at any time, from any thread. One
// lock guards the block, so a reader never copies from a block that is being
// moved or given up.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "rtool/engine_callbacks.h"
#include "rtool/quicklz_buffered.h"

namespace KBT {

class RecordSpillCache {
 public:
  static constexpr uint64_t kOwnBlockBytes = 1048576;
  // The block goes to the temp file in pieces no larger than this.
  static constexpr uint64_t kSpillPieceBytes = 0x40000000;

  RecordSpillCache(int toolId, EngineCallbacks* engine, const RecordInfo* layout);
  // Frees the block, finishes and deletes the temp file.
  ~RecordSpillCache();
  RecordSpillCache(const RecordSpillCache&) = delete;
  RecordSpillCache& operator=(const RecordSpillCache&) = delete;

  // Stores one record. Throws Error "Unable to allocate memory for temp
  // file." when the own block is full and the engine grants nothing, and the
  // temp file's errors.
  void Add(const RecordData* record);
  // The next ReadRecord() starts again at the first record; finishes the temp
  // file when records went there.
  void Rewind();
  // The next record, or null after the last one. The same record object is
  // handed out each time and is valid until the next call.
  SmartPointerRefObj<Record> ReadRecord();

  int64_t RecordsStored() const;
  bool HasSpilled() const;
  bool HoldsEngineBlock() const;
  const Tstr<WChar>& TempPath() const { return tempPath_; }
  // The layout of the records held (the input's; it outlives the cache).
  const RecordInfo* Layout() const { return layout_; }

  // The engine's call to move or shrink its block: 1 done, 2 the records went
  // to the temp file and the block is the engine's again, 0 failed (reported
  // to the engine as an error message). Never throws.
  static uint8_t MI_ResetBufferLength(void* context, const void* oldBlock, void* newBlock,
                                      uint64_t newLength);

 private:
  uint64_t RecordSize(const uint8_t* bytes) const;
  void SpillToFile(bool releaseEngineBlock);
  void ReleaseBlock(bool releaseEngineBlock);
  void ReadFromFile(Record* record);
  void ReadOneFromFile(Record* record);
  uint8_t ResetBufferLength(const void* oldBlock, void* newBlock, uint64_t newLength);

  int toolId_;
  EngineCallbacks* engine_;
  const RecordInfo* layout_;
  int32_t fixedSize_;
  bool hasVarData_;

  mutable std::recursive_mutex mutex_;
  int64_t recordsStored_ = 0;
  Tstr<WChar> tempPath_;
  std::unique_ptr<QuickLzBufferedOutput> writer_;
  bool ownBlock_ = false;
  bool askedEngine_ = false;
  uint8_t* block_ = nullptr;
  uint64_t used_ = 0;
  uint64_t capacity_ = 0;
  MemoryCallbacks memoryCallbacks_;

  int64_t recordsRead_ = 0;
  uint64_t readOffset_ = 0;  // kept as a distance, so a moved block needs no rebasing
  SmartPointerRefObj<Record> scratch_;
  std::unique_ptr<QuickLzBufferedInput> reader_;
};

}  // namespace KBT
