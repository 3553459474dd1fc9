/*
 * Answers a tool's engine callbacks from scripted state and records what the tool does. The
 * constructor makes the temp folder, fills the callback record with the static entries and starts
 * the worker pool; each entry recovers the Engine from the handle and, apart from the worker one,
 * works under mutex_. The setters change what the entries answer, and the list getters return
 * copies of what was recorded. Memory blocks pass from RequestMemoryEntry through ResizeBlock to
 * ReleaseMemoryEntry, with blocks_ listing what the tool still holds.
 */
#include "host/engine.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "recordlib/utf8_text.h"

namespace VorlentHost {

namespace {

std::string ToUtf8(const std::u16string& s) {
  return KBT::WideToUtf8(s.data(), s.size());
}

std::u16string FromUtf8(const std::string& s) {
  KBT::Tstr<KBT::WChar> w = KBT::Utf8ToWide(s.data(), s.size());
  return std::u16string(w.c_str(), w.Length());
}

std::u16string Text(const KBT::WChar* p) {
  return p ? std::u16string(p) : std::u16string();
}

Engine* Self(void* handle) {
  return static_cast<Engine*>(handle);
}

// Blocks the engine takes back are overwritten before they are freed, so a
// tool that still reads one sees garbage rather than its old records.
void Poison(void* block, uint64_t length) {
  std::memset(block, 0xDD, length);
  std::free(block);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

}  // namespace

const char* StatusName(int status) {
  switch (StatusKind(status)) {
    case 1:
      return "Info";
    case 2:
      return "Warning";
    case 3:
      return "Error";
    case 4:
      return "Done";
    case 5:
      return "Conversion error";
    case 6:
      return "Conversion limit";
    case 10:
      return "MetaInfo";
    case 21:
      return "Safe mode";
    case 50:
      return "Record counts";
    default:
      return "Message";
  }
}

std::vector<std::pair<std::u16string, std::u16string>> Engine::DefaultInitVars() {
  return {
      {u"ConvErrorLimit", u"10"}, {u"OutputRecordCounts", u"True"},
      {u"SettingsPath", u""},     {u"UpdateMode", u""},
      {u"UpdateOnly", u"False"},  {u"EnablePerformanceProfiling", u"False"},
      {u"RunMode", u"Standard"},
  };
}

Engine::Engine(const std::string& tempParent, size_t workerThreads) {
  std::string parent = tempParent;
  if (parent.empty()) {
    const char* env = std::getenv("TMPDIR");
    parent = env && *env ? env : "/tmp";
  }
  std::string pattern = parent + "/vorlent-engine-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make the engine's temp folder");
  tempFolder_ = buf.data();

  for (auto& kv : DefaultInitVars()) initVars_[kv.first] = kv.second;
  initVars_[u"TempPath"] = FromUtf8(tempFolder_);
  constants_.emplace_back(u"Engine.Version", u"11.5.1.31573");

  callbacks_.Size = sizeof(KBT::EngineCallbacks);
  callbacks_.Handle = this;
  callbacks_.ReportProgress = ReportProgressEntry;
  callbacks_.ReportMessage = ReportMessageEntry;
  callbacks_.RequestMemory = RequestMemoryEntry;
  callbacks_.ReleaseMemory = ReleaseMemoryEntry;
  callbacks_.GetInitVar = GetInitVarEntry;
  callbacks_.NewTempFilePath = NewTempFilePathEntry;
  callbacks_.RunOnWorkerThread = RunOnWorkerThreadEntry;
  callbacks_.GetInitVar2 = GetInitVar2Entry;
  callbacks_.GetConstant = GetConstantEntry;
  callbacks_.BrowseEverywhereReserveAnchor = ReserveAnchorEntry;
  callbacks_.BrowseEverywhereGetII = GetIIEntry;
  callbacks_.ProfileSetTool = ProfileSetToolEntry;
  pool_ = std::make_unique<WorkerPool>(workerThreads);
}

Engine::~Engine() {
  pool_.reset();  // every queued job finishes before the memory and files go
  // Blocks the tool has not released are freed here, so it must not touch them once the Engine is
  // gone.
  for (auto& b : blocks_) std::free(b.block);
  // FTW_DEPTH visits a folder after its contents, when remove can delete it; FTW_PHYS keeps the
  // walk from following symbolic links out of the folder.
  if (!tempFolder_.empty()) nftw(tempFolder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Equal texts share one entry, so repeated queries do not grow the set. The caller must hold
// mutex_.
const KBT::WChar* Engine::Keep(const std::u16string& text) {
  return kept_.insert(text).first->c_str();
}

// Call with mutex_ held: it guards echo_ and keeps lines from different threads apart.
void Engine::Print(const std::string& line) {
  if (!echo_) return;
  std::fputs(line.c_str(), echo_);
  std::fputc('\n', echo_);
  std::fflush(echo_);
}

void Engine::SetInitVar(const std::u16string& name, const std::u16string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  initVars_[name] = value;
}

void Engine::SetInitVar2(const std::u16string& name, const std::u16string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  initVars2_[name] = value;
}

void Engine::SetConstant(const std::u16string& name, const std::u16string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A known name is changed in place so that its index, by which GetConstantEntry finds it, stays
  // the same.
  for (auto& c : constants_)
    if (c.first == name) {
      c.second = value;
      return;
    }
  constants_.emplace_back(name, value);
}

void Engine::ClearConstants() {
  std::lock_guard<std::mutex> lock(mutex_);
  constants_.clear();
}

void Engine::SetEcho(FILE* echo) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = echo;
}

void Engine::SetMessageListener(std::function<void(const EngineMessage&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  messageListener_ = std::move(listener);
}

void Engine::SetKeepHistory(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepHistory_ = keep;
}

void Engine::SetProgressListener(std::function<bool(const ProgressReport&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  progressListener_ = std::move(listener);
}

std::vector<EngineMessage> Engine::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<EngineMessage> Engine::MessagesWithStatus(int status) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<EngineMessage> out;
  // The whole status is compared, high bits included, so asking for 3 does not return 0x10000003.
  for (auto& m : messages_)
    if (m.status == status) out.push_back(m);
  return out;
}

void Engine::SetMessageAnswer(int status, int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[status] = answer;
}

std::vector<ProgressReport> Engine::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void Engine::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
}

void Engine::CancelAfterProgress(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelAfter_ = n;
}

bool Engine::IsCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void Engine::SetMemoryGrant(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  grant_ = bytes;
}

std::vector<Engine::GrantedBlock> Engine::GrantedBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GrantedBlock> out;
  for (auto& b : blocks_) out.push_back({b.block, b.length, b.toolId});
  return out;
}

size_t Engine::MemoryRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memoryRequests_;
}

