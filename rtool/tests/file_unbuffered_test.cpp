/*
 * Tests FileUnbuffered against real files, in its unbuffered mode and with plain calls. Most tests
 * make a TempDir, force a mode with a BasicIO object declared before the file object, write seeded
 * bytes and compare what comes back. The sizes sit around the 8,192-byte unit and the 524,288-byte
 * buffer half, where padding, trimming and the change of halves take place. The last test lowers
 * the process's file-size limit to make writes fail and counts the descriptors left open.
 */
#include "rtool/file_unbuffered.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "rtool/tests/file_size_limit.h"

namespace {

using KBT::FileUnbuffered;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHalf = 524288;  // half of the default 1 MB buffer

// A private directory under `root`, removed with its files at the end.
class TempDir {
 public:
  // mkdtemp() writes the final name over the X's, so it needs a writable buffer with a terminating
  // NUL. If it fails, path_ stays empty, ok() is false and the destructor does nothing.
  explicit TempDir(const char* root) {
    std::string pattern = std::string(root) + "/vorlent-fu-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    if (path_.empty()) return;
    // rmdir() removes only an empty directory, so the files go first. Entries are unlinked one by
    // one without descending, so tests must not create subdirectories here.
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((path_ + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

KBT::Tstr<KBT::WChar> Wide(const std::string& s) {
  return KBT::ConvertToWString(s.c_str());
}

// Returns -1 when there is no such file, which keeps that apart from an empty one.
int64_t SizeOnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The same size and seed give the same bytes on each run, so a failure can be repeated.
Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::string Message(const KBT::Error& e) {
  KBT::Tstr<char> a = KBT::ConvertToAString(e.GetMessage().c_str());
  return std::string(a.c_str(), a.Length());
}

// Forces the plain-call setting for the objects made inside one scope.
struct BasicIO {
  explicit BasicIO(bool on) { FileUnbuffered::OverrideUseBasicIOForTesting(on ? 1 : 0); }
  // -1 takes the forced value away, so the mode does not carry over into the next test.
  ~BasicIO() { FileUnbuffered::OverrideUseBasicIOForTesting(-1); }
};

// An ASSERT in here leaves only this function, not the test that called it. Empty data makes no
// Write() call, so opening and closing alone must produce the empty file.
void WriteFile(const std::string& path, const Bytes& data, size_t piece) {
  FileUnbuffered f;
  f.OpenForWrite(Wide(path));
  for (size_t at = 0; at < data.size(); at += piece) {
    uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - at));
    ASSERT_EQ(f.Write(data.data() + at, n), n);
    ASSERT_EQ(f.Tell(), static_cast<int64_t>(at + n));
  }
  f.Close();
}

// A short read ends the loop. With 524,288 bytes and pieces of 777, 674 reads are full and the
// next one gets the last 590; a size that is an exact multiple takes one more read, which returns
// 0.
Bytes ReadAll(const std::string& path, size_t piece, bool* eofAtEnd) {
  FileUnbuffered f;
  f.OpenForRead(Wide(path));
  Bytes out;
  Bytes buf(piece);
  for (;;) {
    uint32_t got = f.Read(buf.data(), static_cast<uint32_t>(piece));
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    EXPECT_EQ(f.Tell(), static_cast<int64_t>(out.size()));
    if (got < piece) break;
  }
  *eofAtEnd = f.IsEOF();
  return out;
}

struct Mode {
  const char* root;
  bool basic;
  const char* name;
};
// The second root is normally a file system held in memory. A root where no directory can be made
// is passed over by the tests.
const Mode kModes[] = {
    {"/tmp", false, "unbuffered"},
    {"/dev/shm", false, "tmpfs fallback"},
    {"/tmp", true, "basic I/O"},
};

// Runs 11 sizes with 3 write and 2 read pieces, 66 round trips for each mode. The write pieces are
// one that does not divide 8,192, one that fills a half in exactly two calls, and one larger than
// the whole buffer.
TEST(FileUnbuffered, RoundTripsAroundBufferBoundaries) {
  const size_t sizes[] = {0,
                          1,
                          8191,
                          8192,
                          8193,
                          kHalf - 1,
                          kHalf,
                          kHalf + 1,
                          2 * kHalf,
                          2 * kHalf + 1,
                          3 * kHalf + 12345};
  const size_t writePieces[] = {1000, 262144, 3 * kHalf};
  const size_t readPieces[] = {777, 300000};
  for (const Mode& m : kModes) {
    TempDir dir(m.root);
    if (!dir.ok()) continue;
    BasicIO basic(m.basic);
    for (size_t n : sizes) {
      Bytes data = Pattern(n, static_cast<unsigned>(n));
      for (size_t wp : writePieces) {
        for (size_t rp : readPieces) {
          SCOPED_TRACE(std::string(m.name) + " size " + std::to_string(n) + " write " +
                       std::to_string(wp) + " read " + std::to_string(rp));
          std::string path = dir.File("f");
          WriteFile(path, data, wp);
          // The size must be exact after closing, so padding left in the file would show here.
          EXPECT_EQ(SizeOnDisk(path), static_cast<int64_t>(n));
          bool eof = false;
          EXPECT_EQ(ReadAll(path, rp, &eof), data);
          EXPECT_TRUE(eof);
        }
      }
    }
  }
}

TEST(FileUnbuffered, LastWriteIsPaddedThenTrimmed) {
  BasicIO unbuffered(false);
  for (const Mode& m : kModes) {
    // Plain calls use no buffer, so there is no padding to look for.
    if (m.basic) continue;
    TempDir dir(m.root);
    if (!dir.ok()) continue;
    struct Case {
      size_t n;
      int64_t flushed;  // bytes on disk after the flush, before closing
    };
    // The flushed size is n rounded up to a multiple of 8,192: 8,193 becomes 16,384, while kHalf
    // is 64 units already and stays as it is.
    for (Case c :
         {Case{1, 8192}, Case{8193, 16384}, Case{kHalf, kHalf}, Case{kHalf + 1, kHalf + 8192}}) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.n));
      std::string path = dir.File("p");
      FileUnbuffered f;
      f.OpenForWrite(Wide(path));
      Bytes data = Pattern(c.n, 3);
      f.Write(data.data(), static_cast<uint32_t>(c.n));
      // The flush reports the bytes written by the caller, not the padded size found on disk.
      EXPECT_EQ(f.FlushWrite(), static_cast<int64_t>(c.n));
      EXPECT_EQ(SizeOnDisk(path), c.flushed);
      f.Close();
      EXPECT_EQ(SizeOnDisk(path), static_cast<int64_t>(c.n));
    }
  }
}

