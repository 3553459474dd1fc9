#include "host/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/utf8_text.h"
#include "rtool/engine_callbacks.h"

using KBT::EngineCallbacks;
using KBT::WChar;
using VorlentHost::Engine;

namespace {

// Copies the text, so that tests compare contents and not pointers. The string constructor needs a
// non-null pointer, which is why an unknown name has to give an empty text.
std::u16string InitVar(EngineCallbacks* e, const char16_t* name) {
  return std::u16string(e->GetInitVar(e->Handle, name));
}

TEST(HostEngine, InitValuesHaveDefaultsAndCanBeSet) {
  Engine engine;
  engine.SetEcho(nullptr);
  EngineCallbacks* e = engine.Callbacks();
  EXPECT_EQ(e->Size, static_cast<int32_t>(sizeof(EngineCallbacks)));
  EXPECT_EQ(InitVar(e, u"OutputRecordCounts"), u"True");
  EXPECT_EQ(InitVar(e, u"ConvErrorLimit"), u"10");
  EXPECT_EQ(InitVar(e, u"UpdateOnly"), u"False");
  EXPECT_EQ(InitVar(e, u"NoSuchValue"), u"") << "never null";
  std::string temp =
      KBT::WideToUtf8(e->GetInitVar(e->Handle, u"TempPath"), InitVar(e, u"TempPath").size());
  EXPECT_EQ(temp, engine.TempFolder());

  // The old pointer is kept across the change: SetInitVar must not overwrite or free a text that a
  // tool may still be reading.
  const WChar* before = e->GetInitVar(e->Handle, u"UpdateOnly");
  engine.SetInitVar(u"UpdateOnly", u"True");
  EXPECT_EQ(InitVar(e, u"UpdateOnly"), u"True");
  EXPECT_EQ(std::u16string(before), u"False") << "texts handed out stay valid";

  EXPECT_EQ(std::u16string(KBT::CallGetInitVar2(e, 1, u"RunMode")), u"Standard");
  engine.SetInitVar2(u"RunMode", u"SAFE");
  EXPECT_EQ(std::u16string(KBT::CallGetInitVar2(e, 1, u"RunMode")), u"SAFE");

  const WChar* name = nullptr;
  const WChar* value = nullptr;
  ASSERT_EQ(KBT::CallGetConstant(e, 1, 0, &name, &value), 1);
  EXPECT_EQ(std::u16string(name), u"Engine.Version");
  EXPECT_EQ(std::u16string(value), u"11.5.1.31573");
  // By default there is one constant, at index 0; index 1 is past the end and answers 0.
  EXPECT_EQ(KBT::CallGetConstant(e, 1, 1, &name, &value), 0);
  engine.SetConstant(u"Engine.Version", u"11");
  KBT::CallGetConstant(e, 1, 0, &name, &value);
  EXPECT_EQ(std::u16string(value), u"11");
}

TEST(HostEngine, MessagesRecordedWithAnswersAndPrinted) {
  Engine engine;
  char* printed = nullptr;
  size_t printedSize = 0;
  FILE* out = open_memstream(&printed, &printedSize);
  engine.SetEcho(out);
  engine.SetMessageAnswer(50, -1);
  EngineCallbacks* e = engine.Callbacks();
  EXPECT_EQ(e->ReportMessage(e->Handle, 3, 1, u"caf\u00e9"), 0);
  EXPECT_EQ(e->ReportMessage(e->Handle, 3, 50, u"Output1|3|30"), -1);
  EXPECT_EQ(e->ReportProgress(e->Handle, 3, 0.5), 0);
  // A memory stream brings its buffer pointer and size up to date when it is flushed or closed, so
  // the close has to come before the read. The buffer is then the test's to free.
  std::fclose(out);
  std::string text(printed, printedSize);
  std::free(printed);
  EXPECT_EQ(text, "[3] Info: caf\xC3\xA9\n[3] Record counts: Output1|3|30\n[3] Progress: 50.0%\n");
  auto counts = engine.MessagesWithStatus(50);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].text, u"Output1|3|30");
  // Three lines were printed, but progress is not a message, so the list holds two.
  EXPECT_EQ(engine.Messages().size(), 2u);
}

