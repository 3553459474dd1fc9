#include "vqdb/file_vqdb_streaming.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
std::u16string U(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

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

void Append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AppendWide(std::vector<uint8_t>& b, const std::u16string& s) {
  Append32(b, static_cast<uint32_t>(s.size()));
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
}
void AppendNarrow(std::vector<uint8_t>& b, const std::string& s) {
  Append32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// The items a reader meets, and what it should make of them.
std::vector<uint8_t> ItemBytes() {
  std::vector<uint8_t> b;
  AppendWide(b, u"<RecordInfo>\n</RecordInfo>\n");
  AppendWide(b, u"");
  AppendWide(b, std::u16string(u"ab\0cd", 5));
  AppendNarrow(b, "Gr\xc3\xbcn");
  AppendNarrow(b, std::string("x\0y", 3));
  b.push_back(RCommFlags::Flag_FieldInfo);
  b.push_back(200);
  return b;
}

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
  s.OpenForRead(W("/proc/self/fd/" + std::to_string(fds[0])));
  close(fds[0]);
  ExpectItems(s);
  writer.join();
}

TEST(FileVQDBStreaming, CountsBeyondTheFormatAreRefused) {
  const uint32_t counts[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t count : counts) {
    for (bool wide : {true, false}) {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      std::vector<uint8_t> b;
      Append32(b, count);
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
  EXPECT_EQ(MessageOf([&] { s.ReadWString(); }),
            "Error in FileVQDBStreaming::Read - Unexpected number of bytes to read. No data "
            "available");
}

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
  EXPECT_EQ(s.GetRecordInfo().NumFields(), 1u);
  EXPECT_EQ(MessageOf([&] { s.Write("x", 1); }), "Error in Write: Bad file descriptor");
}

TEST(FileVQDBStreaming, WritesTheLayoutItemAndBytesToAFile) {
  TempDir dir;
  std::string path = dir.File("out.bin");
  {
    FileVQDBStreaming s;
    s.OpenForWrite(W(path), kLayout);
    EXPECT_NE(fcntl(s.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    s.WriteRecordInfo(Tstr<WChar>(u"<R/>"));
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
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction old;
  sigaction(SIGPIPE, &dfl, &old);
  int reader = -1;
  std::thread opener([&] { reader = open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  FileVQDBStreaming s;
  s.OpenForWrite(W(path), kLayout);
  opener.join();
  ASSERT_GE(reader, 0);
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
    FileVQDBStreaming moved(std::move(s));
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(moved.Descriptor(), seen);
  }
  EXPECT_EQ(fcntl(seen, F_GETFD), -1) << "the destructor closed it";
  FileVQDBStreaming s;
  size_t before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) s.OpenForRead(W(path));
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
