/*
 * Stores records in arrival order and replays them, moving from a private heap block to an engine
 * block to a temp file as room runs out. A non-null block_ means every stored record is in memory;
 * once it is null, what was stored is in the file, written through writer_ and read back through
 * reader_. Add fills whichever store is current, while Next draws on batches that FillBatch copies
 * from that same store. recordsRead_ counts records already batched, so reading can change from
 * block to file between two records. Whoever touches block_, used_, capacity_ or the file objects
 * holds mutex_; the private helpers expect their caller to hold it.
 */
#include "rtool/record_spill_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/glot.h"
#include "recordlib/message.h"
#include "recordlib/utf8_text.h"
#include "rtool/file_unbuffered.h"

namespace KBT {

namespace {

const char kNoMemory[] = "Unable to allocate memory for temp file.";
const char kCorruptRecord[] =
    "Internal Error in RecordSpillCache::ReadRecord: the temp file holds a damaged record.";

}  // namespace

// memoryCallbacks_ carries `this` as its context and its own address goes to the engine, so the
// cache must stay at one address while the engine may call back.
RecordSpillCache::RecordSpillCache(int toolId, EngineCallbacks* engine, const RecordInfo* layout)
    : toolId_(toolId),
      engine_(engine),
      layout_(layout),
      fixedSize_(layout->GetFixedRecordSize()),
      hasVarData_(layout->HasVarData()),
      memoryCallbacks_{8, this, MI_ResetBufferLength} {}

RecordSpillCache::~RecordSpillCache() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ReleaseBlock(true);
  reader_.reset();
  scratch_ = nullptr;
  writer_.reset();  // finishes the file; its errors cannot be reported from here
  // Comes after writer_.reset(), so finishing the file cannot write to it after the unlink. After
  // Break the path is already empty and nothing is unlinked twice.
  if (!tempPath_.IsEmpty()) ::unlink(WideToUtf8(tempPath_).c_str());
}

int64_t RecordSpillCache::RecordsStored() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return recordsStored_;
}

uint32_t RecordSpillCache::SideWordCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sideWords_;
}

bool RecordSpillCache::HasSpilled() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return !tempPath_.IsEmpty();
}

bool RecordSpillCache::IsBroken() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return broken_;
}

bool RecordSpillCache::HoldsEngineBlock() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return block_ && !ownBlock_;
}

// Reads only members set in the constructor, so Add may call it before locking. With a fixed size
// of 20 and a length word of 5 the result is 20 + 4 + 5 = 29; side words are not counted.
uint64_t RecordSpillCache::RecordSize(const uint8_t* bytes) const {
  uint64_t size = static_cast<uint64_t>(fixedSize_);
  if (hasVarData_) size += 4 + static_cast<uint32_t>(LoadInt32(bytes + fixedSize_));
  return size;
}

// ownBlock_ decides between free() and the engine's release call; mixing them up would corrupt a
// heap. Pass false when the engine is taking the block back itself, or it would be released twice.
void RecordSpillCache::ReleaseBlock(bool releaseEngineBlock) {
  if (block_) {
    if (ownBlock_)
      std::free(block_);
    else if (releaseEngineBlock && engine_)
      engine_->ReleaseMemory(engine_->Handle, block_);
  }
  block_ = nullptr;
  ownBlock_ = false;
  used_ = 0;
  capacity_ = 0;
}

// Ends with block_ null and writer_ set, the state in which Add writes straight to the file. On
// failure the block and its records stay as they were.
void RecordSpillCache::SpillToFile(bool releaseEngineBlock) {
  if (!writer_) {
    const WChar* path = engine_->NewTempFilePath(engine_->Handle, u"tmp");
    Tstr<WChar> p(path);
    auto file = std::make_shared<FileUnbuffered>();
    file->OpenForWrite(p);
    // Set only once the file is open, so HasSpilled() and the later unlinks never act on a path
    // that could not be opened.
    tempPath_ = p;
    writer_ = std::make_unique<QuickLzBufferedOutput>(engine_, file);
  }
  try {
    for (uint64_t done = 0; done < used_;) {
      uint64_t piece = used_ - done < kSpillPieceBytes ? used_ - done : kSpillPieceBytes;
      writer_->Write(block_ + done, piece);
      done += piece;
    }
  } catch (...) {
    // The block still holds every record, and the file only a part of them:
    // a later spill must not append the block to that part again.
    writer_.reset();
    ::unlink(WideToUtf8(tempPath_).c_str());
    tempPath_ = Tstr<WChar>();
    throw;
  }
  ReleaseBlock(releaseEngineBlock);
}

