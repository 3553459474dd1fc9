// A FIFO's turn at its path, and the pipe folder that goes with its last FIFO.
#include "platform/fifo.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_folder.h"

namespace {

using KBT::Fifo;
using KBT::WaitResult;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

ino_t InodeAt(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? st.st_ino : 0;
}

// A client opens the path the other way round and keeps it open until the
// Fifo has seen it.
void SeeAClient(Fifo& fifo, const std::string& path, bool serverReads) {
  int client = -1;
  std::thread opener(
      [&] { client = open(path.c_str(), (serverReads ? O_WRONLY : O_RDONLY) | O_CLOEXEC); });
  EXPECT_EQ(fifo.WaitForClient(10000), WaitResult::Ready);
  opener.join();
  EXPECT_GE(client, 0);
  close(client);
}

class FifoTurns : public ::testing::TestWithParam<bool> {
 protected:
  FifoTurns() : dir_(KBT::MakePrivatePipeDirectory()), path_(dir_ + "/p") {}
  ~FifoTurns() override {
    EXPECT_TRUE(Entries(dir_).empty());
    KBT::ReleasePrivatePipeDirectory(dir_);
  }
  std::unique_ptr<Fifo> Make(Fifo* after = nullptr) {
    return std::make_unique<Fifo>(path_, GetParam(), 0, after);
  }
  const std::string dir_;
  const std::string path_;
};

// Behind a Fifo without a client, the next one waits hidden; it takes the
// path when that one sees its client, or when that one goes.
TEST_P(FifoTurns, TheOneBehindTakesThePathWhenTheOneAheadSeesItsClientOrGoes) {
  for (bool aheadSeesClient : {true, false}) {
    SCOPED_TRACE(aheadSeesClient ? "ahead sees its client" : "ahead goes");
    std::unique_ptr<Fifo> ahead = Make();
    const ino_t aheadInode = InodeAt(path_);
    ASSERT_NE(aheadInode, 0u);
    std::unique_ptr<Fifo> behind = Make(ahead.get());
    EXPECT_EQ(InodeAt(path_), aheadInode);
    EXPECT_EQ(Entries(dir_).size(), 2u) << "the one behind has a hidden name";
    if (aheadSeesClient)
      SeeAClient(*ahead, path_, GetParam());
    else
      ahead.reset();
    EXPECT_NE(InodeAt(path_), 0u);
    EXPECT_NE(InodeAt(path_), aheadInode);
    EXPECT_EQ(Entries(dir_).size(), 1u);
    SeeAClient(*behind, path_, GetParam());  // the path reaches it
    behind.reset();
    ahead.reset();
  }
}

// A Fifo made after one that has its client takes the path at once; one
// that goes while it waits hidden leaves the line as it was.
TEST_P(FifoTurns, TheLineKeepsItsOrder) {
  {
    std::unique_ptr<Fifo> first = Make();
    SeeAClient(*first, path_, GetParam());
    const ino_t firstInode = InodeAt(path_);
    std::unique_ptr<Fifo> second = Make(first.get());
    EXPECT_NE(InodeAt(path_), firstInode);
    EXPECT_EQ(Entries(dir_).size(), 1u);
  }
  EXPECT_TRUE(Entries(dir_).empty());

  std::unique_ptr<Fifo> first = Make();
  std::unique_ptr<Fifo> second = Make(first.get());
  std::unique_ptr<Fifo> third = Make(second.get());
  EXPECT_EQ(Entries(dir_).size(), 3u);
  second.reset();
  EXPECT_EQ(Entries(dir_).size(), 2u);
  SeeAClient(*first, path_, GetParam());
  SeeAClient(*third, path_, GetParam());  // next in line after the one that went
  third.reset();
  first.reset();
}

INSTANTIATE_TEST_SUITE_P(ServerReadsOrWrites, FifoTurns, ::testing::Bool());

TEST(Fifo, AReleasedFolderGoesWithItsLastFifo) {
  const std::string dir = KBT::MakePrivatePipeDirectory();
  struct stat st {};
  {
    Fifo in(dir + "/in", false);
    Fifo out(dir + "/out", true);
    KBT::ReleasePrivatePipeDirectory(dir);
    EXPECT_EQ(stat(dir.c_str(), &st), 0) << "two FIFOs are still in it";
    { Fifo moreAfterRelease(dir + "/out", true, 0, &out); }
    EXPECT_EQ(stat(dir.c_str(), &st), 0);
  }
  EXPECT_NE(stat(dir.c_str(), &st), 0);
}

}  // namespace
