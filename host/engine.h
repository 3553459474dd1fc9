// Engine: the project's stand-in for the workflow engine that hosts a tool.
//
// It owns one EngineCallbacks record, laid out as the plug-in expects, and
// answers every entry of it:
// - messages and progress are recorded (Messages(), Progress()) and, unless
//   echo is switched off, printed one line each as UTF-8;
// - the user's cancel is scripted: Cancel() at once, or CancelAfterProgress(n)
//   so that the n-th progress report and every later one answer "cancelled";
// - memory blocks are granted in full (the grant size, 64 MiB by default), in
//   part (any smaller grant size) or not at all (grant size 0); a granted block
//   can later be moved or shrunk through the tool's MemoryCallbacks
//   (ResizeBlock), as the engine's memory manager would; a block the engine
//   takes back is overwritten before it is freed, so stale reads show;
// - temp-file paths are unique names in a private temp folder (mode 0700),
//   which is also the "TempPath" value and is removed with everything in it
//   when the Engine is destroyed;
// - jobs run on a pool of real worker threads;
// - initialisation values and constants have the defaults listed at
//   DefaultInitVars(), each settable; unknown names give an empty text;
// - browse-everywhere anchors: none by default (anchor 0); with
//   EnableAnchors() each reservation gets a new id, and a connection name
//   registered with SetAnchorDownstream() is handed back by
//   BrowseEverywhereGetII;
// - ProfileSetTool records each switch and answers the previous tool.
//
// The record's Size can be lowered (SetRecordSize) to act as an older engine
// without the optional entries. Texts handed to the tool stay valid for the
// Engine's lifetime. All entries are safe to call from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/worker_pool.h"
#include "rtool/engine_callbacks.h"
#include "rtool/plugin_callbacks.h"

namespace VorlentHost {

struct EngineMessage {
  int toolId;
  int status;
  std::u16string text;
};

struct ProgressReport {
  int toolId;
  double fraction;
};

// The name a person reads for a message status ("Info", "Warning", "Error",
// ...); the priority and flag bits of R's messages are ignored.
const char* StatusName(int status);
// A message status's kind (1 Info, 2 Warning, 3 Error, ...) without the
// priority and flag bits of R's messages.
inline int StatusKind(int status) {
  return status & 0x0FFFFFFF;
}
// An error message (status 3), whatever its priority and flag bits.
inline bool IsErrorStatus(int status) {
  return StatusKind(status) == 3;
}

class Engine {
 public:
  static constexpr uint64_t kDefaultMemoryGrant = 64ull << 20;

  // The temp folder is made under `tempParent`, or under $TMPDIR (else /tmp).
  explicit Engine(const std::string& tempParent = std::string(), size_t workerThreads = 4);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  KBT::EngineCallbacks* Callbacks() { return &callbacks_; }
  // Acts as an engine whose record is only `size` bytes long.
  void SetRecordSize(int32_t size) { callbacks_.Size = size; }

  // Initialisation values (GetInitVar) and per-tool values (GetInitVar2, which
  // falls back to the GetInitVar value of the same name).
  static std::vector<std::pair<std::u16string, std::u16string>> DefaultInitVars();
  void SetInitVar(const std::u16string& name, const std::u16string& value);
  void SetInitVar2(const std::u16string& name, const std::u16string& value);
  // Constants listed by GetConstant in the order first set; default
  // "Engine.Version" = "11.5.1.31573".
  void SetConstant(const std::u16string& name, const std::u16string& value);
  void ClearConstants();

  // Messages: printed to `echo` (stdout by default; null prints nothing).
  void SetEcho(FILE* echo);
  std::vector<EngineMessage> Messages() const;
  std::vector<EngineMessage> MessagesWithStatus(int status) const;
  // Called for every message and every progress report (not the -1.0
  // queries) as it arrives, on the tool's thread, while the engine holds its
  // lock: a listener must not call back into the Engine. A progress listener
  // that returns true cancels, as Cancel() would.
  void SetMessageListener(std::function<void(const EngineMessage&)> listener);
  // With false, messages and progress reports go to the listeners (and the
  // echo) only: Messages() and Progress() stay empty, so that a run that
  // reports without end takes no memory for it.
  void SetKeepHistory(bool keep);
  void SetProgressListener(std::function<bool(const ProgressReport&)> listener);
  // The answer ReportMessage gives for a status (0 unless set; -1 for status 50
  // asks the tool to stop sending record counts).
  void SetMessageAnswer(int status, int answer);

