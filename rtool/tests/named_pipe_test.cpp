#include "rtool/named_pipe.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "rtool/tests/named_pipe_test_support.h"

namespace {

using KBT::InboundNamedPipe;
using KBT::kPipeWaitForever;
using KBT::NamedPipeError;
using KBT::OutboundNamedPipe;
using namespace pipetest;

TEST(NamedPipe, InstanceExistsBeforeAnyClientAndLeavesNothing) {
  PipeDir dir;
  std::string path = dir.Pipe("p_In");
  {
    OutboundNamedPipe first(path.c_str(), kPipeWaitForever);
    EXPECT_TRUE(IsFifo(path));
    {
      OutboundNamedPipe second(path.c_str(), kPipeWaitForever, 0, &first);  // behind the first
      EXPECT_EQ(Entries(dir.path()).size(), 2u);
    }
    EXPECT_EQ(Entries(dir.path()).size(), 1u);
    EXPECT_TRUE(IsFifo(path));
  }
  EXPECT_FALSE(IsFifo(path));
}

TEST(NamedPipe, CreationFailureNamesThePipe) {
  try {
    InboundNamedPipe p("/nonexistent-dir/p", 1000);
    ADD_FAILURE();
  } catch (const NamedPipeError& e) {
    // Every raised failure is the text, a blank and the system's text; this
    // text ends in ": " already, so two blanks come before the system's text.
    EXPECT_EQ(Text(e),
              "NamedPipePipeBase::NamedPipePipeBase: Error Creating Named Pipe: "
              "\"/nonexistent-dir/p\":  No such file or directory");
  }
}

TEST(NamedPipe, BytesAvailableTellsNoClientFromClosedClient) {
  Watchdog dog("BytesAvailable");
  PipeDir dir;
  std::string path = dir.Pipe("out1");
  InboundNamedPipe p(path.c_str(), kPipeWaitForever);
  p.Connect(false);
  EXPECT_EQ(p.BytesAvailable(), 0u);  // no client yet: returns at once
  EXPECT_FALSE(p.IsBroken());
  EXPECT_FALSE(p.IsConnected());

  std::promise<void> release;
  std::thread client([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    release.get_future().wait();
    close(fd);
  });
  WaitUntil([&] { return p.BytesAvailable() == 3; });
  EXPECT_TRUE(p.IsConnected());
  char buf[8] = {};
  EXPECT_EQ(p.ReadFile(buf, 3, true), 3u);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_EQ(p.BytesAvailable(), 0u);  // client still there, nothing to read
  EXPECT_FALSE(p.IsBroken());
  release.set_value();
  client.join();
  WaitUntil([&] { return p.BytesAvailable() == 0 && p.IsBroken(); });
  EXPECT_EQ(p.BytesAvailable(), 0u);
  EXPECT_EQ(p.ReadFile(buf, 8, false), 0u);  // not exact: 0 once broken
  try {
    p.ReadFile(buf, 1, true);
    ADD_FAILURE() << "exact read on a broken pipe";
  } catch (const NamedPipeError& e) {
    EXPECT_EQ(Text(e), "InboundNamedPipe::ReadFile:  Not enough bytes read.");
  }
}

// The console loop's wait: it ends when any watched pipe has bytes, whichever
// it is, also one whose client came only while it waited; null entries are
// skipped, and a pipe without a client has nothing to end it.
TEST(NamedPipe, WaitForDataEndsWhenAnyWatchedPipeHasBytes) {
  Watchdog dog("WaitForData");
  PipeDir dir;
  const std::string first = dir.Pipe("first"), second = dir.Pipe("second");
  InboundNamedPipe a(first.c_str(), kPipeWaitForever);
  InboundNamedPipe b(second.c_str(), kPipeWaitForever);
  InboundNamedPipe* pipes[] = {&a, nullptr, &b};
  InboundNamedPipe::WaitForData(pipes, 3, 20);  // nobody connected: the time passes

  std::promise<void> release;
  std::thread clientA([&] {
    int fd = open(first.c_str(), O_WRONLY | O_CLOEXEC);
    release.get_future().wait();
    close(fd);
  });
  std::thread clientB([&] {
    int fd = open(second.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
  });
  WaitUntil([&] { return a.TestConnected() && b.BytesAvailable() == 1; });
  // With no limit, only bytes (here on the second pipe) can end the wait.
  InboundNamedPipe::WaitForData(pipes, 3, kPipeWaitForever);
  EXPECT_EQ(b.BytesAvailable(), 1u);
  release.set_value();
  clientA.join();
  clientB.join();

  const std::string third = dir.Pipe("third");
  InboundNamedPipe c(third.c_str(), kPipeWaitForever);
  InboundNamedPipe* late[] = {&c};
  std::thread clientC([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the wait has begun
    int fd = open(third.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(write(fd, "y", 1), 1);
    close(fd);
  });
  InboundNamedPipe::WaitForData(late, 1, kPipeWaitForever);
  clientC.join();
  EXPECT_EQ(c.BytesAvailable(), 1u);
}

TEST(NamedPipe, ExactReadsAndWritesMoveTheWholeCount) {
  Watchdog dog("exact transfers");
  PipeDir dir;
  struct Case {
    size_t size;
    size_t piece;  // how the client splits its side
  };
  for (Case c : {Case{1, 1}, Case{65536, 1000}, Case{300000, 999}, Case{1 << 20, 65536}}) {
    SCOPED_TRACE(c.size);
    Bytes data = Pattern(c.size, 1);
    {
      std::string path = dir.Pipe("in");
      InboundNamedPipe p(path.c_str(), kPipeWaitForever);
      std::thread client([&] { ClientWrite(path, data, c.piece); });
      Bytes got(c.size);
      EXPECT_EQ(p.ReadFile(got.data(), static_cast<uint32_t>(c.size), true), c.size);
      EXPECT_EQ(got, data);
      client.join();
    }
    {
      std::string path = dir.Pipe("out");
      OutboundNamedPipe p(path.c_str(), kPipeWaitForever);
      Bytes received;
      std::thread client([&] { received = ClientRead(path); });
      p.Connect(true);
      p.WriteFile(data.data(), static_cast<uint32_t>(c.size));
      p.Close();  // the reader sees the end
      client.join();
      EXPECT_EQ(received, data);
    }
  }
}

TEST(NamedPipe, ShortExactReadFailsWithTheBytesSoFar) {
  Watchdog dog("short read");
  PipeDir dir;
  std::string path = dir.Pipe("in");
  InboundNamedPipe p(path.c_str(), kPipeWaitForever);
  std::thread client([&] { ClientWrite(path, Pattern(10, 0)); });
  uint8_t buf[20];
  try {
    p.ReadFile(buf, 20, true);
    ADD_FAILURE();
  } catch (const NamedPipeError& e) {
    EXPECT_EQ(Text(e), "InboundNamedPipe::ReadFile:  Not enough bytes read.");
  }
  EXPECT_TRUE(p.IsBroken());
  client.join();
}

TEST(NamedPipe, ClientAlreadyThereCountsAsConnected) {
  Watchdog dog("early client");
  PipeDir dir;
  std::string path = dir.Pipe("in");
  InboundNamedPipe p(path.c_str(), 1000);
  std::thread client([&] { ClientWrite(path, Pattern(5, 0)); });
  client.join();  // it opened, wrote and left before any Connect
  p.Connect(true);
  EXPECT_TRUE(p.IsConnected());
  uint8_t buf[5];
  EXPECT_EQ(p.ReadFile(buf, 5, true), 5u);
}

class CountingPipe : public InboundNamedPipe {
 public:
  using InboundNamedPipe::InboundNamedPipe;
  int timeouts = 0;
  void OnTimeout(const char* where) override {
    lastWhere = where;
    if (++timeouts == 3) throw NamedPipeError(u"enough");
  }
  std::string lastWhere;
};

TEST(NamedPipe, TimeOutsGoThroughOnTimeout) {
  Watchdog dog("time-outs");
  PipeDir dir;
  {
    InboundNamedPipe p(dir.Pipe("a").c_str(), 20);
    try {
      p.Connect(true);
      ADD_FAILURE();
    } catch (const NamedPipeError& e) {
      EXPECT_EQ(Text(e), "Timed out in ConnectNamedPipe after 20 milliseconds");
    }
  }
  {
    CountingPipe p(dir.Pipe("b").c_str(), 10);  // an override that returns keeps waiting
    EXPECT_THROW(p.Connect(true), NamedPipeError);
    EXPECT_EQ(p.timeouts, 3);
    EXPECT_EQ(p.lastWhere, "ConnectNamedPipe");
  }
  {
    std::string path = dir.Pipe("c");
    InboundNamedPipe p(path.c_str(), 20);
    std::promise<void> release;
    std::thread client([&] {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      release.get_future().wait();
      close(fd);
    });
    // Connected before the read, so that the time-out below is the read's own
    // (a slow client would otherwise time out the wait for the client).
    WaitUntil([&] { return p.TestConnected(); });
    uint8_t b;
    try {
      p.ReadFile(&b, 1, false);  // connected, but nothing comes
      ADD_FAILURE();
    } catch (const NamedPipeError& e) {
      EXPECT_EQ(Text(e), "Timed out in InboundNamedPipe::ReadFile:  after 20 milliseconds");
    }
    release.set_value();
    client.join();
  }
}

// A read that waits for a client who has stopped writing calls its watch
// again and again; what the watch throws ends the read, and a watch that
// lets it go on leaves the bytes to come, and the pipe's time-out, as they
// were.
TEST(NamedPipe, AReadWatchRunsWhileTheReadWaits) {
  Watchdog dog("read watch");
  PipeDir dir;
  struct Stopped {};
  const struct {
    const char* why;
    uint32_t timeoutMs;
    int throwOnCall;  // 0: never
    bool clientWrites;
    const char* error;  // of the read, "" for none
  } cases[] = {
      {"the watch ends the read", kPipeWaitForever, 3, false, "stopped"},
      {"the watch lets the read go on", kPipeWaitForever, 0, true, ""},
      {"the time-out still counts", 450, 0, false,
       "Timed out in InboundNamedPipe::ReadFile:  after 450 milliseconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = dir.Pipe("out4");
    InboundNamedPipe p(path.c_str(), c.timeoutMs);
    std::atomic<int> calls{0};
    KBT::ScopedReadWatch watch(p, [&] {
      if (++calls == c.throwOnCall) throw Stopped();
    });
    std::promise<void> release;
    std::thread client([&] {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (c.clientWrites) {
        WaitUntil([&] { return calls >= 2; });
        EXPECT_EQ(write(fd, "x", 1), 1);
      }
      release.get_future().wait();
      close(fd);
    });
    WaitUntil([&] { return p.TestConnected(); });
    uint8_t b = 0;
    std::string error;
    try {
      p.ReadFile(&b, 1, true);
    } catch (const Stopped&) {
      error = "stopped";
    } catch (const NamedPipeError& e) {
      error = Text(e);
    }
    EXPECT_EQ(error, c.error);
    if (c.throwOnCall) {
      EXPECT_EQ(calls, c.throwOnCall);
    }
    if (c.clientWrites) {
      EXPECT_EQ(b, 'x');
    }
    if (c.timeoutMs != kPipeWaitForever) {
      EXPECT_GE(calls, 1) << "watched on the way to the time-out";
    }
    release.set_value();
    client.join();
  }
}

TEST(NamedPipe, WritesAreNotBoundByTheTimeOut) {
  // A reader busy for longer than the pipe's time-out (R running a long first
  // statement) must not fail a write that fills the pipe buffer.
  Watchdog dog("slow reader");
  PipeDir dir;
  std::string path = dir.Pipe("script");
  OutboundNamedPipe p(path.c_str(), 20);
  Bytes data = Pattern(300000, 4);
  Bytes received;
  std::thread client([&] {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint8_t buf[4096];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + r);
    close(fd);
  });
  // The 20 ms would bound the connect as well: a client slower than that (a loaded
  // machine) would fail it, so wait for the client without one.
  WaitUntil([&] { return p.TestConnected(); });
  p.Connect(true);
  p.WriteFile(data.data(), static_cast<uint32_t>(data.size()));
  p.Close();
  client.join();
  EXPECT_EQ(received, data);
}

TEST(NamedPipe, WriteToAReaderThatLeftFailsAndCloses) {
  Watchdog dog("reader left");
  PipeDir dir;
  std::string path = dir.Pipe("in0");
  OutboundNamedPipe p(path.c_str(), kPipeWaitForever);
  std::thread client([&] { ClientRead(path, 1); });
  Bytes data = Pattern(1 << 20, 2);
  try {
    p.WriteFile(data.data(), static_cast<uint32_t>(data.size()));
    ADD_FAILURE();
  } catch (const NamedPipeError& e) {
    EXPECT_EQ(Text(e), "OutboundNamedPipe::WriteFile:  Broken pipe");  // and no SIGPIPE
  }
  EXPECT_FALSE(p.IsOpen());
  client.join();
}

// The serve loop of an input's writer: a spare instance always waits behind
// the one being served; every open by the reader gets the stream from byte 0.
class ServeLoop {
 public:
  ServeLoop(std::string path, Bytes stream) : path_(std::move(path)), stream_(std::move(stream)) {
    next_ = KBT::SmartPointer<OutboundNamedPipe>(
        new OutboundNamedPipe(path_.c_str(), kPipeWaitForever));
    thread_ = std::thread([this] { Run(); });
  }
  ~ServeLoop() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (current_) current_->Cancel();
      if (next_) next_->Cancel();
    }
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = KBT::SmartPointer<OutboundNamedPipe>();
    next_ = KBT::SmartPointer<OutboundNamedPipe>();
  }
  int completed() const { return completed_; }

 private:
  void Run() {
    while (!stop_) {
      KBT::SmartPointer<OutboundNamedPipe> serving;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
        current_ = next_;
        next_ = KBT::SmartPointer<OutboundNamedPipe>(
            new OutboundNamedPipe(path_.c_str(), kPipeWaitForever, 0, current_.get()));
        serving = current_;
      }
      try {
        serving->Connect(true);
        serving->WriteFile(stream_.data(), static_cast<uint32_t>(stream_.size()));
        serving->Close();
        ++completed_;
      } catch (const NamedPipeError&) {
      }
    }
  }
  std::string path_;
  Bytes stream_;
  std::atomic<bool> stop_{false};
  std::atomic<int> completed_{0};
  std::mutex mutex_;
  KBT::SmartPointer<OutboundNamedPipe> current_, next_;
  std::thread thread_;
};