void RecordSpillCache::Add(const RecordData* record, const uint32_t* sideWords, uint32_t count) {
  const uint8_t* bytes = RecordBytes(record);
  const uint64_t r = RecordSize(bytes);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (broken_) throw Error(brokenMessage_);
  // recordsStored_ grows only after a successful store, so a first Add that fails does not fix the
  // side word count.
  if (recordsStored_ == 0) {
    sideWords_ = count;
    sideBytes_ = count * 4;
  } else if (count != sideWords_) {
    throw Error("Internal Error in RecordSpillCache::Add: the records differ in their side words.");
  }
  const uint64_t s = r + sideBytes_;
  // True for the first record only while nothing has spilled: after a spill writer_ is set, which
  // keeps a second block from being started behind the file.
  if (!block_ && !writer_) {
    block_ = static_cast<uint8_t*>(std::malloc(kOwnBlockBytes));
    if (!block_) throw Error(Glot::s_pOneLang->XL(kNoMemory));
    ownBlock_ = true;
    capacity_ = kOwnBlockBytes;
  }
  // Runs at most twice. With 1,048,000 bytes used and s = 1,000, only 576 are free; a grant of
  // 4,194,304 lets the second pass store the record, while a grant still too small makes that pass
  // spill and leave the loop.
  for (;;) {
    if (!block_) break;
    // used_ never exceeds capacity_, so the subtraction cannot wrap, as used_ + s could.
    if (capacity_ - used_ >= s) {
      std::memcpy(block_ + used_, bytes, r);
      if (sideBytes_) std::memcpy(block_ + used_ + r, sideWords, sideBytes_);
      used_ += s;
      ++recordsStored_;
      return;
    }
    if (!ownBlock_ || askedEngine_) {
      BreakOnFailure(u"RecordSpillCache::Add", [this] { SpillToFile(true); });
      break;
    }
    if (!engine_) throw Error(Glot::s_pOneLang->XL(kNoMemory));
    uint64_t granted = 0;
    void* engineBlock =
        engine_->RequestMemory(engine_->Handle, toolId_, &memoryCallbacks_, &granted);
    // askedEngine_ is still false here and the own block is untouched, so a later Add can ask
    // again.
    if (!engineBlock) throw Error(Glot::s_pOneLang->XL(kNoMemory));
    askedEngine_ = true;
    // A grant of 65,536 cannot take over 1,048,000 stored bytes, so it goes straight back and the
    // own block is spilled instead.
    if (granted < used_) {
      engine_->ReleaseMemory(engine_->Handle, engineBlock);
      BreakOnFailure(u"RecordSpillCache::Add", [this] { SpillToFile(true); });
      break;
    }
    std::memcpy(engineBlock, block_, used_);
    std::free(block_);
    block_ = static_cast<uint8_t*>(engineBlock);
    ownBlock_ = false;
    capacity_ = granted;
  }
  // Reached only after a spill, now or earlier, so writer_ is set and the new record lands behind
  // all older ones. The count rises after both writes, never for half an item.
  BreakOnFailure(u"RecordSpillCache::Add", [&] {
    writer_->Write(bytes, r);
    if (sideBytes_) writer_->Write(sideWords, sideBytes_);
  });
  ++recordsStored_;
}

void RecordSpillCache::BreakOnFailure(const char16_t* where, const std::function<void()>& write) {
  try {
    write();
  } catch (const Error& e) {
    Break(e.GetMessage());
    throw;
  } catch (...) {
    Break(MSG_NoXL(u"An unknown error occurred in @1.", where));
    throw;
  }
}

void RecordSpillCache::Break(const Tstr<WChar>& message) {
  // A later failure must not replace the first message, which is the one callers keep getting.
  if (broken_) return;
  broken_ = true;
  brokenMessage_ = message;
  // Nothing stored can be served any more: the memory and the disk go back
  // now, not when the input is destroyed (the disk may be the one that filled).
  reader_.reset();
  writer_.reset();
  ReleaseBlock(true);
  if (!tempPath_.IsEmpty()) ::unlink(WideToUtf8(tempPath_).c_str());
  tempPath_ = Tstr<WChar>();
}

