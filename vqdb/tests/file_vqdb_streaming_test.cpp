/*
 * Tests the stream endpoint FileVQDBStreaming with bytes built by hand or from a layout's records,
 * sent through regular files, FIFOs and anonymous pipes. Reading tests take the items in the order
 * they were encoded, since the stream has no other way to find an item; writing tests read the
 * output back or break the pipe under it. OpenForRead takes a path, so an anonymous pipe is opened
 * by its /proc/self/fd name and the test's own descriptor is closed afterwards. The Buffered tests
 * aim at block borders: reads that stop, move or end early inside a block, and chunks written
 * within a ChunkWriteGather and ended by Finish.
 */
#include "vqdb/file_vqdb_streaming.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recordlib/error.h"
#include "vqdb/descriptor_io.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"
#include "vqdb/tests/temp_dir.h"

using namespace Vorlent::OpenVQDB;
using KBT::Tstr;
using KBT::WChar;

namespace {

using vqdb_test::TempDir;

Tstr<WChar> W(const std::string& s) {
  return Tstr<WChar>(s.c_str());
}
// The length is passed along, so a NUL inside the string would show up as a difference instead of
// cutting the comparison short.
std::u16string U(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}

// Probes descriptors 0 to 1023; F_GETFD fails on a closed one. The total includes whatever the
// test process holds, so it is useful only as a difference between two counts.
size_t OpenDescriptors() {
  size_t n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

// Runs f and returns the text of the KBT::Error it throws, or a fixed marker when it throws none;
// other exception types pass through. Units are narrowed to one byte, which is exact for the ASCII
// messages compared here.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const KBT::Error& e) {
    Tstr<WChar> m = e.GetMessage();
    std::string out;
    for (size_t i = 0; i < m.Length(); ++i) out += static_cast<char>(m.c_str()[i]);
    return out;
  }
  return "(no error)";
}

// Lowest byte first: 0x70000000 becomes 00 00 00 70.
void Append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The count is in UTF-16 units, not bytes, and includes no terminator: a text of 4 units gives the
// count 4 and then 8 bytes.
void AppendWide(std::vector<uint8_t>& b, const std::u16string& s) {
  Append32(b, static_cast<uint32_t>(s.size()));
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
}
// Here the count is in bytes: the UTF-8 text with the two-byte letter in ItemBytes has four
// letters and the count 5.
void AppendNarrow(std::vector<uint8_t>& b, const std::string& s) {
  Append32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// The items a reader meets, and what it should make of them.
std::vector<uint8_t> ItemBytes() {
  std::vector<uint8_t> b;
  AppendWide(b, u"<RecordInfo>\n</RecordInfo>\n");
  AppendWide(b, u"");
  // The explicit 5 keeps the units after the NUL in the stream. The reader returns two units but
  // must consume five, or the next item would start in the wrong place.
  AppendWide(b, std::u16string(u"ab\0cd", 5));
  AppendNarrow(b, "Gr\xc3\xbcn");
  AppendNarrow(b, std::string("x\0y", 3));
  b.push_back(RCommFlags::Flag_FieldInfo);
  // No enumerator of Flag has this value; it checks that a stray byte reaches the caller as it is.
  b.push_back(200);
  return b;
}

// Takes the items in the order ItemBytes wrote them. The last read expects the end of the stream,
// so on a pipe or FIFO the writing end must get closed, or that read would block instead of
// failing.
void ExpectItems(FileVQDBStreaming& s) {
  EXPECT_EQ(U(s.ReadWString()), u"<RecordInfo>\n</RecordInfo>\n");
  EXPECT_EQ(U(s.ReadWString()), u"") << "count 0";
  EXPECT_EQ(U(s.ReadWString()), u"ab") << "cut at the first NUL unit";
  Tstr<char> level = s.ReadAString();
  EXPECT_EQ(std::string(level.c_str(), level.Length()), "Gr\xc3\xbcn");
  Tstr<char> cut = s.ReadAString();
  EXPECT_EQ(std::string(cut.c_str(), cut.Length()), "x");
  EXPECT_EQ(RCommFlags::Read(s), RCommFlags::Flag_FieldInfo);
  EXPECT_EQ(static_cast<int>(RCommFlags::Read(s)), 200) << "flags come back unchanged";
  EXPECT_EQ(MessageOf([&] { RCommFlags::Read(s); }),
            "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read. No data "
            "available");
}

TEST(FileVQDBStreaming, ReadsItemsFromARegularFile) {
  TempDir dir;
  std::string path = dir.File("items.bin");
  auto bytes = ItemBytes();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(WriteFully(fd, bytes.data(), bytes.size()), 0);
  close(fd);
  FileVQDBStreaming s;
  s.OpenForRead(W(path));
  ASSERT_TRUE(s.IsOpen());
  EXPECT_NE(fcntl(s.Descriptor(), F_GETFD) & FD_CLOEXEC, 0) << "not inherited by R's children";
  ExpectItems(s);
}

TEST(FileVQDBStreaming, ReadsItemsFromAFifoWrittenByteByByte) {
  TempDir dir;
  std::string path = dir.File("items.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto bytes = ItemBytes();
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    for (uint8_t b : bytes) WriteFully(fd, &b, 1);
    close(fd);
  });
  FileVQDBStreaming s;
  s.OpenForRead(W(path));
  ExpectItems(s);
  writer.join();
}

