/*
 * Streams a byte sequence to and from a temp file in separately compressed blocks, with the work
 * optionally moved to worker threads. On the way out, a full buffer goes to a compress job, and
 * the caller's thread alone writes the results, oldest first. On the way in, one buffer is
 * consumed while the other is filled from the file. Hand-overs between threads go through the
 * buffer's job state: it is started before the job is launched, and what the job produced is used
 * only after a wait.
 */
#include "rtool/quicklz_buffered.h"

#include <algorithm>
#include <cstring>

#include "recordlib/message.h"
#include "rtool/quicklz.h"

namespace KBT {

namespace {

// Block lengths reach 262,144 (0x40000) at most, so the top bit of the length word is free to mark
// raw bytes.
constexpr uint32_t kStoredBit = 0x80000000u;

const char kCorrupt[] = "Internal Error in QuickLzBufferedInput<TFileP>::Read: corrupt file.";
const char kShortRaw[] =
    "Internal Error in QuickLzBufferedInput<TFileP>::Read: Not enough bytes read";
const char kShortBlock[] =
    "Internal Error in QuickLzBufferedInput<TFileP>::Read: Not enough bytes read (2)";
const char kCorruptDecoded[] =
    "Internal Error in QuickLzBufferedInput<TFileP>::Read: corrupt file. (2)";
const char kPastEnd[] =
    "Internal Error in QuickLzBufferedInput<TFileP>::Read: read past the end of the data.";

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads exactly n bytes or reports how many came.
uint32_t ReadFully(File_SimpleBase& file, void* destination, uint32_t n) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  uint32_t got = 0;
  // Partial reads are accepted and continued; only a return of 0 is taken for the end of the file.
  while (got < n) {
    uint32_t r = file.Read(d + got, n - got);
    if (r == 0) break;
    got += r;
  }
  return got;
}

void WriteFully(File_SimpleBase& file, const void* data, uint32_t n) {
  if (file.Write(data, n) != n)
    throw Error(
        "Internal Error in QuickLzBufferedOutput::WriteBlock: the temp file took fewer bytes.");
}

// The uncompressed length a QuickLZ block declares, after checking that its
// header agrees with the w bytes it arrived in; false for a damaged header.
bool DeclaredLength(const uint8_t* block, uint32_t w, uint32_t* length) {
  // A block with this signature but under 32 bytes falls through to the flags test, which rejects
  // its first byte, 0x51. *length may be set even when the result is false, so test the result
  // first.
  if (w >= 32 && std::memcmp(block, "QCLZ", 4) == 0) {
    *length = Load32(block + 12);
    return Load32(block + 8) == w;
  }
  if (w < 3) return false;
  uint8_t flags = block[0];
  if (flags & 0xFC) return false;
  if (flags & 2) {
    if (w < 9) return false;
    *length = Load32(block + 5);
    return Load32(block + 1) == w;
  }
  *length = block[2];
  return block[1] == (w & 0xFF);
}

}  // namespace

// Must run before the worker gets the job. If the job could finish first, this would set pending_
// again afterwards and Wait() would never return.
void QuickLzJobState::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = true;
  failed_ = false;
  message_ = Tstr<WChar>();
}

void QuickLzJobState::Finish(bool failed, const Tstr<WChar>& message) {
  // Notified under the lock: the moment a waiter sees the job done it may
  // destroy this object, so nothing here may touch it after the unlock.
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = false;
  failed_ = failed;
  message_ = message;
  done_.notify_all();
}

void QuickLzJobState::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wake-ups and jobs that ended before the wait, and lets a buffer
  // whose job was never started pass at once.
  done_.wait(lock, [this] { return !pending_; });
  if (failed_) {
    // Cleared so that one failure is thrown once; waiting again on the idle buffer returns
    // normally.
    failed_ = false;
    Tstr<WChar> m = message_;
    throw Error(m);
  }
}

void QuickLzJobState::WaitQuietly() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return !pending_; });
  failed_ = false;
}

bool QuickLzJobState::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

// ---------------------------------------------------------------- output

QuickLzBufferedOutput::QuickLzBufferedOutput(EngineCallbacks* engine,
                                             std::shared_ptr<File_SimpleBase> file)
    : engine_(engine), file_(std::move(file)) {
  size_t count = engine_ ? 4 : 1;
  for (size_t i = 0; i < count; ++i) {
    auto b = std::make_unique<Buffer>();
    b->owner = this;
    b->input.resize(kQuickLzBlockBytes);
    b->compressed.resize(QuickLzCompressBound(kQuickLzBlockBytes));
    // Jobs keep a raw pointer to their Buffer, and its mutex cannot be moved, so each one lives on
    // the heap at a fixed address.
    ring_.push_back(std::move(b));
  }
}

QuickLzBufferedOutput::~QuickLzBufferedOutput() {
  if (!finished_) {
    try {
      Finish();
    } catch (...) {
      // A destructor cannot report; Finish() is the call that reports.
    }
  }
  // Jobs work inside these buffers, so none may still be running when the ring is freed.
  for (auto& b : ring_) b->job.WaitQuietly();
}