TEST(NamedPipe, EveryReaderGetsTheWholeStreamFromItsFirstByte) {
  Watchdog dog("serve loop");
  PipeDir dir;
  std::string path = dir.Pipe("in_0");
  Bytes stream = Pattern(300000, 7);  // larger than the pipe buffer
  ServeLoop loop(path, stream);
  Bytes early = ClientRead(path, 10);  // stops early
  EXPECT_EQ(early, Bytes(stream.begin(), stream.begin() + 10));
  for (int reader = 0; reader < 3; ++reader) EXPECT_EQ(ClientRead(path), stream) << reader;
  loop.Stop();
  EXPECT_GE(loop.completed(), 3);
}

TEST(NamedPipe, ImagesWrittenBackToBackArriveApart) {
  Watchdog dog("images");
  PipeDir dir;
  std::string path = dir.Pipe("output2");
  KBT::InboundPipeHolder current, spare;
  KBT::ArmOutputPipe(current, spare, path.c_str());
  EXPECT_FALSE(current);
  KBT::ArmOutputPipe(current, spare, path.c_str());
  ASSERT_TRUE(current && spare);
  // Each image is larger than the pipe buffer, so the writer cannot finish it
  // before the reader has seen its client.
  std::vector<Bytes> images = {Pattern(200000, 1), Pattern(150000, 2), Pattern(70000, 3)};
  std::thread graphics([&] {
    for (const Bytes& image : images) ClientWrite(path, image, 8192);
  });
  for (const Bytes& image : images) {
    Bytes got;
    uint8_t buf[256];
    while (uint32_t n = current->ReadFile(buf, 256, false)) got.insert(got.end(), buf, buf + n);
    EXPECT_TRUE(current->IsBroken());
    EXPECT_EQ(got.size(), image.size());
    EXPECT_EQ(got, image);
    KBT::ArmOutputPipe(current, spare, path.c_str());
  }
  graphics.join();
  current = KBT::InboundPipeHolder();
  spare = KBT::InboundPipeHolder();
}