TEST(FileVQDBStreaming, ReadsItemsFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  auto bytes = ItemBytes();
  std::thread writer([&] {
    WriteFully(fds[1], bytes.data(), bytes.size());
    close(fds[1]);
  });
  FileVQDBStreaming s;
  // Opening the /proc name gives the endpoint a descriptor of its own, so the test's copy can be
  // closed right after, but not before: the name exists only while that copy is open.
  s.OpenForRead(W("/proc/self/fd/" + std::to_string(fds[0])));
  close(fds[0]);
  ExpectItems(s);
  writer.join();
}

TEST(FileVQDBStreaming, CountsBeyondTheFormatAreRefused) {
  // The largest positive int32 and two values that would be negative if taken as signed
  // (-2147483648 and -1).
  const uint32_t counts[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t count : counts) {
    for (bool wide : {true, false}) {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      std::vector<uint8_t> b;
      Append32(b, count);
      // Four bytes fit in the pipe's buffer, so they can be written before anyone reads, without a
      // second thread.
      WriteFully(fds[1], b.data(), b.size());
      close(fds[1]);
      FileVQDBStreaming s;
      s.OpenForRead(W("/proc/self/fd/" + std::to_string(fds[0])));
      close(fds[0]);
      std::string m = MessageOf([&] {
        if (wide) {
          s.ReadWString();
        } else {
          s.ReadAString();
        }
      });
      // Nothing follows the count, so a reader that accepted it would fail too, but with the
      // message for missing data. The text tells the two apart.
      EXPECT_NE(m.find("beyond the limit"), std::string::npos) << count << " " << m;
    }
  }
}

TEST(FileVQDBStreaming, LargeCountOnAShortStreamFailsWithoutTakingItsSize) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::vector<uint8_t> b;
  Append32(b, 0x70000000u);  // 3.5 GiB of units announced, 3 bytes sent
  b.insert(b.end(), {'a', 0, 'b'});
  WriteFully(fds[1], b.data(), b.size());
  close(fds[1]);
  FileVQDBStreaming s;
  s.OpenForRead(W("/proc/self/fd/" + std::to_string(fds[0])));
  close(fds[0]);
  // The message is the one for missing data, not for the limit: this count is accepted, and the
  // read fails when the stream ends after one and a half units.
  EXPECT_EQ(MessageOf([&] { s.ReadWString(); }),
            "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read. No data "
            "available");
}