// Looks the block up under the lock, asks the tool without it, then settles blocks_ under the lock
// again. With move the tool gets the old and a new address; without it both are the same and only
// the length differs. An unknown block or a failed allocation returns 0 without asking the tool.
uint8_t Engine::ResizeBlock(void* block, uint64_t newLength, bool move) {
  KBT::MemoryCallbacks* callbacks = nullptr;
  uint64_t oldLength = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& b : blocks_)
      if (b.block == block) {
        callbacks = b.callbacks;
        oldLength = b.length;
      }
    if (!callbacks) {
      faults_.push_back("ResizeBlock of a block the engine did not grant");
      return 0;
    }
  }
  void* target = block;
  if (move) {
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is asked for.
    target = std::malloc(newLength ? newLength : 1);
    if (!target) return 0;
  }
  // Called without the engine's lock: the tool may report a message from here.
  uint8_t answer = callbacks->ResetBufferLength(callbacks->Context, block, target, newLength);
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched afresh because blocks_ may have changed while the lock was released, which would
  // leave an earlier iterator invalid.
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->block != block) continue;
    if (answer == 1) {
      // After a move the tool uses target, so the old block goes. Without one, target is the same
      // block and only the recorded length changes.
      if (move) Poison(block, oldLength);
      it->block = target;
      it->length = newLength;
    } else if (answer == 2) {
      // The tool has given up the memory, so the new allocation goes as well as the old block.
      if (move) std::free(target);
      Poison(block, oldLength);
      blocks_.erase(it);
    } else {
      if (move) std::free(target);
      it->length = oldLength;
    }
    return answer;
  }
  // Reached when the entry disappeared during the callback, as when the tool released the block
  // there; the old memory is already freed then.
  if (move) std::free(target);
  return answer;
}

std::vector<std::u16string> Engine::TempPathsIssued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tempPaths_;
}

void Engine::EnableAnchors() {
  std::lock_guard<std::mutex> lock(mutex_);
  anchors_ = true;
}

void Engine::SetAnchorDownstream(const std::u16string& connection,
                                 KBT::InputCallbacks* downstream) {
  std::lock_guard<std::mutex> lock(mutex_);
  anchors_ = true;
  anchorDownstream_[connection] = downstream;
}

std::vector<int> Engine::ProfileSwitches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profileSwitches_;
}

std::vector<std::string> Engine::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

// Returns 1 once the run is cancelled, and goes on doing so, since nothing here clears cancelled_.
int Engine::ReportProgressEntry(void* handle, int toolId, double fraction) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  if (fraction != -1.0) {
    const ProgressReport report{toolId, fraction};
    if (e->keepHistory_) e->progress_.push_back(report);
    // Counted apart from progress_, so CancelAfterProgress also works with history off. After
    // CancelAfterProgress(3), with no other cancel, reports one and two answer 0 and the third
    // answers 1.
    ++e->progressCount_;
    if (e->cancelAfter_ > 0 && e->progressCount_ >= e->cancelAfter_) e->cancelled_ = true;
    if (e->progressListener_ && e->progressListener_(report)) e->cancelled_ = true;
    if (e->echo_) {
      char line[96];
      std::snprintf(line, sizeof line, "[%d] Progress: %.1f%%", toolId, fraction * 100.0);
      e->Print(line);
    }
  }
  return e->cancelled_ ? 1 : 0;
}