// An output's pipe armed as a run arms it, and its reader: the current
// instance read to its client's end, then the next armed.
struct ArmedOutput {
  explicit ArmedOutput(std::string p) : path(std::move(p)) {
    Arm();
    Arm();
  }
  ~ArmedOutput() {
    current = KBT::InboundPipeHolder();
    spare = KBT::InboundPipeHolder();
  }
  void Arm() { KBT::ArmOutputPipe(current, spare, path.c_str()); }
  Bytes ReadOneAndArm() {
    Bytes got;
    uint8_t buf[256];
    while (uint32_t n = current->ReadFile(buf, 256, false)) got.insert(got.end(), buf, buf + n);
    Arm();
    return got;
  }
  const std::string path;
  KBT::InboundPipeHolder current, spare;
};

// Many opens of an output, as fast as a client can make them, all succeed
// before the reader looks; they share the instances, and every byte arrives
// in order.
TEST(NamedPipe, OpensBeforeTheReaderLooksAllArrive) {
  Watchdog dog("opens ahead of the reader");
  PipeDir dir;
  {
    ArmedOutput out(dir.Pipe("output3"));
    const size_t opens = 120;
    Bytes want;
    for (size_t i = 0; i < opens; ++i) {
      const int fd = open(out.path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << i;
      want.push_back(static_cast<uint8_t>(i));
      ASSERT_EQ(write(fd, &want.back(), 1), 1);
      close(fd);
    }
    Bytes got;
    while (got.size() < opens) {
      const Bytes some = out.ReadOneAndArm();
      got.insert(got.end(), some.begin(), some.end());
    }
    EXPECT_EQ(got, want);
    EXPECT_FALSE(out.current->TestConnected()) << "nothing more was written";
  }
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(NamedPipe, CancelWakesAWriterWaitingForItsClient) {
  Watchdog dog("cancel while waiting for a client");
  PipeDir dir;
  OutboundNamedPipe p(dir.Pipe("in_1").c_str(), kPipeWaitForever);
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    try {
      p.Connect(true);
    } catch (const NamedPipeError& e) {
      failed = Text(e) == "ConnectNamedPipe: Error in ConnectNamedPipe Operation canceled";
    }
  });
  p.Cancel();
  writer.join();
  EXPECT_TRUE(failed);
}