// OpenForRead stands outside MessageOf because a failed open throws nothing. The later read
// reports the bad descriptor, not the reason why the open failed; OpenForWrite, in the next test,
// throws that reason at once.
TEST(FileVQDBStreaming, FailedOpenForReadShowsAtTheFirstRead) {
  FileVQDBStreaming s;
  s.OpenForRead(W("/nonexistent/dir/stream"));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(MessageOf([&] { s.ReadWString(); }),
            "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read. Bad file "
            "descriptor");
}

const char16_t kLayout[] = u"<RecordInfo>\n\t<Field name=\"n\" type=\"Int32\"/>\n</RecordInfo>\n";

TEST(FileVQDBStreaming, OpenForWriteBuildsTheLayoutEvenWhenTheOpenFails) {
  FileVQDBStreaming s;
  EXPECT_EQ(MessageOf([&] { s.OpenForWrite(W("/nonexistent/dir/out"), kLayout); }),
            "Error in OpenForWrite: No such file or directory");
  // The call above threw, yet the layout's one field is there, so callers can use the layout after
  // a failed open.
  EXPECT_EQ(s.GetRecordInfo().NumFields(), 1u);
  EXPECT_EQ(MessageOf([&] { s.Write("x", 1); }), "Error in Write: Bad file descriptor");
}