TEST(FileUnbuffered, SettingIsReadOnceWhicheverThreadAsksFirst) {
  // Drops any forced value, so that the threads meet the machine setting itself.
  FileUnbuffered::OverrideUseBasicIOForTesting(-1);
  std::vector<std::thread> askers;
  std::vector<int> seen(8, -1);
  // Each thread writes only its own element and the vector does not grow, so no lock is needed;
  // the results are read after the joins.
  for (int i = 0; i < 8; ++i)
    askers.emplace_back([&seen, i] { seen[i] = FileUnbuffered::UseBasicIO() ? 1 : 0; });
  for (auto& t : askers) t.join();
  for (int v : seen) EXPECT_EQ(v, seen[0]);
  // A later change of the machine setting does not reach this process.
  setenv("VORLENT_USE_BASIC_IO", seen[0] ? "0" : "1", 1);
  // The variable now says the opposite of what was seen, so a second look at it would change the
  // answer.
  EXPECT_EQ(FileUnbuffered::UseBasicIO() ? 1 : 0, seen[0]);
  unsetenv("VORLENT_USE_BASIC_IO");
}

TEST(FileUnbuffered, BasicIOHasNoBuffer) {
  BasicIO basic(true);
  FileUnbuffered f;
  EXPECT_TRUE(f.IsBasicIO());
  EXPECT_EQ(f.HalfSize(), 0u);
  // BufferSizeRules sees 16,383 refused, so a size check would throw on 100.
  f.SetBufferSize(100);  // nothing happens, not even the size check
  EXPECT_EQ(f.HalfSize(), 0u);
}

TEST(FileUnbuffered, BufferSizeRules) {
  BasicIO unbuffered(false);
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  FileUnbuffered f;
  EXPECT_EQ(f.HalfSize(), kHalf);
  f.OpenForWrite(Wide(dir.File("b")));  // closing an opened file frees its buffer
  struct Case {
    bool closeFirst;
    uint32_t size;
    uint32_t half;  // 0: fails
    const char* message;
  };
  // The cases share one object and depend on their order. The first finds the buffer it was made
  // with; the second closes the file, and 16,383 is one byte short of two units of 8,192; the
  // third halves 20,000 to 10,000 and rounds down to 8,192; the fourth finds the buffer the third
  // one set.
  const Case cases[] = {
      {false, 20000, 0, "Init Called Twice"},
      {true, 16383, 0,
       "FileUnbuffered requires a buffer size that is a multiple of cMinBufferSize"},
      {true, 20000, 8192, nullptr},
      {false, 20000, 0, "Init Called Twice"},
  };
  for (const Case& c : cases) {
    if (c.closeFirst) f.Close();
    try {
      f.SetBufferSize(c.size);
      // If a size that should fail is accepted, both checks report it: half is 0 and message is
      // not null.
      EXPECT_EQ(c.half, f.HalfSize()) << c.size;
      EXPECT_EQ(c.message, nullptr);
    } catch (const KBT::Error& e) {
      ASSERT_NE(c.message, nullptr) << c.size;
      EXPECT_EQ(Message(e), c.message);
    }
  }
}

