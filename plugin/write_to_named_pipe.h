// WriteToNamedPipe: the writer of one input's pipe to R, and the state its
// writer thread (StreamInputToR) serves it with.
//
// Each serve writes the whole record stream of the input (the format is in
// vqdb/file_vqdb_streaming.h) to the instance R has opened; an instance is
// always waiting for R's next open, so every open by R gets the stream from
// its first byte, until Shutdown.
//
// Holders: SmartPointer<WriteToNamedPipe>. The input connection keeps one
// reference and the writer thread another for its lifetime; whoever drops the
// last one deletes the writer.
//
// Threads: the writer thread serves; the engine thread drains the deferred
// messages (DeferredEngine) and calls Shutdown. The lock guards the two pipe
// holders only; it is never held while waiting for R or writing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "plugin/factor_level_tracker.h"
#include "plugin/generic_engine_deferred.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "rtool/file_simple_base.h"
#include "rtool/named_pipe.h"
#include "rtool/record_spill_cache.h"

namespace KBT {

using FactorLevelTrackers = std::vector<std::unique_ptr<FactorLevelTracker>>;

// A write to R's end failed: R closed the pipe before the stream's end (it
// may stop reading early), or the writer is being shut down. Not a fault of
// the serve, so it is not reported.
class PipeReaderGone : public NamedPipeError {
 public:
  using NamedPipeError::NamedPipeError;
};

class WriteToNamedPipe : public File_SimpleBase {
 public:
  // recordCount is the count the stream announces; it must be the number of
  // records the cache holds. trackers (one slot per field, null where the
  // field travels without levels) are read only, numbered already, and must
  // outlive the writer thread. Creates the first instance of the pipe: a
  // failure throws NamedPipeError.
  WriteToNamedPipe(SmartPointer<RecordSpillCache> cache, const Tstr<char>& pipeName,
                   const Tstr<WChar>& connectionName, int64_t recordCount,
                   const FactorLevelTrackers* trackers);
  // Shutdown first.
  ~WriteToNamedPipe() override;

  Tstr<WChar> GetFileName() const override { return connectionName_; }
  bool IsOpen() const override { return static_cast<bool>(cache_); }
  // Closes the instance being served: R sees the end of the pipe.
  void Close() override;
  int64_t Tell() override { return position_; }
  int64_t GetFileSize() override;
  bool IsEOF() override { return false; }
  bool CanSeek() const override { return false; }
  void LSeek(int64_t) override {}
  uint32_t Read(void* destination, uint32_t n) override;
  // Writes all n bytes to the instance being served. A reader that went away
  // (or Shutdown) throws NamedPipeError.
  uint32_t Write(const void* data, uint32_t n) override;
  bool WriteHeaderAndClose(const void* header, uint32_t n) override;

  // Stops the writer thread and waits until it has stopped; once only, later
  // calls return at once. Not from the writer thread.
  void Shutdown();
  bool IsStopped() const { return stop_.load(); }

  GenericEngine_Deferred& DeferredEngine() { return deferred_; }
  const Tstr<char>& PipeName() const { return pipeName_; }
  const Tstr<WChar>& ConnectionName() const { return connectionName_; }
  int64_t RecordCount() const { return recordCount_; }
  // Replaces the count the stream announces, for a writer made before its
  // input was complete; only before its thread starts.
  void AnnounceRecordCount(int64_t recordCount) { recordCount_ = recordCount; }
  // Serves started and finished whole (for tests and diagnostics).
  uint64_t ServesCompleted() const { return servesCompleted_.load(); }
  // Instances of the pipe that could not be made.
  uint64_t InstanceFailures() const { return instanceFailures_.load(); }

 protected:
  // One new instance of the pipe, behind the one being served when there is
  // one; throws NamedPipeError. The writer thread makes every instance after
  // the constructor's first through here (with the lock held), so a class
  // that overrides it must call Shutdown in its own destructor.
  virtual OutboundNamedPipe* NewInstance();

 private:
  friend void StreamInputToR(SmartPointer<WriteToNamedPipe> writer);
  using PipeHolder = SmartPointer<OutboundNamedPipe>;

  // The serve loop of the writer thread; catches everything.
  void ServeUntilStopped();
  // Promotes the waiting instance and prepares the next one; the instance to
  // serve, or null when none could be made.
  PipeHolder PrepareInstances(Tstr<WChar>& creationError);
  void ServeOnce(const PipeHolder& pipe);
  // Queues the failure of a serve for the engine; within one run of failures
  // that come before R opens the pipe, only the first is queued.
  void ReportServeFailure(const Tstr<WChar>& message, bool beforeClient);
  // Waits a little before a retry, or until Shutdown.
  void PauseBeforeRetry();

  SmartPointer<RecordSpillCache> cache_;
  PipeHolder current_;
  PipeHolder next_;
  Tstr<char> pipeName_;
  Tstr<WChar> connectionName_;
  Tstr<WChar> sourceLayoutXml_;  // taken on the engine thread, rebuilt at each serve
  int64_t recordCount_;
  int64_t position_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};  // the writer thread has entered its loop
  Event finished_{false};
  Event stopRequested_{true};
  std::mutex lock_;
  GenericEngine_Deferred deferred_;
  const FactorLevelTrackers* trackers_;
  std::atomic<uint64_t> servesCompleted_{0};
  std::atomic<uint64_t> instanceFailures_{0};
  bool failingBeforeClient_ = false;  // writer thread only
};

}  // namespace KBT