uint8_t RecordSpillCache::MI_ResetBufferLength(void* context, const void* oldBlock, void* newBlock,
                                               uint64_t newLength) {
  // Exceptions stop here because the caller is the engine, reached through a plain callback.
  auto* cache = static_cast<RecordSpillCache*>(context);
  try {
    return cache->ResetBufferLength(oldBlock, newBlock, newLength);
  } catch (const Error& e) {
    Tstr<WChar> m = e.GetMessage();
    if (!m.IsEmpty() && cache->engine_)
      cache->engine_->ReportMessage(cache->engine_->Handle, cache->toolId_, 3, m.c_str());
  } catch (...) {
    if (cache->engine_)
      cache->engine_->ReportMessage(
          cache->engine_->Handle, cache->toolId_, 3,
          MSG_NoXL(u"An unknown error occurred in @1.", u"MI_ResetBufferLength").c_str());
  }
  return 0;
}

uint8_t RecordSpillCache::ResetBufferLength(const void* oldBlock, void* newBlock,
                                            uint64_t newLength) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Also refuses a call that arrives after the records have spilled, since block_ is null by then.
  if (!block_ || ownBlock_ || oldBlock != block_)
    throw Error("Internal Error in MI_ResetBufferLength: the block is not the one granted.");
  // With 3,000,000 bytes used, a new length of 2,000,000 spills, but exactly 3,000,000 keeps the
  // block; the next Add then finds no room and spills.
  if (newLength < used_) {
    SpillToFile(false);  // the block goes back to the engine, which frees it
    return 2;
  }
  if (newBlock != oldBlock) {
    // The two blocks may overlap, hence memmove. The old one is not released here.
    std::memmove(newBlock, block_, used_);
    block_ = static_cast<uint8_t*>(newBlock);
  }
  capacity_ = newLength;
  return 1;
}

void RecordSpillCache::Rewind() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (broken_) throw Error(brokenMessage_);
  recordsRead_ = 0;
  readOffset_ = 0;
  batchItems_.clear();
  batchAt_ = 0;
  if (!scratch_) scratch_ = layout_->CreateRecord();
  reader_.reset();
  FinishWriter();
}

void RecordSpillCache::FinishWriter() {
  if (!writer_) return;
  BreakOnFailure(u"RecordSpillCache::Rewind", [this] {
    // Moving the writer out leaves writer_ null even if Finish() throws, so the file is finished
    // once and later calls do nothing.
    std::unique_ptr<QuickLzBufferedOutput> w = std::move(writer_);
    w->Finish();
  });
}

SmartPointerRefObj<Record> RecordSpillCache::ReadRecord() {
  const RecordData* record = nullptr;
  const uint32_t* sideWords = nullptr;
  if (!Next(record, sideWords)) return SmartPointerRefObj<Record>();
  if (!scratch_) scratch_ = layout_->CreateRecord();
  Record* r = scratch_.get();
  r->Reset();
  const uint8_t* p = RecordBytes(record);
  if (hasVarData_) {
    const uint32_t l = static_cast<uint32_t>(LoadInt32(p + fixedSize_));
    // The room for the variable part must exist before the copy, which writes fixedSize_ + 4 + l
    // bytes.
    r->Allocate(l);
    std::memcpy(r->RawBuffer(), p, RecordSize(p));
    r->SetReadVarDataLength(static_cast<int32_t>(l));
  } else {
    std::memcpy(r->RawBuffer(), p, static_cast<size_t>(fixedSize_));
  }
  return scratch_;
}

bool RecordSpillCache::Next(const RecordData*& record, const uint32_t*& sideWords) {
  // Touches only reader-side members, hence no lock. Records already batched are still handed out
  // if the cache breaks meanwhile; the error shows at the next FillBatch.
  if (batchAt_ == batchItems_.size()) {
    FillBatch();
    if (batchItems_.empty()) return false;
  }
  const size_t at = batchItems_[batchAt_++];
  sideWords = reinterpret_cast<const uint32_t*>(batch_.data() + at);
  record = reinterpret_cast<const RecordData*>(batch_.data() + RecordAt(at));
  return true;
}

