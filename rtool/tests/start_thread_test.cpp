/*
 * Checks both outcomes of starting a thread: a refusal reported as an Error, and a started thread
 * that runs its function. The refusal is first built by hand from EAGAIN, then provoked in a
 * forked child with too little address space, whose message returns through a pipe. Sanitized
 * builds skip only the provoked refusal.
 */
#include "rtool/start_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "recordlib/utf8_text.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Asked in a nested #if, because a preprocessor without __has_feature cannot parse the call even
// behind a defined() test in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Utf8(const KBT::Tstr<KBT::WChar>& text) {
  return KBT::WideToUtf8(text);
}

// What StartThread says when the system refuses the thread, in a child whose
// address space leaves no room for a thread's stack.
std::string MessageWithoutRoomForAStack() {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  // The lowered limit, hard as well as soft, stays in the child and cannot starve later tests.
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string said = "no error";
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) pages = 0;
      std::fclose(f);
    }
    // statm counts pages: 5000 pages of 4096 bytes plus 1 MiB give 21528576, too little for a
    // default stack of several MiB.
    const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
    rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
    try {
      std::thread t = KBT::StartThread(u"test the start", [] {});
      t.join();
      said = "started";
    } catch (const KBT::Error& e) {
      said = Utf8(e.GetMessage());
    } catch (const std::exception& e) {
      said = std::string("not an Error: ") + e.what();
    }
    if (write(out[1], said.data(), said.size()) < 0) _exit(2);
    // Skips exit handlers and the flushing of stdio buffers inherited from the parent.
    _exit(0);
  }
  // While the parent held this end open, the read loop would never see the end of the pipe.
  close(out[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return got;
}

}  // namespace

// A refused thread is an Error that says what the thread was for and the
// system's reason, not a failing pipe.
TEST(StartThread, ARefusedThreadSaysWhatItWasFor) {
  try {
    KBT::ThrowThreadNotStarted(u"write the script to R",
                               std::system_error(EAGAIN, std::generic_category()));
    FAIL() << "nothing thrown";
  } catch (const KBT::Error& e) {
    EXPECT_EQ(Utf8(e.GetMessage()),
              "Could not start a thread to write the script to R: Resource temporarily "
              "unavailable");
  }
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs the address space it reserves";
  EXPECT_EQ(MessageWithoutRoomForAStack(),
            "Could not start a thread to test the start: Resource temporarily unavailable");
}

TEST(StartThread, RunsTheFunction) {
  int ran = 0;
  std::thread t = KBT::StartThread(u"count", [&ran] { ++ran; });
  // The join orders the increment before the check and keeps the captured reference valid.
  t.join();
  EXPECT_EQ(ran, 1);
}