// Entry point run on a worker. It can report success every time because Compress() turns an
// exception into length 0, which WriteBlock() writes raw. Finish() comes last, since the caller's
// thread may reuse the buffer right after it.
void QuickLzBufferedOutput::CompressJob(void* buffer) {
  Buffer* b = static_cast<Buffer*>(buffer);
  b->owner->Compress(*b);
  b->job.Finish(false, Tstr<WChar>());
}

void QuickLzBufferedOutput::Compress(Buffer& b) {
  try {
    b.compressedLength = QuickLzCompress(b.input.data(), b.compressed.data(), b.fill);
  } catch (...) {
    b.compressedLength = 0;  // stored raw instead
  }
}

void QuickLzBufferedOutput::WriteBlock(Buffer& b) {
  uint8_t word[4];
  // A full block the codec could only store comes back as 262,144 + 9 bytes, misses this range and
  // is written raw under the word 0x80040000. A shorter last block takes this branch even then:
  // 1,000 stored bytes go out as a 1,009-byte block.
  if (b.compressedLength >= 1 && b.compressedLength < kQuickLzBlockBytes) {
    Store32(word, b.compressedLength);
    WriteFully(*file_, word, 4);
    WriteFully(*file_, b.compressed.data(), b.compressedLength);
  } else {
    Store32(word, b.fill | kStoredBit);
    WriteFully(*file_, word, 4);
    WriteFully(*file_, b.input.data(), b.fill);
  }
  // A fill of 0 marks the buffer as free; Write() and Finish() use it to tell which buffers still
  // hold a block.
  b.fill = 0;
  b.compressedLength = 0;
}

// Drops whatever the ring holds. Each wait precedes the clearing, because a running job still
// reads fill and sets compressedLength.
void QuickLzBufferedOutput::ResetRing() {
  for (size_t i = 0; i < ring_.size(); ++i) {
    Buffer& b = *ring_[(current_ + 1 + i) % ring_.size()];
    b.job.WaitQuietly();
    b.fill = 0;
    b.compressedLength = 0;
  }
}

void QuickLzBufferedOutput::Write(const void* data, uint64_t n) {
  if (finished_)
    throw Error("Internal Error in QuickLzBufferedOutput::Write: the file is finished.");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    while (n > 0) {
      Buffer& b = *ring_[current_];
      // The current buffer is never left full, neither between passes nor between calls, so k is
      // at least 1 and the loop advances.
      uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, kQuickLzBlockBytes - b.fill));
      std::memcpy(b.input.data() + b.fill, p, k);
      b.fill += k;
      p += k;
      n -= k;
      if (b.fill < kQuickLzBlockBytes) continue;
      if (engine_) {
        b.job.Start();
        engine_->RunOnWorkerThread(engine_->Handle, CompressJob, &b);
        current_ = (current_ + 1) % ring_.size();
        Buffer& next = *ring_[current_];
        // The buffer after the newest block holds the oldest one. The first three full blocks find
        // it empty; the fourth wraps from index 3 to 0, waits for block 0 and writes it before the
        // buffer is refilled. File order therefore does not depend on which job ends first.
        if (next.fill != 0) {
          next.job.Wait();
          WriteBlock(next);
        }
      } else {
        Compress(b);
        WriteBlock(b);
      }
    }
  } catch (...) {
    ResetRing();
    throw;
  }
}

void QuickLzBufferedOutput::Finish() {
  if (finished_) return;
  // Set before any work, so after a failure neither a second call nor the destructor tries to
  // write again.
  finished_ = true;
  try {
    if (engine_) {
      Buffer& cur = *ring_[current_];
      if (cur.fill != 0) {
        cur.job.Start();
        engine_->RunOnWorkerThread(engine_->Handle, CompressJob, &cur);
      }
      // Starts one past the current buffer, at the oldest block, and ends on the current one: with
      // current_ = 1 the order is 2, 3, 0, 1.
      for (size_t i = 1; i <= ring_.size(); ++i) {
        Buffer& b = *ring_[(current_ + i) % ring_.size()];
        if (b.fill == 0) continue;
        b.job.Wait();
        WriteBlock(b);
      }
    } else if (ring_[0]->fill != 0) {
      Compress(*ring_[0]);
      WriteBlock(*ring_[0]);
    }
    // When no data was written, these four bytes are the whole file.
    uint8_t end[4] = {0, 0, 0, 0};
    WriteFully(*file_, end, 4);
    file_->Close();
  } catch (...) {
    ResetRing();
    throw;
  }
}

// ----------------------------------------------------------------- input