TEST(FileVQDBStreaming, WritesTheLayoutItemAndBytesToAFile) {
  TempDir dir;
  std::string path = dir.File("out.bin");
  {
    // The inner scope destroys s, and so closes the file, before r opens it.
    FileVQDBStreaming s;
    s.OpenForWrite(W(path), kLayout);
    EXPECT_NE(fcntl(s.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    s.WriteRecordInfo(Tstr<WChar>(u"<R/>"));
    // The byte 5 is Flag_OutEnd, which is how the reader below gets it back. Write returns the
    // number of bytes written.
    EXPECT_EQ(s.Write("\x05", 1), 1);
  }
  FileVQDBStreaming r;
  r.OpenForRead(W(path));
  EXPECT_EQ(U(r.ReadWString()), u"<R/>");
  EXPECT_EQ(RCommFlags::Read(r), RCommFlags::Flag_OutEnd);
}

TEST(FileVQDBStreaming, WriteToAPipeWithoutReaderIsAnErrorAndRAlive) {
  TempDir dir;
  std::string path = dir.File("out.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Set explicitly because an ignored SIGPIPE can be inherited from the parent process; the test
  // would then pass even if the write did nothing about the signal.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction old;
  sigaction(SIGPIPE, &dfl, &old);
  int reader = -1;
  // OpenForWrite blocks until the FIFO has a reader, so that reader is opened in a thread. The
  // join before reader is used makes its value visible here.
  std::thread opener([&] { reader = open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  FileVQDBStreaming s;
  s.OpenForWrite(W(path), kLayout);
  opener.join();
  ASSERT_GE(reader, 0);
  // The order matters: the reader must exist for the open to return, and must be gone before the
  // write, which then fails with EPIPE.
  close(reader);
  EXPECT_EQ(MessageOf([&] { s.WriteRecordInfo(Tstr<WChar>(u"<R/>")); }),
            "Error in Write: Broken pipe");
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(FileVQDBStreaming, CloseAndDestructionReleaseTheDescriptor) {
  TempDir dir;
  std::string path = dir.File("c.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  close(fd);
  int seen = -1;
  {
    FileVQDBStreaming s;
    s.OpenForRead(W(path));
    seen = s.Descriptor();
    ASSERT_GE(seen, 0);
    // After the move a single object owns the descriptor, so the end of the scope closes it once,
    // through moved.
    FileVQDBStreaming moved(std::move(s));
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(moved.Descriptor(), seen);
  }
  EXPECT_EQ(fcntl(seen, F_GETFD), -1) << "the destructor closed it";
  FileVQDBStreaming s;
  size_t before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) s.OpenForRead(W(path));
  // Of the 50 opens the first adds a descriptor and the other 49 replace one, hence one more than
  // before.
  EXPECT_EQ(OpenDescriptors(), before + 1) << "a reopen closes the descriptor it replaces";
  s.Close();
  EXPECT_FALSE(s.IsOpen());
  s.Close();  // nothing to close
}

}  // namespace

namespace {

// A record of a layout with variable data read through the endpoint from a
// pipe, written in small pieces: the length word and the data arrive whole.
TEST(FileVQDBStreaming, RecordsOfALayoutReadWholeFromAPipe) {
  const char16_t xml[] =
      u"<RecordInfo>\n\t<Field name=\"n\" type=\"Int32\"/>\n"
      u"\t<Field name=\"s\" size=\"100\" type=\"V_String\"/>\n</RecordInfo>\n";
  KBT::RecordInfo layout;
  AddLayoutXml(layout, xml);
  ASSERT_EQ(layout.NumFields(), 2u);
  auto out = layout.CreateRecord();
  // An empty text, a short one and one of 30 characters, so records of different sizes follow one
  // another.
  const std::string texts[] = {"", "ab", "a longer text than three bytes"};
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    out->Reset();
    layout.GetField(0)->SetFromInt32(out.get(), i * 10);
    layout.GetField(1)->SetFromString(out.get(), texts[i].data(), texts[i].size());
    const KBT::RecordData* data = out->GetRecord();
    bytes.push_back(RCommFlags::Flag_Record);
    bytes.insert(bytes.end(), KBT::RecordBytes(data), KBT::RecordBytes(data) + out->TotalSize());
  }
  bytes.push_back(RCommFlags::Flag_EndRecords);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    // Pieces of three bytes ignore the borders of items, so even a four-byte integer can't arrive
    // in one piece; min trims the last piece.
    for (size_t at = 0; at < bytes.size(); at += 3) {
      WriteFully(fds[1], bytes.data() + at, std::min<size_t>(3, bytes.size() - at));
    }
    close(fds[1]);
  });
  FileVQDBStreaming s;
  s.OpenForRead(W("/proc/self/fd/" + std::to_string(fds[0])));
  close(fds[0]);
  auto in = layout.CreateRecord();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(RCommFlags::Read(s), RCommFlags::Flag_Record);
    // The flag is the test's to read; layout.Read takes just the record after it and leaves the
    // stream at the next flag.
    layout.Read(s, in.get());
    const KBT::RecordData* data = in->GetRecord();
    EXPECT_EQ(layout.GetField(0)->GetAsInt32(data).value, i * 10);
    KBT::AStringVal v = layout.GetField(1)->GetAsAString(data);
    EXPECT_EQ(std::string(v.value.data, v.value.length), texts[i]);
  }
  EXPECT_EQ(RCommFlags::Read(s), RCommFlags::Flag_EndRecords);
  writer.join();
}

}  // namespace

namespace {

// The records of a layout with variable data as stream bytes (flag and
// record each), n of them, texts long enough that a few records fill a
// read-ahead block.
const char16_t kVarLayout[] =
    u"<RecordInfo>\n\t<Field name=\"n\" type=\"Int32\"/>\n"
    u"\t<Field name=\"s\" size=\"1000\" type=\"V_String\"/>\n</RecordInfo>\n";

// The number makes texts differ, and the padding varies their length: record 0 has 8 characters,
// record 299 has 309, record 300 has 10 again. They stay well below the field's size of 1000.
std::string TextOf(int i) {
  return "record " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'x');
}

// The bytes depend on the layout and n alone, so a test can work out record i's contents, or where
// it ends, without parsing the stream.
std::vector<uint8_t> RecordStream(const KBT::RecordInfo& layout, int n) {
  auto out = layout.CreateRecord();
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) {
    out->Reset();
    layout.GetField(0)->SetFromInt32(out.get(), i);
    std::string text = TextOf(i);
    layout.GetField(1)->SetFromString(out.get(), text.data(), text.size());
    const KBT::RecordData* data = out->GetRecord();
    bytes.push_back(RCommFlags::Flag_Record);
    bytes.insert(bytes.end(), KBT::RecordBytes(data), KBT::RecordBytes(data) + out->TotalSize());
  }
  bytes.push_back(RCommFlags::Flag_EndRecords);
  return bytes;
}

