// The operating-system stand-ins: events, queue, ticks, UUIDs, descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "platform/concurrent_queue.h"
#include "platform/descriptor.h"
#include "platform/event.h"
#include "platform/tick_count.h"
#include "platform/uuid_text.h"

namespace {

// The first constructor argument selects manual reset and the second the initial state, so the
// automatic event below passes its first wait without any Set.
TEST(Event, ManualAndAutoReset) {
  KBT::Event manual(true);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  KBT::Event automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));  // let one through
  std::thread setter([&] { automatic.Set(); });
  // Passes whichever thread comes first: a Set made before the wait must hold until one wait takes
  // it.
  EXPECT_TRUE(automatic.Wait(KBT::kInfinite));
  setter.join();
}

TEST(ConcurrentQueue, KeepsOrderAcrossThreads) {
  KBT::ConcurrentQueue<int> q;
  std::thread producer([&] {
    for (int i = 0; i < 10000; ++i) q.push(i);
  });
  int expected = 0, v = 0;
  // Pops while the producer is still pushing; a failed try_pop only means nothing is there yet. A
  // lost item would keep this loop from ending.
  while (expected < 10000) {
    if (q.try_pop(v)) {
      EXPECT_EQ(v, expected++);
    }
  }
  producer.join();
  EXPECT_TRUE(q.empty());
}

uint64_t FixedClock() {
  return 424242;
}

TEST(TickCount, InjectableAndMonotonic) {
  uint64_t a = KBT::GetTickCount64(), b = KBT::GetTickCount64();
  // Equality is allowed because both reads may fall in the same millisecond.
  EXPECT_LE(a, b);
  KBT::SetTickSourceForTesting(&FixedClock);
  EXPECT_EQ(KBT::GetTickCount64(), 424242u);
  // Without this the fixed clock would stay in place for later tests in the same process.
  KBT::SetTickSourceForTesting(nullptr);
  EXPECT_GE(KBT::GetTickCount64(), b);
}

TEST(Uuid, LowerCaseTextAndDistinct) {
  // The fixed 4 is the version of a random UUID, and [89ab] holds its variant bits.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    KBT::Tstr<char> u = KBT::NewUuidText();
    std::string s(u.c_str(), u.Length());
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  // The set drops duplicates, so 100 entries mean that no text came twice.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Descriptor, CancelWakesABlockedWait) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  KBT::UniqueFd r(fds[0]), w(fds[1]);
  KBT::CancelSignal cancel;
  // The pipe is empty and the signal not fired, so a zero timeout has only TimedOut to report.
  EXPECT_EQ(KBT::WaitForDescriptor(r.Get(), POLLIN, 0, &cancel), KBT::WaitResult::TimedOut);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    result = static_cast<int>(KBT::WaitForDescriptor(r.Get(), POLLIN, 0xFFFFFFFFu, &cancel));
  });
  // This may run before the waiter has begun to wait; the result must be Cancelled in either
  // order.
  cancel.Fire();
  waiter.join();  // a hang here is the failure; ctest's time-out ends it
  EXPECT_EQ(result.load(), static_cast<int>(KBT::WaitResult::Cancelled));
  EXPECT_TRUE(cancel.IsFired());
  // Once fired, every later wait returns at once, even with data ready.
  ASSERT_EQ(write(w.Get(), "x", 1), 1);
  EXPECT_EQ(KBT::WaitForDescriptor(r.Get(), POLLIN, 0xFFFFFFFFu, &cancel),
            KBT::WaitResult::Cancelled);
  // The byte is still unread, so an unfired signal lets the same wait report Ready.
  KBT::CancelSignal fresh;
  EXPECT_EQ(KBT::WaitForDescriptor(r.Get(), POLLIN, 0xFFFFFFFFu, &fresh), KBT::WaitResult::Ready);
}

TEST(Descriptor, WriteToAClosedPipeIsEpipeNotASignal) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Closes the only read end, which makes the write below fail with EPIPE.
  close(fds[0]);
  KBT::UniqueFd w(fds[1]);
  // SIGPIPE keeps its default action (which would end this program).
  errno = 0;
  EXPECT_EQ(KBT::WriteWithoutSigpipe(w.Get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  // Blocking SIGPIPE alone would leave it pending, to be delivered once unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // nothing left over either
}

}  // namespace