// Without history the listeners still get everything, answers and cancels
// still work, and nothing is kept.
TEST(HostEngine, WithoutHistoryNothingIsKept) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetKeepHistory(false);
  engine.SetMessageAnswer(50, -1);
  engine.CancelAfterProgress(2);
  std::vector<std::u16string> heard;
  std::vector<double> fractions;
  engine.SetMessageListener([&](const VorlentHost::EngineMessage& m) { heard.push_back(m.text); });
  engine.SetProgressListener([&](const VorlentHost::ProgressReport& p) {
    fractions.push_back(p.fraction);
    // False from the listener does not cancel, so the non-zero answer to the second report comes
    // from CancelAfterProgress(2) alone.
    return false;
  });
  EngineCallbacks* e = engine.Callbacks();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(e->ReportMessage(e->Handle, 3, 1, u"line"), 0);
  EXPECT_EQ(e->ReportMessage(e->Handle, 3, 50, u"Output1|3|30"), -1);
  EXPECT_EQ(e->ReportProgress(e->Handle, 3, 0.25), 0);
  EXPECT_NE(e->ReportProgress(e->Handle, 3, 0.5), 0);
  EXPECT_EQ(heard.size(), 1001u);
  EXPECT_EQ(heard.back(), u"Output1|3|30");
  EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5}));
  EXPECT_TRUE(engine.Messages().empty());
  EXPECT_TRUE(engine.Progress().empty());
}

TEST(HostEngine, ScriptedCancel) {
  Engine engine;
  engine.SetEcho(nullptr);
  // Only real reports count towards the 2: the query with -1.0 is skipped, 0.1 is the first, 0.2
  // is the second and is refused. From then on a query is refused as well.
  engine.CancelAfterProgress(2);
  EngineCallbacks* e = engine.Callbacks();
  EXPECT_EQ(e->ReportProgress(e->Handle, 1, -1.0), 0) << "a query is not a report";
  EXPECT_EQ(e->ReportProgress(e->Handle, 1, 0.1), 0);
  EXPECT_NE(e->ReportProgress(e->Handle, 1, 0.2), 0);
  EXPECT_NE(e->ReportProgress(e->Handle, 1, -1.0), 0);
  EXPECT_EQ(engine.Progress().size(), 2u);

  Engine now;
  now.SetEcho(nullptr);
  now.Cancel();
  EXPECT_NE(now.Callbacks()->ReportProgress(now.Callbacks()->Handle, 1, -1.0), 0);
}

// The tool's side of a memory grant: the answer ProbeReset is to give, and the arguments of its
// latest call.
struct ResizeProbe {
  uint8_t answer = 1;
  const void* oldBlock = nullptr;
  void* newBlock = nullptr;
  uint64_t newLength = 0;
};

uint8_t ProbeReset(void* context, const void* oldBlock, void* newBlock, uint64_t newLength) {
  auto* p = static_cast<ResizeProbe*>(context);
  p->oldBlock = oldBlock;
  p->newBlock = newBlock;
  p->newLength = newLength;
  return p->answer;
}