// Feeds bytes into a pipe from a thread of its own, for an endpoint opened
// on the pipe's other end; the bytes must outlive the feed.
class PipeFeed {
 public:
  // The thread may block once the pipe is full and goes on as s reads. It closes the writing end
  // when done, which is how s comes to see the end of the stream.
  PipeFeed(const std::vector<uint8_t>& bytes, FileVQDBStreaming& s) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    writer_ = std::thread([fd = fds[1], &bytes] {
      WriteFully(fd, bytes.data(), bytes.size());
      close(fd);
    });
    s.OpenForRead(W("/proc/self/fd/" + std::to_string(fds[0])));
    close(fds[0]);
  }
  // Waits for the feed to finish, so a test has to read far enough for the remaining bytes to fit
  // in the pipe; otherwise the writer stays blocked and so does this join.
  ~PipeFeed() { writer_.join(); }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

 private:
  std::thread writer_;
};

// Reads the flag and then the record, and checks both fields against values worked out from i. It
// returns void because ASSERT_EQ needs that; a failed assertion leaves this function, not the
// calling test.
void ExpectRecord(const KBT::RecordInfo& layout, FileVQDBStreaming& s, KBT::Record* in, int i) {
  ASSERT_EQ(RCommFlags::Read(s), RCommFlags::Flag_Record) << i;
  layout.Read(s, in);
  const KBT::RecordData* data = in->GetRecord();
  EXPECT_EQ(layout.GetField(0)->GetAsInt32(data).value, i);
  KBT::AStringVal v = layout.GetField(1)->GetAsAString(data);
  EXPECT_EQ(std::string(v.value.data, v.value.length), TextOf(i));
}