void RecordSpillCache::FillBatch() {
  batchItems_.clear();
  batchAt_ = 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (broken_) throw Error(brokenMessage_);
  size_t end = 0;
  // The limit is tested before each record, so the last one may run past kBatchBytes and a single
  // huge record still gets through.
  while (recordsRead_ < recordsStored_ && end < kBatchBytes) {
    if (block_) {
      const uint8_t* p = block_ + readOffset_;
      const uint64_t size = RecordSize(p);
      // With 4 side bytes and a 21-byte record, the first item starts at 0, its record at 8, and
      // it ends at 29; the next starts at 32 with its record at 40. The block has the record
      // first, the batch the side words first.
      const size_t at = Aligned(end);
      const size_t recordAt = RecordAt(at);
      if (batch_.size() < recordAt + size) batch_.resize(recordAt + size);
      if (sideBytes_) std::memcpy(batch_.data() + at, p + size, sideBytes_);
      std::memcpy(batch_.data() + recordAt, p, size);
      batchItems_.push_back(at);
      end = recordAt + size;
      readOffset_ += size + sideBytes_;
    } else {
      // The file's reader opens at the first record read from the file and
      // lets it go after the last one.
      try {
        if (!reader_) {
          FinishWriter();
          auto file = std::make_shared<FileUnbuffered>();
          file->OpenForRead(tempPath_);
          reader_ = std::make_unique<QuickLzBufferedInput>(engine_, file);
          // Passes over what was already batched, from the block or from a reader since dropped:
          // with recordsRead_ at 5, the next item read is the sixth.
          SkipItemsInFile(recordsRead_);
        }
        const size_t at = Aligned(end);
        end = ReadItemFromFile(at);
        batchItems_.push_back(at);
      } catch (...) {
        // A read that failed inside a record leaves the reader in its middle;
        // the next read starts from the first record again and meets the same
        // damage. The records before it are handed out first.
        reader_.reset();
        if (!batchItems_.empty()) return;
        throw;
      }
    }
    // Skipped when a read fails, so the count still names the first record not yet batched.
    ++recordsRead_;
  }
  if (!block_ && recordsRead_ == recordsStored_) reader_.reset();
}

size_t RecordSpillCache::ReadItemFromFile(size_t at) {
  const uint64_t head = static_cast<uint64_t>(fixedSize_) + (hasVarData_ ? 4 : 0);
  const size_t recordAt = RecordAt(at);
  if (batch_.size() < recordAt + head) batch_.resize(recordAt + head);
  reader_->Read(batch_.data() + recordAt, head);
  uint64_t size = head;
  if (hasVarData_) {
    const int32_t l = LoadInt32(batch_.data() + recordAt + fixedSize_);
    // The sign is tested before the casts to unsigned, where -1 would become an enormous size. The
    // sum is taken in 64 bits and cannot overflow.
    if (l < 0 || static_cast<int64_t>(head) + l > kMaxRecordBytes) throw Error(kCorruptRecord);
    // Grown a piece at a time as the bytes arrive, so that a damaged length
    // word costs no more memory than the file really holds.
    for (uint64_t done = 0; done < static_cast<uint64_t>(l);) {
      const uint64_t piece =
          std::min<uint64_t>(static_cast<uint64_t>(l) - done, Record::kReadPieceBytes);
      if (batch_.size() < recordAt + head + done + piece)
        batch_.resize(recordAt + head + done + piece);
      reader_->Read(batch_.data() + recordAt + head + done, piece);
      done += piece;
    }
    size += static_cast<uint64_t>(l);
    // The getters trust the value slots: a damaged file must not hand out a
    // record whose values lie outside it.
    try {
      layout_->CheckVarDataBounds(batch_.data() + recordAt, size);
    } catch (const Error&) {
      throw Error(kCorruptRecord);
    }
  }
  // The file holds side words behind the record, but they go in front of it in the batch. That
  // space already exists, because recordAt is at least at + sideBytes_.
  if (sideBytes_) reader_->Read(batch_.data() + at, sideBytes_);
  return recordAt + static_cast<size_t>(size);
}

// Reads and drops the bytes, so the cost grows with count. The length word must be taken from the
// buffer before the loop below overwrites it.
void RecordSpillCache::SkipItemsInFile(int64_t count) {
  std::vector<uint8_t> skipped;
  const uint64_t head = static_cast<uint64_t>(fixedSize_) + (hasVarData_ ? 4 : 0);
  for (int64_t i = 0; i < count; ++i) {
    if (skipped.size() < head) skipped.resize(head);
    reader_->Read(skipped.data(), head);
    uint64_t rest = sideBytes_;
    if (hasVarData_) {
      const int32_t l = LoadInt32(skipped.data() + fixedSize_);
      if (l < 0 || static_cast<int64_t>(head) + l > kMaxRecordBytes) throw Error(kCorruptRecord);
      rest += static_cast<uint64_t>(l);
    }
    while (rest > 0) {
      const uint64_t piece = std::min<uint64_t>(rest, Record::kReadPieceBytes);
      if (skipped.size() < piece) skipped.resize(piece);
      reader_->Read(skipped.data(), piece);
      rest -= piece;
    }
  }
}

}  // namespace KBT