TEST(NamedPipe, CancelWakesAWriterBlockedInAWrite) {
  Watchdog dog("cancel while writing");
  PipeDir dir;
  std::string path = dir.Pipe("in_2");
  OutboundNamedPipe p(path.c_str(), kPipeWaitForever);
  std::promise<void> release;
  std::thread client([&] {  // opens and never reads
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    release.get_future().wait();
    close(fd);
  });
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    Bytes data = Pattern(1 << 20, 0);
    try {
      p.WriteFile(data.data(), static_cast<uint32_t>(data.size()));
    } catch (const NamedPipeError& e) {
      failed = Text(e) == "OutboundNamedPipe::WriteFile:  Operation canceled";
    }
  });
  WaitUntil([&] { return p.IsConnected(); });
  p.Cancel();
  writer.join();
  EXPECT_TRUE(failed);
  release.set_value();
  client.join();
}

TEST(NamedPipe, CancelWakesABlockedRead) {
  Watchdog dog("cancel while reading");
  PipeDir dir;
  InboundNamedPipe p(dir.Pipe("out3").c_str(), kPipeWaitForever);
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    uint8_t b;
    try {
      p.ReadFile(&b, 1, true);
    } catch (const NamedPipeError&) {
      failed = true;
    }
  });
  p.Cancel();
  reader.join();
  EXPECT_TRUE(failed);
}