// A reader must never wait for more bytes than it asked for: the writer
// sends each item in pieces with pauses, and sends the next item only once
// the reader holds the one before. A reader that waited to fill its buffer
// would stall here until the writer gives up waiting.
TEST(FileVQDBStreamingBuffered, FifoFedInPiecesWithPausesHandsOutEachItemAsItArrives) {
  TempDir dir;
  std::string path = dir.File("paced.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  KBT::RecordInfo layout;
  AddLayoutXml(layout, kVarLayout);
  const int records = 6;
  auto bytes = RecordStream(layout, records);
  // Where each record's item (flag and record) ends in the bytes.
  std::vector<size_t> ends;
  {
    auto r = layout.CreateRecord();
    size_t at = 0;
    for (int i = 0; i < records; ++i) {
      r->Reset();
      layout.GetField(0)->SetFromInt32(r.get(), i);
      std::string text = TextOf(i);
      layout.GetField(1)->SetFromString(r.get(), text.data(), text.size());
      // The result isn't needed. The call keeps the sequence used in RecordStream, so that
      // TotalSize gives the same length as in the bytes being sent.
      r->GetRecord();
      at += 1 + r->TotalSize();
      ends.push_back(at);
    }
    // The closing flag is an item too: six records give seven ends, the last one byte after the
    // sixth.
    ends.push_back(bytes.size());
  }
  // The number of the last record the reader has finished, -1 before the first. After sending item
  // 0 the writer waits for 0, after item 1 for 1, and so on.
  std::atomic<int> held{-1};
  std::atomic<bool> stalled{false};
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    size_t at = 0;
    for (size_t item = 0; item < ends.size(); ++item) {
      while (at < ends[item]) {
        size_t piece = std::min<size_t>(5, ends[item] - at);
        WriteFully(fd, bytes.data() + at, piece);
        at += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Nothing follows the closing flag, and the reader doesn't update held for it, so waiting
      // here would run into the deadline.
      if (item + 1 == ends.size()) break;
      // The deadline turns a deadlock into a failed check: the writer notes the stall and goes on
      // sending, which frees a reader that was waiting for more bytes.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (held.load() < static_cast<int>(item)) {
        if (std::chrono::steady_clock::now() > deadline) {
          stalled = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    close(fd);
  });
  FileVQDBStreaming s;
  s.OpenForRead(W(path));
  auto in = layout.CreateRecord();
  // An error from the reader is caught as text so that the join below is still reached; destroying
  // a thread that was not joined would end the process.
  std::string failure = MessageOf([&] {
    for (int i = 0; i < records; ++i) {
      ExpectRecord(layout, s, in.get(), i);
      held = i;
    }
    EXPECT_EQ(RCommFlags::Read(s), RCommFlags::Flag_EndRecords);
  });
  writer.join();
  EXPECT_EQ(failure, "(no error)");
  EXPECT_FALSE(stalled.load()) << "the reader waited for bytes it had not asked for";
}

// Records read in two runs on one endpoint (as a chunked read does between
// two calls from R) continue where the first run stopped, inside a block.
TEST(FileVQDBStreamingBuffered, AReadStoppedInsideABlockContinuesThere) {
  KBT::RecordInfo layout;
  AddLayoutXml(layout, kVarLayout);
  const int records = 2000;  // several read-ahead blocks
  auto bytes = RecordStream(layout, records);
  // Makes sure the stream spans more than three blocks of 64 KiB. The padding in the texts alone
  // comes to 289,000 bytes.
  ASSERT_GT(bytes.size(), 3u * 64 * 1024);
  FileVQDBStreaming s;
  PipeFeed feed(bytes, s);
  auto in = layout.CreateRecord();
  // The runs add up to 1,541 records; the remaining 459 are read after the move below.
  const int chunks[] = {7, 333, 1, 1200};
  int next = 0;
  for (int chunk : chunks) {
    for (int k = 0; k < chunk; ++k, ++next) ExpectRecord(layout, s, in.get(), next);
  }
  // Bytes read ahead have already left the pipe. If the move dropped them, the next flag would be
  // taken from somewhere further on in the stream.
  FileVQDBStreaming moved(std::move(s));  // the read-ahead goes with the endpoint
  while (next < records) ExpectRecord(layout, moved, in.get(), next++);
  EXPECT_EQ(RCommFlags::Read(moved), RCommFlags::Flag_EndRecords);
}

// A stream that ends inside a record, after several blocks: the read fails
// with the same message as without a read-ahead, whether the cut falls in
// the part still buffered or beyond it.
TEST(FileVQDBStreamingBuffered, AnEarlyEndInsideABufferedBlockGivesTheSameError) {
  KBT::RecordInfo layout;
  AddLayoutXml(layout, kVarLayout);
  auto whole = RecordStream(layout, 800);
  // The first cut drops the closing flag and the last record's final byte; 70000 lies a little
  // beyond the first 65,536 bytes; 11 is inside record 0, whose flag, integer and 8 characters
  // need at least 13. The size_t braces give the list one element type.
  for (size_t cut : {whole.size() - 2, whole.size() / 2 + 3, size_t{70000}, size_t{11}}) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
    FileVQDBStreaming s;
    PipeFeed feed(bytes, s);
    auto in = layout.CreateRecord();
    std::string message = MessageOf([&] {
      // The closing flag is cut off in every case, so the loop is left by the error. A cut between
      // two records would give the same message, from the flag's read.
      for (;;) {
        if (RCommFlags::Read(s) != RCommFlags::Flag_Record) break;
        layout.Read(s, in.get());
      }
    });
    EXPECT_EQ(message,
              "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read. No data "
              "available")
        << "cut at " << cut;
  }
}

// Reads with plain system calls, so the check doesn't depend on the class under test. A file that
// can't be opened gives an empty vector, which fails the comparison.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint8_t buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  close(fd);
  return out;
}