QuickLzBufferedInput::QuickLzBufferedInput(EngineCallbacks* engine,
                                           std::shared_ptr<File_SimpleBase> file)
    : engine_(engine), file_(std::move(file)) {
  for (auto* slot : {&current_, &other_}) {
    *slot = std::make_unique<Buffer>();
    (*slot)->owner = this;
    (*slot)->data.resize(kQuickLzBlockBytes);
    (*slot)->staging.resize(kQuickLzBlockBytes);
  }
  // Comes last because the job may run at once and needs both the owner pointer and the sized
  // buffers. A damaged first block does not throw here; its error waits in the job for the first
  // Read().
  StartRead(*current_);
}

QuickLzBufferedInput::~QuickLzBufferedInput() {
  // A read-ahead may still be using the file and these buffers.
  current_->job.WaitQuietly();
  other_->job.WaitQuietly();
}

// Both buffers read the same file without a lock, so the previous job must have been waited for;
// that also keeps blocks in file order. Without an engine the job runs inline, yet its error still
// surfaces only at the next Wait().
void QuickLzBufferedInput::StartRead(Buffer& b) {
  b.job.Start();
  if (engine_)
    engine_->RunOnWorkerThread(engine_->Handle, ReadJob, &b);
  else
    ReadJob(&b);
}

// An exception cannot reach the reader's thread by itself, so it is reduced to a message that
// Wait() throws there.
void QuickLzBufferedInput::ReadJob(void* buffer) {
  Buffer* b = static_cast<Buffer*>(buffer);
  try {
    b->owner->ReadBlock(*b);
    b->job.Finish(false, Tstr<WChar>());
  } catch (const Error& e) {
    b->available = 0;
    b->position = 0;
    b->job.Finish(true, e.GetMessage());
  } catch (...) {
    b->available = 0;
    b->position = 0;
    b->job.Finish(true,
                  MSG_NoXL("An unknown error occurred in @1.", u"QuickLzBufferedInput::ReadBlock"));
  }
}

void QuickLzBufferedInput::ReadBlock(Buffer& b) {
  b.available = 0;
  b.position = 0;
  uint8_t word[4];
  // A file always ends with its end word: missing bytes here are damage.
  if (ReadFully(*file_, word, 4) != 4) throw Error(kCorrupt);
  uint32_t w = Load32(word);
  // available stays 0, which ReadUnchecked() takes for the end of the data.
  if (w == 0) return;
  bool stored = (w & kStoredBit) != 0;
  uint32_t n = w & ~kStoredBit;
  if (n > kQuickLzBlockBytes) throw Error(kCorrupt);
  if (stored) {
    if (ReadFully(*file_, b.data.data(), n) != n) throw Error(kShortRaw);
    b.available = n;
    return;
  }
  // 262,144 is a valid raw length but not a compressed one, as WriteBlock() uses the compressed
  // form only below it.
  if (n >= kQuickLzBlockBytes) throw Error(kCorrupt);
  if (ReadFully(*file_, b.staging.data(), n) != n) throw Error(kShortBlock);
  // A declared length of 0 is refused as well, since an empty result would look like the end of
  // the data.
  uint32_t declared = 0;
  // Checked before decoding, so a damaged header cannot make the decoder
  // write past the data area.
  if (!DeclaredLength(b.staging.data(), n, &declared) || declared > kQuickLzBlockBytes ||
      declared == 0)
    throw Error(kCorruptDecoded);
  uint32_t decoded =
      QuickLzDecompress(b.staging.data(), n, b.data.data(), static_cast<uint32_t>(b.data.size()));
  if (decoded != declared) throw Error(kCorruptDecoded);
  b.available = decoded;
}

void QuickLzBufferedInput::Read(void* destination, uint64_t n) {
  if (failed_) throw Error(failure_);
  try {
    ReadUnchecked(destination, n);
  } catch (const Error& e) {
    // Reading past the end counts too: asking for 10 bytes with 4 left copies the 4, then throws,
    // and later calls fail as well.
    failed_ = true;
    failure_ = e.GetMessage();
    throw;
  }
}

void QuickLzBufferedInput::ReadUnchecked(void* destination, uint64_t n) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  // Done even for n = 0. The second block's read may start only once the first is over.
  if (first_) {
    first_ = false;
    current_->job.Wait();
    if (current_->available != 0)
      StartRead(*other_);
    else
      atEnd_ = true;
  }
  while (n > 0) {
    if (current_->position >= current_->available) {
      if (atEnd_) throw Error(kPastEnd);
      // The used-up buffer becomes the spare to refill. An error met while reading ahead surfaces
      // at the wait below, after the bytes in front of the damaged block were delivered.
      std::swap(current_, other_);
      current_->job.Wait();
      if (current_->available == 0) {
        atEnd_ = true;
        // With available at 0 the next pass throws kPastEnd. A reader that stops exactly at the
        // last byte never gets here and sees no error.
        continue;
      }
      StartRead(*other_);
    }
    uint32_t k =
        static_cast<uint32_t>(std::min<uint64_t>(n, current_->available - current_->position));
    std::memcpy(d, current_->data.data() + current_->position, k);
    current_->position += k;
    d += k;
    n -= k;
  }
}

}  // namespace KBT