// The thread's system call number while it waits in one, -1 when it runs.
long SyscallOf(pid_t tid) {
  long number = -1;
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  if (FILE* f = fopen(file.c_str(), "re")) {
    if (fscanf(f, "%ld", &number) != 1) number = -1;
    fclose(f);
  }
  return number;
}

// Pipes start no thread: making one cannot fail for want of a thread, and
// a run's pipes cost none while they wait.
TEST(NamedPipe, PipesStartNoThread) {
  PipeDir dir;
  const auto threads = [] { return Entries("/proc/self/task").size(); };
  const size_t before = threads();
  {
    const std::string in = dir.Pipe("in"), out = dir.Pipe("out"), images = dir.Pipe("images");
    OutboundNamedPipe first(in.c_str(), kPipeWaitForever);
    OutboundNamedPipe second(in.c_str(), kPipeWaitForever);
    InboundNamedPipe console(out.c_str(), 1000);
    KBT::InboundPipeHolder current, spare;
    KBT::ArmOutputPipe(current, spare, images.c_str());
    KBT::ArmOutputPipe(current, spare, images.c_str());
    for (KBT::NamedPipePipeBase* pipe :
         std::initializer_list<KBT::NamedPipePipeBase*>{&first, &second, &console, current.get()})
      EXPECT_FALSE(pipe->TestConnected());
    EXPECT_EQ(threads(), before);
  }
  EXPECT_EQ(threads(), before);
}