TEST(FileUnbuffered, ReadingBackUsesItsOwnSmallerBuffer) {
  BasicIO unbuffered(false);
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  Bytes data = Pattern(200000, 9);
  WriteFile(dir.File("s"), data, 4096);
  FileUnbuffered f;
  f.OpenForWrite(Wide(dir.File("other")));
  f.Close();  // drops the default buffer; opening for reading sets 131,072 bytes
  f.OpenForRead(Wide(dir.File("s")));
  // Half of 131,072. The 200,000 bytes are three such halves and 3,392 more, so the read below has
  // to refill the buffer.
  EXPECT_EQ(f.HalfSize(), 65536u);
  EXPECT_EQ(f.GetFileSize(), 200000);
  Bytes out(300000);
  EXPECT_EQ(f.Read(out.data(), 300000), 200000u);  // more than the file holds
  out.resize(200000);
  EXPECT_EQ(out, data);
  EXPECT_TRUE(f.IsEOF());
}

TEST(FileUnbuffered, SeeksThenReads) {
  for (const Mode& m : kModes) {
    TempDir dir(m.root);
    if (!dir.ok()) continue;
    BasicIO basic(m.basic);
    const size_t n = 2 * kHalf + 5000;
    Bytes data = Pattern(n, 11);
    WriteFile(dir.File("k"), data, 100000);
    FileUnbuffered f;
    f.OpenForRead(Wide(dir.File("k")));
    // Forward and backward, inside the current half, into the read-ahead, far, to the end.
    const int64_t targets[] = {
        10, 5, kHalf - 1, kHalf + 7, 100, 2 * kHalf + 4999, kHalf, 0, static_cast<int64_t>(n)};
    for (int64_t t : targets) {
      SCOPED_TRACE(std::string(m.name) + " seek " + std::to_string(t));
      f.LSeek(t);
      EXPECT_EQ(f.Tell(), t);
      uint8_t buf[64];
      // Near the end less than 64 is left: the target 2 * kHalf + 4999 leaves one byte, and n
      // itself leaves none, so the read returns 0.
      uint32_t want = static_cast<uint32_t>(std::min<int64_t>(64, static_cast<int64_t>(n) - t));
      ASSERT_EQ(f.Read(buf, 64), want);
      EXPECT_TRUE(std::equal(buf, buf + want, data.begin() + t));
    }
    // Plain calls are left out, as POSIX lseek() itself accepts an offset past the end.
    if (!m.basic) {
      try {
        f.LSeek(static_cast<int64_t>(n) + 1);
        ADD_FAILURE() << "seek past the end";
      } catch (const KBT::Error& e) {
        EXPECT_EQ(Message(e), "FileUnbuffered::LSeek: Attempt to LSeek past the end of the file");
      }
    }
  }
}

TEST(FileUnbuffered, EmptyFileReadsNothing) {
  for (const Mode& m : kModes) {
    TempDir dir(m.root);
    if (!dir.ok()) continue;
    BasicIO basic(m.basic);
    WriteFile(dir.File("e"), Bytes(), 10);
    FileUnbuffered f;
    f.OpenForRead(Wide(dir.File("e")));
    uint8_t b[4];
    EXPECT_EQ(f.Read(b, 4), 0u) << m.name;
    EXPECT_TRUE(f.IsEOF()) << m.name;
  }
}

TEST(FileUnbuffered, HeaderRewritesTheStart) {
  for (const Mode& m : kModes) {
    TempDir dir(m.root);
    if (!dir.ok()) continue;
    BasicIO basic(m.basic);
    struct Case {
      size_t size;
      size_t header;
    };
    // A small file whose tail is still in memory when the header is written,
    // one header of whole and partial units, and one larger than a half.
    for (Case c : {Case{100, 16}, Case{30000, 10000}, Case{3 * kHalf, 8192 * 3 + 5}}) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.size));
      std::string path = dir.File("h");
      Bytes data = Pattern(c.size, 5);
      Bytes header = Pattern(c.header, 6);
      FileUnbuffered f;
      f.OpenForWrite(Wide(path));
      f.Write(data.data(), static_cast<uint32_t>(data.size()));
      EXPECT_TRUE(f.WriteHeaderAndClose(header.data(), static_cast<uint32_t>(header.size())));
      EXPECT_FALSE(f.IsOpen());
      // The expected file is the old data with only its start replaced, at the same length.
      std::copy(header.begin(), header.end(), data.begin());
      bool eof = false;
      EXPECT_EQ(ReadAll(path, 65536, &eof), data);
    }
  }
}