  std::vector<ProgressReport> Progress() const;
  void Cancel();
  // The n-th progress report (1-based, queries with -1.0 not counted) and all
  // later calls answer "cancelled".
  void CancelAfterProgress(int n);
  bool IsCancelled() const;

  // 0 grants nothing; a size below what the tool holds is a partial grant.
  void SetMemoryGrant(uint64_t bytes);
  struct GrantedBlock {
    void* block;
    uint64_t length;
    int toolId;
  };
  std::vector<GrantedBlock> GrantedBlocks() const;
  size_t MemoryRequests() const;
  // Moves (or, with move false, shrinks in place) a granted block through the
  // tool's ResetBufferLength and settles the engine's side by its answer:
  // 1 keeps the new block, 2 takes the block back, 0 keeps the old one.
  uint8_t ResizeBlock(void* block, uint64_t newLength, bool move);

  const std::string& TempFolder() const { return tempFolder_; }
  std::vector<std::u16string> TempPathsIssued() const;

  void WaitForWorkers() { pool_->WaitIdle(); }
  size_t WorkerJobsRun() const { return pool_->JobsRun(); }

  void EnableAnchors();
  void SetAnchorDownstream(const std::u16string& connection, KBT::InputCallbacks* downstream);
  std::vector<int> ProfileSwitches() const;

  // Misuse the engine saw (a block released twice, an unknown block); a
  // well-behaved tool leaves this empty.
  std::vector<std::string> Faults() const;

 private:
  struct Block {
    void* block;
    uint64_t length;
    int toolId;
    KBT::MemoryCallbacks* callbacks;
  };

  static int ReportProgressEntry(void* handle, int toolId, double fraction);
  static int ReportMessageEntry(void* handle, int toolId, int status, const KBT::WChar* text);
  static void* RequestMemoryEntry(void* handle, int toolId, KBT::MemoryCallbacks* callbacks,
                                  uint64_t* size);
  static void ReleaseMemoryEntry(void* handle, void* block);
  static const KBT::WChar* GetInitVarEntry(void* handle, const KBT::WChar* name);
  static const KBT::WChar* NewTempFilePathEntry(void* handle, const KBT::WChar* extension);
  static void RunOnWorkerThreadEntry(void* handle, void (*function)(void*), void* argument);
  static const KBT::WChar* GetInitVar2Entry(void* handle, int toolId, const KBT::WChar* name);
  static int GetConstantEntry(void* handle, int toolId, int index, const KBT::WChar** name,
                              void** reserved, const KBT::WChar** value, void* reserved2);
  static int ReserveAnchorEntry(void* handle, int toolId);
  static KBT::InputCallbacks* GetIIEntry(void* handle, int anchor, int toolId,
                                         const KBT::WChar* connection);
  static int ProfileSetToolEntry(void* handle, int toolId);

  // Text kept for the Engine's lifetime.
  const KBT::WChar* Keep(const std::u16string& text);
  void Print(const std::string& line);

  KBT::EngineCallbacks callbacks_{};
  mutable std::mutex mutex_;
  std::map<std::u16string, std::u16string> initVars_;
  std::map<std::u16string, std::u16string> initVars2_;
  std::vector<std::pair<std::u16string, std::u16string>> constants_;
  std::set<std::u16string> kept_;  // node-based: addresses stay put
  std::vector<EngineMessage> messages_;
  std::map<int, int> answers_;
  std::vector<ProgressReport> progress_;
  bool keepHistory_ = true;
  bool cancelled_ = false;
  int cancelAfter_ = 0;
  int progressCount_ = 0;
  FILE* echo_ = stdout;
  std::function<void(const EngineMessage&)> messageListener_;
  std::function<bool(const ProgressReport&)> progressListener_;
  uint64_t grant_ = kDefaultMemoryGrant;
  std::vector<Block> blocks_;
  size_t memoryRequests_ = 0;
  std::string tempFolder_;
  std::vector<std::u16string> tempPaths_;
  uint64_t tempCounter_ = 0;
  bool anchors_ = false;
  int nextAnchor_ = 1;
  std::map<std::u16string, KBT::InputCallbacks*> anchorDownstream_;
  std::vector<int> profileSwitches_;
  int profiledTool_ = 0;
  std::vector<std::string> faults_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace VorlentHost