// Every way a pipe is taken down ends, also when no descriptor is free: an
// owner waiting for its client is cancelled, a client sees the end, and
// nothing is left in the folder.
TEST(NamedPipe, TeardownEndsInEveryState) {
  enum Client { NoClient, ClientConnected, ClientInItsOpen };
  const struct {
    const char* what;
    bool inbound;
    Client client;
    bool fullTable;
  } cases[] = {
      {"inbound, owner waiting for its client", true, NoClient, false},
      {"outbound, owner waiting for its client", false, NoClient, false},
      {"inbound, client connected", true, ClientConnected, false},
      {"outbound, client connected", false, ClientConnected, false},
      {"outbound, client waiting in its open, not yet seen", false, ClientInItsOpen, false},
      {"inbound, owner waiting, no descriptor free", true, NoClient, true},
      {"outbound, owner waiting, no descriptor free", false, NoClient, true},
      {"inbound, client connected, no descriptor free", true, ClientConnected, true},
      {"outbound, client connected, no descriptor free", false, ClientConnected, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watchdog dog(c.what, 10);
    PipeDir dir;
    const std::string path = dir.Pipe("p");
    std::unique_ptr<KBT::NamedPipePipeBase> pipe;
    if (c.inbound)
      pipe.reset(new InboundNamedPipe(path.c_str(), kPipeWaitForever));
    else
      pipe.reset(new OutboundNamedPipe(path.c_str(), kPipeWaitForever));

    std::promise<void> release;
    std::atomic<pid_t> clientTid{0};
    std::atomic<bool> clientSawTheEnd{false};
    std::thread client;
    if (c.client != NoClient) {
      client = std::thread([&] {
        clientTid = gettid();
        if (c.inbound) {
          const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
          EXPECT_EQ(write(fd, "x", 1), 1);
          release.get_future().wait();
          close(fd);
        } else {
          clientSawTheEnd = ClientRead(path).empty();  // nothing was written
        }
      });
    }
    if (c.client == ClientConnected) pipe->Connect(true);
    if (c.client == ClientInItsOpen) {
      // Waiting in its open (or, had the owner been quicker, in its first read).
      WaitUntil([&] {
        const long call = clientTid != 0 ? SyscallOf(clientTid) : -1;
        return call == SYS_openat || call == SYS_read;
      });
    }
    std::atomic<bool> ownerCancelled{false};
    std::thread owner;
    if (c.client == NoClient) {
      owner = std::thread([&] {
        try {
          pipe->Connect(true);
        } catch (const NamedPipeError& e) {
          ownerCancelled =
              Text(e) == "ConnectNamedPipe: Error in ConnectNamedPipe Operation canceled";
        }
      });
    }
    {
      std::unique_ptr<FullDescriptorTable> full;
      if (c.fullTable) {
        full.reset(new FullDescriptorTable);
        EXPECT_TRUE(full->IsFull());
      }
      pipe->Cancel();
      if (owner.joinable()) owner.join();
      pipe.reset();
    }
    release.set_value();
    if (client.joinable()) client.join();
    if (c.client == NoClient) {
      EXPECT_TRUE(ownerCancelled);
    }
    if (!c.inbound && c.client != NoClient) {
      EXPECT_TRUE(clientSawTheEnd);
    }
    EXPECT_TRUE(Entries(dir.path()).empty());
  }
}

}  // namespace

