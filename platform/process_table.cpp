/*
 * Loads a whole ProcessWalk into a vector sorted by id, so that a lookup is a binary search and a
 * descent is a chain of lookups. KillUntilNoneLeft, SignalAll and WaitUntilNoneLeft take fresh
 * readings and hand them to PickAny, which both tests a selection and signals it. A set counts as
 * gone only by a reading that did not fail, since a partial list could lack a process that still
 * runs.
 */
#include "platform/process_table.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace KBT {

namespace {

constexpr uint32_t kWaitStepMs = 5;

void Pause(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

ProcessTable ProcessTable::Read() {
  ProcessTable table;
  ProcessWalk walk;
  ProcessEntry e;
  while (walk.Next(&e)) table.entries_.push_back(e);
  table.failed_ = walk.Failed();
  std::sort(table.entries_.begin(), table.entries_.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return table;
}

const ProcessEntry* ProcessTable::Find(pid_t pid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), pid,
                             [](const ProcessEntry& e, pid_t p) { return e.pid < p; });
  return it != entries_.end() && it->pid == pid ? &*it : nullptr;
}

bool ProcessTable::DescendsFrom(pid_t pid, pid_t ancestor) const {
  const ProcessEntry* e = Find(pid);
  // Bounded by the reading's size: ids read while processes came and went
  // could make a loop.
  for (size_t steps = 0; e && steps < entries_.size(); ++steps) {
    // The parent id is compared before it is looked up, so an ancestor without an entry of its own
    // still matches. If 50 has parent 40 and 40 has parent 7, DescendsFrom(50, 7) is true on the
    // second step.
    if (e->parent == ancestor) return true;
    if (e->parent <= 0 || e->parent == e->pid) return false;
    e = Find(e->parent);
  }
  return false;
}

std::vector<pid_t> ProcessTable::LiveDescendantsOf(pid_t ancestor) const {
  std::vector<pid_t> out;
  for (const ProcessEntry& e : entries_)
    if (e.IsLive() && DescendsFrom(e.pid, ancestor)) out.push_back(e.pid);
  return out;
}

bool ProcessTable::PickAny(const Pick& pick, int signal) const {
  bool any = false;
  for (const ProcessEntry& e : entries_) {
    if (!e.IsLive() || !pick(e, *this)) continue;
    any = true;
    // Signal 0 only asks whether there is a match, so the first one settles it.
    if (signal == 0) return true;
    ::kill(e.pid, signal);
  }
  return any;
}

bool ProcessTable::KillUntilNoneLeft(const Pick& pick) {
  for (int pass = 0; pass < kKillPasses; ++pass) {
    const ProcessTable table = Read();
    if (table.Failed()) return false;
    if (!table.PickAny(pick, SIGKILL)) return true;
    Pause(kPassGapMs);
  }
  // The last pass may have sent signals, so one more reading, which sends none, decides.
  const ProcessTable table = Read();
  return !table.Failed() && !table.PickAny(pick, 0);
}

bool ProcessTable::SignalAll(const Pick& pick, int signal) {
  const ProcessTable table = Read();
  if (table.Failed()) return false;
  table.PickAny(pick, signal);
  return true;
}

bool ProcessTable::WaitUntilNoneLeft(const Pick& pick, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const ProcessTable table = Read();
    // A failed reading is retried until the deadline, and a timeout of 0 still gets one reading.
    if (!table.Failed() && !table.PickAny(pick, 0)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pause(kWaitStepMs);
  }
}

bool ProcessTable::IsRunning(pid_t pid, uint64_t startTime) {
  ProcessEntry e;
  return ReadProcessEntry(pid, &e) && e.IsLive() && e.startTime == startTime;
}

uint64_t ProcessTable::StartTimeOf(pid_t pid) {
  ProcessEntry e;
  return ReadProcessEntry(pid, &e) ? e.startTime : 0;
}

}  // namespace KBT