// Two outputs written chunk by chunk in turn: each stream holds exactly its
// own chunks' bytes, in order, whole items (small and block-sized) alike.
TEST(FileVQDBStreamingBuffered, TwoOutputsWrittenAlternatelyKeepTheirOwnBytes) {
  TempDir dir;
  std::string paths[2] = {dir.File("one.bin"), dir.File("two.bin")};
  FileVQDBStreaming out[2];
  std::vector<uint8_t> expected[2];
  for (int k = 0; k < 2; ++k) out[k].OpenForWrite(W(paths[k]), kLayout);
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k < 2; ++k) {
      ChunkWriteGather gather(out[k]);
      Tstr<WChar> xml(u"<RecordInfo/>");
      out[k].WriteRecordInfo(xml);
      // The text has 13 units, so the item is this little-endian count and 26 bytes, the high byte
      // of each unit being 0.
      expected[k].insert(expected[k].end(), {13, 0, 0, 0});
      for (char16_t c : std::u16string(u"<RecordInfo/>")) {
        expected[k].push_back(static_cast<uint8_t>(c));
        expected[k].push_back(0);
      }
      // Items of all sizes: below, at and beyond a block.
      size_t sizes[] = {1, 5, 1000, 65536, 65537, 200000, 3};
      for (size_t size : sizes) {
        std::vector<uint8_t> item(size);
        // Within a round the two outputs' patterns differ by 3 at the same position, so bytes that
        // ended up in the wrong file are noticed.
        for (size_t i = 0; i < size; ++i) item[i] = static_cast<uint8_t>(i * 7 + k * 3 + round);
        out[k].Write(item.data(), static_cast<unsigned>(item.size()));
        expected[k].insert(expected[k].end(), item.begin(), item.end());
      }
      gather.Finish();
    }
  }
  for (int k = 0; k < 2; ++k) {
    // Closed before the file is read back, so the comparison sees the finished output.
    out[k].Close();
    EXPECT_EQ(FileBytes(paths[k]), expected[k]) << "output " << k;
  }
}

// A reader that goes away while a chunk is being written: the write fails
// with the broken-pipe message, the process lives on (SIGPIPE's default
// action would end it), no SIGPIPE is left pending, and the thread's signal
// mask is as it was.
TEST(FileVQDBStreamingBuffered, AReaderGoneMidChunkIsAnErrorAndLeavesNoSignal) {
  TempDir dir;
  std::string path = dir.File("gone.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction old;
  sigaction(SIGPIPE, &dfl, &old);
  sigset_t maskBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

  std::thread reader([&] {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t buf[1000];
    size_t got = 0;
    // Takes about 100,000 bytes, more than one block, so the writer is well into its chunk when
    // the reader leaves.
    while (got < 100000) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);  // goes away in the middle of the chunk
  });
  FileVQDBStreaming s;
  s.OpenForWrite(W(path), kLayout);
  std::string message = MessageOf([&] {
    ChunkWriteGather gather(s);
    // 65,536 is not a multiple of 61, so rows run across block borders. A million rows are
    // 61,000,000 bytes, far more than the reader takes and a default pipe holds, so the loop must
    // meet the closed pipe.
    std::vector<uint8_t> row(61, 4);
    for (int i = 0; i < 1000000; ++i) s.Write(row.data(), static_cast<unsigned>(row.size()));
    gather.Finish();
  });
  reader.join();
  EXPECT_EQ(message, "Error in Write: Broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left to deliver";
  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  // Compared with the earlier mask, not with a fixed value, because the thread may have started
  // with SIGPIPE blocked.
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  // The endpoint stays usable for its error: a later chunk fails the same way.
  EXPECT_EQ(MessageOf([&] {
              ChunkWriteGather gather(s);
              s.Write("x", 1);
              gather.Finish();
            }),
            "Error in Write: Broken pipe");
  // Put back only after the last write, so that both failures above happen under the default
  // action.
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