TEST(FileUnbuffered, OpenFailuresNameTheFile) {
  struct Case {
    bool write;
    const char* path;
    const char* message;
  };
  // The two messages differ in their spacing around the path, and the comparison is exact. The
  // text after the colon is the system's own for ENOENT.
  const Case cases[] = {
      {false, "/nonexistent-dir/x",
       "Error opening the file \"/nonexistent-dir/x\": No such file or directory"},
      {true, "/nonexistent-dir/x",
       "Error creating the file \" /nonexistent-dir/x \": No such file or directory"},
  };
  for (const Case& c : cases) {
    FileUnbuffered f;
    try {
      if (c.write)
        f.OpenForWrite(Wide(c.path));
      else
        f.OpenForRead(Wide(c.path));
      ADD_FAILURE() << c.path;
    } catch (const KBT::Error& e) {
      EXPECT_EQ(Message(e), c.message);
    }
    EXPECT_FALSE(f.IsOpen());
  }
}

TEST(FileUnbuffered, CancelledInputReadsNothingMore) {
  BasicIO unbuffered(false);
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  // Three halves, so that most of the file is still unread when the input is cancelled and the 0
  // below cannot come from its real end.
  Bytes data = Pattern(3 * kHalf, 8);
  WriteFile(dir.File("c"), data, 1 << 20);
  FileUnbuffered f;
  f.OpenForRead(Wide(dir.File("c")));
  uint8_t b[16];
  EXPECT_EQ(f.Read(b, 16), 16u);
  f.CancelPending();
  EXPECT_EQ(f.Read(b, 16), 0u);
  EXPECT_TRUE(f.IsEOF());
}

}  // namespace

namespace {

// A file that cannot grow past its limit: the error names the real cause,
// whether the limit cuts a half in the middle of a block (which the
// unbuffered path refuses outright) or on a block boundary; and the
// descriptor is closed however closing ends, so that the blocks of an
// unlinked temp file are given back at once.
TEST(FileUnbuffered, AFileThatCannotGrowFailsWithItsCauseAndClosesItsDescriptor) {
  BasicIO unbuffered(false);
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* why;
    rlim_t limit;
    size_t bytes;          // written in one call
    bool writeFails;       // the write itself fails (a half goes to the disk)
    bool closeExplicitly;  // false: the destructor closes
  };
  // 200,000 bytes fit in one half, so Write() only stores them and the flush on closing fails;
  // kHalf + 10 fills a half, so Write() itself goes to the disk. 100,000 is 12 blocks of 8,192 and
  // 1,696 bytes, which puts the limit inside a block, while 3 * 8192 lies on a boundary.
  const Case cases[] = {
      {"limit inside a block, the last flush fails", 100000, 200000, false, true},
      {"limit inside a block, a full half fails", 100000, kHalf + 10, true, true},
      {"limit on a block boundary, the last flush fails", 3 * 8192, 200000, false, true},
      {"limit on a block boundary, a full half fails", 3 * 8192, kHalf + 10, true, true},
      {"the destructor closes after a failed flush", 100000, 200000, false, false},
      {"the destructor closes after a failed write", 100000, kHalf + 10, true, false},
  };
  const std::string tooLarge = "FileUnbuffered: Error in Write: " + std::string(strerror(EFBIG));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = dir.File("full");
    Bytes data = Pattern(c.bytes, 21);
    {
      FileSizeLimit limit(c.limit);  // outlives the file: its destructor meets the limit too
      ASSERT_TRUE(limit.ok());
      FileUnbuffered f;
      f.OpenForWrite(Wide(path));
      // Without direct I/O the refusal in the middle of a block cannot occur, so the whole test is
      // skipped.
      if (!f.IsDirectIO()) GTEST_SKIP() << "/tmp takes no O_DIRECT";
      unlink(path.c_str());  // as the cache's temp file is, once it is gone
      bool failed = false;
      try {
        f.Write(data.data(), static_cast<uint32_t>(data.size()));
      } catch (const KBT::Error& e) {
        failed = true;
        EXPECT_EQ(Message(e), tooLarge);
      }
      EXPECT_EQ(failed, c.writeFails);
      if (c.closeExplicitly) {
        try {
          f.Close();  // the last half still cannot be written
          ADD_FAILURE() << "the close went through";
        } catch (const KBT::Error& e) {
          EXPECT_EQ(Message(e), tooLarge);
        }
        EXPECT_FALSE(f.IsOpen());
        // Checked while f still exists, so it is Close() and not the destructor that gave the
        // descriptor back.
        EXPECT_EQ(OpenDescriptorsOf(path), 0);
        f.Close();  // closing a closed file does nothing
      }
    }
    // By now f is destroyed. In the cases without an explicit close this is the check on the
    // destructor, which must also keep the error to itself: destructors are noexcept by default,
    // and an escaping exception would end the process.
    EXPECT_EQ(OpenDescriptorsOf(path), 0);
  }
}

}  // namespace
