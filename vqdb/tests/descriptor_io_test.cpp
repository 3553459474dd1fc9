/*
 * Checks that ReadFully and WriteFully move the full count or return an errno value: 0 for
 * success, ENODATA when the input ends first, EPIPE when the reader is gone, EBADF for a bad
 * descriptor. Bytes go through a regular file, a FIFO and anonymous pipes; where both ends must be
 * active at once, one runs in a second thread that is joined before the test ends. The two SIGPIPE
 * tests change the process's signal action or the thread's mask and put the old one back, since
 * later tests share both.
 */
#include "vqdb/descriptor_io.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "vqdb/tests/temp_dir.h"

using namespace Vorlent::OpenVQDB;

namespace {

using vqdb_test::TempDir;

// Successive bytes differ by 7 modulo 256 (3, 10, 17, ...), so the sequence repeats only after 256
// bytes, and a lost, doubled or shifted byte makes a comparison fail.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

// Writes the bytes one at a time, so the reader's single request is met by
// many short reads.
void TrickleWrite(int fd, const std::vector<unsigned char>& bytes) {
  for (unsigned char b : bytes) ASSERT_EQ(WriteFully(fd, &b, 1), 0);
}

TEST(DescriptorIo, RegularFileRoundTripAndEndOfFile) {
  TempDir dir;
  std::string path = dir.File("plain.bin");
  auto bytes = Pattern(100000);
  int w = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(w, 0);
  ASSERT_EQ(WriteFully(w, bytes.data(), bytes.size()), 0);
  close(w);

  int r = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(r, 0);
  std::vector<unsigned char> got(bytes.size());
  ASSERT_EQ(ReadFully(r, got.data(), got.size()), 0);
  EXPECT_EQ(got, bytes);
  unsigned char extra[4];
  EXPECT_EQ(ReadFully(r, extra, 4), ENODATA) << "end of file before the count";
  EXPECT_EQ(ReadFully(r, extra, 0), 0) << "a count of 0 asks nothing";
  close(r);
}

TEST(DescriptorIo, FifoDeliversWholeItemsDespiteShortReads) {
  TempDir dir;
  std::string path = dir.File("stream.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto bytes = Pattern(5000);
  // Opening a FIFO blocks until its other end is opened too, so the writer's open needs a thread
  // of its own.
  std::thread writer([&] {
    int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    TrickleWrite(w, bytes);
    close(w);
  });
  int r = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(r, 0);
  // One byte less than was sent: 4,999 of 5,000. The request for two bytes below then meets one
  // byte and the end.
  std::vector<unsigned char> got(bytes.size() - 1);
  EXPECT_EQ(ReadFully(r, got.data(), got.size()), 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
  unsigned char two[2];
  EXPECT_EQ(ReadFully(r, two, 2), ENODATA) << "one byte left, then the writer closed";
  writer.join();
  close(r);
}

TEST(DescriptorIo, PipeLargerThanItsBufferMovesWhole) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  auto bytes = Pattern(1 << 20);  // far beyond the pipe's buffer
  std::vector<unsigned char> got(bytes.size());
  // The write below can't finish until the pipe is drained, so the reader must already be running.
  // Its buffer is compared only after the join.
  std::thread reader([&] { EXPECT_EQ(ReadFully(fds[0], got.data(), got.size()), 0); });
  EXPECT_EQ(WriteFully(fds[1], bytes.data(), bytes.size()), 0);
  reader.join();
  EXPECT_EQ(got, bytes);
  close(fds[0]);
  close(fds[1]);
}

TEST(DescriptorIo, WriteToClosedPipeIsAnErrorNotADeadProcess) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;  // the default would end the process
  struct sigaction old;
  sigaction(SIGPIPE, &dfl, &old);
  unsigned char b[16] = {};
  EXPECT_EQ(WriteFully(fds[1], b, sizeof b), EPIPE);
  EXPECT_EQ(WriteFully(fds[1], b, sizeof b), EPIPE) << "again, still alive";
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no signal left behind";
  sigset_t mask;
  // With a null new set the call changes nothing and just reports the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the thread's mask is restored";
  sigaction(SIGPIPE, &old, nullptr);
  close(fds[1]);
}

// A caller that blocks SIGPIPE itself keeps its mask and a signal it already
// had pending; the write's own signal is not left behind.
TEST(DescriptorIo, CallerBlockingSigpipeKeepsItsMaskAndPendingSignal) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const struct timespec zero = {0, 0};
  unsigned char b[16] = {};
  struct Case {
    const char* why;
    bool pendingBefore;
  };
  const Case cases[] = {{"nothing pending before", false}, {"one pending before", true}};
  for (const Case& c : cases) {
    // Sent to this thread, where it stays pending because SIGPIPE is blocked. Standard signals
    // don't queue, so one raised by the write would merge with it.
    if (c.pendingBefore) pthread_kill(pthread_self(), SIGPIPE);
    EXPECT_EQ(WriteFully(fds[1], b, sizeof b), EPIPE) << c.why;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE) == 1, c.pendingBefore) << c.why;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGPIPE)) << c.why << ": still blocked, as the caller had it";
    // Takes the pending signal without waiting. Left in place, it would spoil a later case, or be
    // delivered as soon as the old mask unblocks it.
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
}

TEST(DescriptorIo, BadDescriptorReportsItsError) {
  unsigned char b[4];
  EXPECT_EQ(ReadFully(-1, b, 4), EBADF);
  EXPECT_EQ(WriteFully(-1, b, 4), EBADF);
}

TEST(DescriptorIo, SystemErrorTextIsTrimmedStrerror) {
  auto text = SystemErrorText(EBADF);
  std::u16string got(text.c_str(), text.Length());
  EXPECT_EQ(got, u"Bad file descriptor");
}

}  // namespace