// The buffer each kind of pipe gets once its client is there, as the client
// sees it.
TEST(NamedPipe, DataPipesGetTheLargerBuffer) {
  Watchdog dog("pipe buffers");
  const int systemDefault = [] {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    int size = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    return size;
  }();
  ASSERT_GT(systemDefault, 0);
  long limit = 0;
  if (FILE* f = fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (fscanf(f, "%ld", &limit) != 1) limit = 0;
    fclose(f);
  }
  ASSERT_GE(limit, static_cast<long>(KBT::kDataPipeBufferBytes)) << "this test wants 1 MiB pipes";

  enum Kind { Outbound, Inbound, ArmedOutput };
  struct Case {
    const char* what;
    Kind kind;
    size_t asked;
    long expected;  // 0: the system's default
  } cases[] = {
      {"input stream to R", Outbound, KBT::kDataPipeBufferBytes,
       static_cast<long>(KBT::kDataPipeBufferBytes)},
      {"output armed for R's chunks", ArmedOutput, 0, static_cast<long>(KBT::kDataPipeBufferBytes)},
      {"plain inbound pipe", Inbound, 0, 0},
      {"plain outbound pipe", Outbound, 0, 0},
      {"more than the system allows", Inbound, static_cast<size_t>(limit) * 4, limit},
  };
  for (const Case& c : cases) {
    PipeDir dir;
    std::string path = dir.Pipe("p");
    std::unique_ptr<KBT::NamedPipePipeBase> server;
    KBT::InboundPipeHolder current, spare;
    if (c.kind == Outbound)
      server.reset(new OutboundNamedPipe(path.c_str(), kPipeWaitForever, c.asked));
    else if (c.kind == Inbound)
      server.reset(new InboundNamedPipe(path.c_str(), kPipeWaitForever, c.asked));
    else {
      KBT::ArmOutputPipe(current, spare, path.c_str());
      KBT::ArmOutputPipe(current, spare, path.c_str());
    }
    KBT::NamedPipePipeBase& pipe = server ? *server : *current;
    int client = -1;
    std::thread opener([&] {
      client = open(path.c_str(), (c.kind == Outbound ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    });
    pipe.Connect(true);
    opener.join();
    ASSERT_GE(client, 0) << c.what;
    EXPECT_EQ(fcntl(client, F_GETPIPE_SZ), c.expected ? c.expected : systemDefault) << c.what;
    close(client);
    server.reset();
    current = spare = KBT::InboundPipeHolder();
  }
}