int Engine::ReportMessageEntry(void* handle, int toolId, int status, const KBT::WChar* text) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  const EngineMessage message{toolId, status, Text(text)};
  if (e->messageListener_) e->messageListener_(message);
  if (e->echo_)
    e->Print("[" + std::to_string(toolId) + "] " + StatusName(status) + ": " +
             ToUtf8(message.text));
  if (e->keepHistory_) e->messages_.push_back(message);
  auto it = e->answers_.find(status);
  return it == e->answers_.end() ? 0 : it->second;
}

void* Engine::RequestMemoryEntry(void* handle, int toolId, KBT::MemoryCallbacks* callbacks,
                                 uint64_t* size) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  ++e->memoryRequests_;
  // Cleared before any refusal, so a null return comes with a size of 0. The value passed in is
  // not read: a grant has the size set by SetMemoryGrant.
  if (size) *size = 0;
  if (e->grant_ == 0 || !size) return nullptr;
  void* block = std::malloc(e->grant_);
  if (!block) return nullptr;
  *size = e->grant_;
  // The tool's callbacks are kept because ResizeBlock calls through them later, so they must
  // outlive the block.
  e->blocks_.push_back({block, e->grant_, toolId, callbacks});
  return block;
}

// Only the exact start address of a held block matches. A second release finds no entry and is
// noted as a fault instead of freeing twice.
void Engine::ReleaseMemoryEntry(void* handle, void* block) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  for (auto it = e->blocks_.begin(); it != e->blocks_.end(); ++it)
    if (it->block == block) {
      Poison(block, it->length);
      e->blocks_.erase(it);
      return;
    }
  e->faults_.push_back("ReleaseMemory of a block the engine does not hold");
}

const KBT::WChar* Engine::GetInitVarEntry(void* handle, const KBT::WChar* name) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  auto it = e->initVars_.find(Text(name));
  return e->Keep(it == e->initVars_.end() ? std::u16string() : it->second);
}

const KBT::WChar* Engine::NewTempFilePathEntry(void* handle, const KBT::WChar* extension) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  std::u16string ext = Text(extension);
  // The counter makes the name unique: a first call with extension csv gives vorlent_1.csv in the
  // temp folder. Only the path is made, no file.
  std::string name = e->tempFolder_ + "/vorlent_" + std::to_string(++e->tempCounter_);
  std::u16string path = FromUtf8(name);
  if (!ext.empty()) path += u"." + ext;
  e->tempPaths_.push_back(path);
  return e->Keep(path);
}

void Engine::RunOnWorkerThreadEntry(void* handle, void (*function)(void*), void* argument) {
  // mutex_ is not taken here, so a job can itself call the engine's entries. The argument is
  // passed on as a bare pointer and must stay valid until the job has run.
  Self(handle)->pool_->Run([function, argument] { function(argument); });
}

const KBT::WChar* Engine::GetInitVar2Entry(void* handle, int, const KBT::WChar* name) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  std::u16string key = Text(name);
  auto it = e->initVars2_.find(key);
  // A value set by SetInitVar2 wins even when it is empty; GetInitVar's value is used only when
  // the name is missing here. The tool id plays no part.
  if (it != e->initVars2_.end()) return e->Keep(it->second);
  auto it1 = e->initVars_.find(key);
  return e->Keep(it1 == e->initVars_.end() ? std::u16string() : it1->second);
}

int Engine::GetConstantEntry(void* handle, int, int index, const KBT::WChar** name, void**,
                             const KBT::WChar** value, void*) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  // The 0 past the end lets a tool list the constants by counting up: with the single default,
  // index 0 returns 1 and index 1 returns 0.
  if (index < 0 || static_cast<size_t>(index) >= e->constants_.size()) return 0;
  if (name) *name = e->Keep(e->constants_[static_cast<size_t>(index)].first);
  if (value) *value = e->Keep(e->constants_[static_cast<size_t>(index)].second);
  return 1;
}

int Engine::ReserveAnchorEntry(void* handle, int) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  return e->anchors_ ? e->nextAnchor_++ : 0;
}

KBT::InputCallbacks* Engine::GetIIEntry(void* handle, int anchor, int,
                                        const KBT::WChar* connection) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  // Only reserved ids pass: after two reservations nextAnchor_ is 3, so 1 and 2 are accepted and 3
  // is not. Beyond that check, the connection name alone picks the result.
  if (anchor <= 0 || anchor >= e->nextAnchor_) return nullptr;
  auto it = e->anchorDownstream_.find(Text(connection));
  return it == e->anchorDownstream_.end() ? nullptr : it->second;
}

int Engine::ProfileSetToolEntry(void* handle, int toolId) {
  Engine* e = Self(handle);
  std::lock_guard<std::mutex> lock(e->mutex_);
  // Switching to 5 and then to 8 returns 0 and then 5, so a caller can restore the previous tool
  // afterwards.
  int previous = e->profiledTool_;
  e->profiledTool_ = toolId;
  e->profileSwitches_.push_back(toolId);
  return previous;
}

}  // namespace VorlentHost