TEST(HostEngine, MemoryGrantedInFullInPartOrNotAtAll) {
  Engine engine;
  engine.SetEcho(nullptr);
  EngineCallbacks* e = engine.Callbacks();
  ResizeProbe probe;
  KBT::MemoryCallbacks mc{8, &probe, ProbeReset};
  uint64_t size = 0;
  void* full = e->RequestMemory(e->Handle, 1, &mc, &size);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(size, Engine::kDefaultMemoryGrant);

  engine.SetMemoryGrant(1000);
  void* part = e->RequestMemory(e->Handle, 1, &mc, &size);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(size, 1000u);

  engine.SetMemoryGrant(0);
  EXPECT_EQ(e->RequestMemory(e->Handle, 1, &mc, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // The refused request is counted too, but leaves no block: three requests, two blocks.
  EXPECT_EQ(engine.MemoryRequests(), 3u);
  EXPECT_EQ(engine.GrantedBlocks().size(), 2u);

  // Moving: the tool answers 1 and the engine keeps the new block.
  EXPECT_EQ(engine.ResizeBlock(part, 500, true), 1);
  EXPECT_EQ(probe.oldBlock, part);
  EXPECT_NE(probe.newBlock, part);
  EXPECT_EQ(probe.newLength, 500u);
  // Saved now because the next ResizeBlock overwrites newBlock; part no longer names a granted
  // block.
  void* moved = probe.newBlock;
  // Giving up: answer 2 returns the block to the engine.
  probe.answer = 2;
  EXPECT_EQ(engine.ResizeBlock(moved, 10, false), 2);
  // The block given up leaves the list without a ReleaseMemory call, so only full remains.
  EXPECT_EQ(engine.GrantedBlocks().size(), 1u);
  e->ReleaseMemory(e->Handle, full);
  EXPECT_TRUE(engine.GrantedBlocks().empty());
  EXPECT_TRUE(engine.Faults().empty());
  e->ReleaseMemory(e->Handle, full);
  EXPECT_EQ(engine.Faults().size(), 1u) << "a second release is the tool's fault";
}

TEST(HostEngine, TempPathsAreUniqueInAPrivateFolderRemovedAtTheEnd) {
  std::string folder;
  {
    Engine engine;
    engine.SetEcho(nullptr);
    folder = engine.TempFolder();
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EngineCallbacks* e = engine.Callbacks();
    std::set<std::u16string> seen;
    for (int i = 0; i < 50; ++i) {
      std::u16string p(e->NewTempFilePath(e->Handle, u"tmp"));
      EXPECT_TRUE(seen.insert(p).second);
      EXPECT_EQ(p.substr(p.size() - 4), u".tmp");
      std::string narrow = KBT::WideToUtf8(p.data(), p.size());
      EXPECT_EQ(narrow.rfind(folder + "/", 0), 0u);
      // One file is really created so that the folder is not empty at the end: its removal then
      // has to delete contents too.
      if (i == 0) {
        FILE* f = std::fopen(narrow.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
      }
    }
  }
  struct stat st;
  EXPECT_NE(stat(folder.c_str(), &st), 0) << "temp folder removed with its files";
}

// Atomic because the jobs may run on several threads at once.
std::atomic<int> g_ran{0};
void CountJob(void*) {
  g_ran.fetch_add(1);
}

TEST(HostEngine, WorkerThreadsRunEveryJob) {
  Engine engine;
  engine.SetEcho(nullptr);
  EngineCallbacks* e = engine.Callbacks();
  g_ran = 0;
  for (int i = 0; i < 100; ++i) e->RunOnWorkerThread(e->Handle, CountJob, nullptr);
  // The jobs may still be queued or running until this returns, so both counts are read after it.
  engine.WaitForWorkers();
  EXPECT_EQ(g_ran.load(), 100);
  EXPECT_EQ(engine.WorkerJobsRun(), 100u);
}

TEST(HostEngine, AnchorsNoneByDefault) {
  Engine engine;
  engine.SetEcho(nullptr);
  EngineCallbacks* e = engine.Callbacks();
  EXPECT_EQ(KBT::CallBrowseEverywhereReserveAnchor(e, 1), 0);
  EXPECT_EQ(KBT::CallBrowseEverywhereGetII(e, 0, 1, u"Output1"), nullptr);
  KBT::InputCallbacks downstream{};
  engine.SetAnchorDownstream(u"Output1", &downstream);
  int anchor = KBT::CallBrowseEverywhereReserveAnchor(e, 1);
  EXPECT_GT(anchor, 0);
  EXPECT_EQ(KBT::CallBrowseEverywhereGetII(e, anchor, 1, u"Output1"), &downstream);
  EXPECT_EQ(KBT::CallBrowseEverywhereGetII(e, anchor, 1, u"Output2"), nullptr);
}

TEST(HostEngine, ProfilingAndOlderRecords) {
  Engine engine;
  engine.SetEcho(nullptr);
  EngineCallbacks* e = engine.Callbacks();
  EXPECT_EQ(KBT::CallProfileSetTool(e, 4), 0);
  // The answer is the tool set before: 0 at first, then 4 when switching back to 0.
  EXPECT_EQ(KBT::CallProfileSetTool(e, 0), 4);
  EXPECT_EQ(engine.ProfileSwitches(), (std::vector<int>{4, 0}));
  // A smaller size stands for an engine with a shorter record; the wrapper must then throw instead
  // of calling an entry beyond its end.
  engine.SetRecordSize(104);
  EXPECT_THROW(KBT::CallGetInitVar2(e, 1, u"RunMode"), KBT::Error);
}

}  // namespace
