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
// Side words: a caller may keep a few uint32 words with each record (the
// input keeps its factor codes so), as many with every record. They are
// stored behind the record's bytes, go to the temp file with it and come back
// with it, so what the cache holds in memory stays bounded whatever the count
// of records.
//
// Reading goes a batch at a time: Next() copies whole records into a batch
// of its own under one lock and hands them out from there without any lock
// or copy of their own. Once a write
// of the temp file fails the cache is broken: it takes no more records and
// serves none, failing each call with that first error.
//
// Threads: Add() runs on the engine's thread, Rewind() and ReadRecord() on the
// input's writer thread once all records are stored, and the engine may move
// or shrink its block (MI_ResetBufferLength) at any time, from any thread. One
// lock guards the block, so a reader never copies from a block that is being
// moved or given up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
  // temp file's errors. A failed write of the temp file breaks the cache: the
  // record is not stored, the records before it cannot all be served, so
  // every later Add, Rewind and ReadRecord throws that first error again.
  void Add(const RecordData* record) { Add(record, nullptr, 0); }
  // The same with `count` side words; every record of a cache has the same
  // count (a different one throws an internal Error and stores nothing).
  void Add(const RecordData* record, const uint32_t* sideWords, uint32_t count);
  // The next ReadRecord() starts again at the first record; finishes the temp
  // file when records went there (a failure there breaks the cache too).
  void Rewind();
  // The next record, or null after the last one. The same record object is
  // handed out each time and is valid until the next call.
  SmartPointerRefObj<Record> ReadRecord();
  // The next record in place: its bytes and its side words, valid until the
  // next call of Next, ReadRecord or Rewind; false after the last record.
  // Takes the lock once per batch, not per record. Next and ReadRecord share
  // one position.
  bool Next(const RecordData*& record, const uint32_t*& sideWords);
  // Bytes a batch gathers before it is handed out (at least one record).
  static constexpr size_t kBatchBytes = 256 * 1024;
  // True once a write of the temp file has failed.
  bool IsBroken() const;

  int64_t RecordsStored() const;
  // Side words per record (0 before the first record).
  uint32_t SideWordCount() const;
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
  void FillBatch();
  // Reads the next item of the temp file into the batch at `at`; returns
  // where it ends.
  size_t ReadItemFromFile(size_t at);
  void SpillToFile(bool releaseEngineBlock);
  // Runs a write of the temp file; when it throws, breaks the cache with its
  // error (one that is no Error is named by `where`) and lets the error go on.
  void BreakOnFailure(const char16_t* where, const std::function<void()>& write);
  void Break(const Tstr<WChar>& message);
  void FinishWriter();
  void ReleaseBlock(bool releaseEngineBlock);
  void SkipItemsInFile(int64_t count);
  uint8_t ResetBufferLength(const void* oldBlock, void* newBlock, uint64_t newLength);

  int toolId_;
  EngineCallbacks* engine_;
  const RecordInfo* layout_;
  int32_t fixedSize_;
  bool hasVarData_;

  mutable std::recursive_mutex mutex_;
  int64_t recordsStored_ = 0;
  uint32_t sideWords_ = 0;  // fixed by the first record
  uint32_t sideBytes_ = 0;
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

  // The batch being handed out (reader's thread only). An item starts at an
  // 8-byte aligned offset of batchItems_ with its side words; the record
  // follows at the next 8-byte boundary (RecordAt), so both are aligned.
  // batchAt_ is the index of the next item.
  static size_t Aligned(size_t n) { return (n + 7) & ~size_t{7}; }
  size_t RecordAt(size_t item) const { return Aligned(item + sideBytes_); }
  std::vector<uint8_t> batch_;
  std::vector<size_t> batchItems_;
  size_t batchAt_ = 0;

  // Set by the first failed write of the temp file, for good.
  bool broken_ = false;
  Tstr<WChar> brokenMessage_;
};

}  // namespace KBT
