// Counted texts from R, and the read-ahead buffer they are read through.
#include "plugin/read_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/pipe_byte_source.h"
#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "rtool/tests/named_pipe_test_support.h"

namespace {

using namespace KBT;
using Bytes = std::vector<uint8_t>;

// Narrows the error's message so that it can be compared with a plain std::string; Length() sets
// the size, so a NUL inside would not cut it.
std::string Text(const Error& e) {
  Tstr<char> a = ConvertToAString(e.GetMessage().c_str());
  return std::string(a.c_str(), a.Length());
}

// Writes the count as given and never checks it against units, so a case can claim more than it
// sends: Counted(4, u"abc") is 4 + 6 = 10 bytes whose count asks for 8 bytes of text.
Bytes Counted(uint32_t count, const std::u16string& units) {
  Bytes b(4 + units.size() * 2);
  std::memcpy(b.data(), &count, 4);
  if (!units.empty()) std::memcpy(b.data() + 4, units.data(), units.size() * 2);
  return b;
}

// The two largest counts mark a boundary: 2147483646 is still read and fails for lack of bytes,
// while 2147483647 is refused with a message of its own.
TEST(ReadString, CountedTexts) {
  const std::string kEnded = "InboundNamedPipe::ReadFile:  Not enough bytes read.";
  const struct {
    const char* why;
    Bytes bytes;
    std::u16string text;
    // Empty when the read must succeed; otherwise the exact message expected, and text is not
    // compared.
    std::string error;
  } cases[] = {
      {"empty", Counted(0, u""), u"", ""},
      {"plain", Counted(3, u"abc"), u"abc", ""},
      {"cut at the NUL", Counted(5, std::u16string(u"ab\0cd", 5)), u"ab", ""},
      {"beyond BMP", Counted(2, u"\U0001F600"), u"\U0001F600", ""},
      {"count cut short", Bytes{3, 0}, u"", kEnded},
      {"units cut short", Counted(4, u"abc"), u"", kEnded},
      {"damaged count", Counted(0x7FFFFFFE, u"ab"), u"", kEnded},
      {"count beyond the format", Counted(0x7FFFFFFF, u""), u"",
       "A counted text of 2147483647 characters is beyond the limit of the stream format."},
  };
  for (const auto& c : cases) {
    // The result must be the same however the source is told to portion its bytes.
    for (uint32_t piece : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(c.why) + " piece " + std::to_string(piece));
      MemoryByteSource source(c.bytes.data(), c.bytes.size(), piece);
      PipeReadAheadBuffer in;
      in.SetSource(&source);
      try {
        Tstr<WChar> text = ReadString(in);
        EXPECT_TRUE(c.error.empty());
        EXPECT_EQ(std::u16string(text.c_str(), text.Length()), c.text);
        // The whole counted text is consumed even when the result is shorter: the NUL case yields
        // 2 characters but uses all 4 + 10 = 14 bytes.
        EXPECT_EQ(in.Consumed(), c.bytes.size());
      } catch (const Error& e) {
        EXPECT_EQ(Text(e), c.error);
      }
    }
  }
}

TEST(ReadString, FromAPipe) {
  pipetest::Watchdog watchdog("ReadString pipe");
  pipetest::PipeDir dir;
  std::string path = dir.Pipe("out");
  Bytes two = Counted(2, u"hi");
  Bytes more = Counted(1, u"!");
  // Both texts go out in one write, so the first read has to stop after its 8 bytes or the second
  // would not begin at its own count.
  two.insert(two.end(), more.begin(), more.end());
  {
    InboundNamedPipe pipe(path.c_str(), kPipeWaitForever);
    ASSERT_TRUE(pipetest::ClientWrite(path, two, 3));
    EXPECT_EQ(std::u16string(ReadString(pipe).c_str()), u"hi");
    EXPECT_EQ(std::u16string(ReadString(pipe).c_str()), u"!");
    try {
      ReadString(pipe);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(Text(e), "InboundNamedPipe::ReadFile:  Not enough bytes read.");
    }
  }
}

// Hands over its bytes, then fails the test if asked for more: a pipe whose
// writer has written all it will write for now.
class StallingSource : public ByteSource {
 public:
  StallingSource(const Bytes& b, uint32_t piece) : bytes_(b), piece_(piece) {}
  uint32_t ReadSome(void* into, uint32_t max) override {
    if (at_ == bytes_.size()) {
      ADD_FAILURE() << "read waited for bytes nobody needed";
      return 0;
    }
    // The remainder is above zero here, so a nonzero piece_ guarantees progress; a piece_ of 0
    // would return 0 before the end without failing the test.
    size_t n = std::min<size_t>({max, piece_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<uint32_t>(n);
  }

 private:
  Bytes bytes_;
  uint32_t piece_;
  size_t at_ = 0;
};

TEST(PipeReadAheadBuffer, NeverWaitsForMoreThanItNeeds) {
  Bytes data = pipetest::Pattern(200000, 3);
  // Reads of every size, together exactly the bytes there are.
  const std::vector<size_t> reads = {1, 4, 3, 70000, 1, 65536, 65535, 100, 1};
  size_t total = 0;
  for (size_t r : reads) total += r;
  // The reads add up to 201181 bytes, and resize cuts or zero-fills the pattern to that length.
  // With a longer one the source would still have bytes at the end, and a shorter one would trip
  // its failure.
  data.resize(total);
  // The last piece, 1048576, exceeds the total, so there only the buffer's own request and the
  // bytes remaining limit a read.
  for (uint32_t piece : {1u, 7u, 4096u, 1u << 20}) {
    SCOPED_TRACE(piece);
    StallingSource source(data, piece);
    PipeReadAheadBuffer in;
    in.SetSource(&source);
    size_t at = 0;
    for (size_t r : reads) {
      Bytes got(r);
      in.Read(got.data(), static_cast<unsigned>(r));
      ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + static_cast<long>(at)));
      at += r;
    }
    EXPECT_EQ(in.Buffered(), 0u);
    EXPECT_EQ(in.Consumed(), total);
  }
}

TEST(PipeReadAheadBuffer, KeepsWhatCameAheadForTheNextRead) {
  Bytes data = {1, 2, 3, 4, 5, 6};
  MemoryByteSource source(data.data(), data.size());
  PipeReadAheadBuffer in;
  in.SetSource(&source);
  uint8_t two[2];
  in.Read(two, 2);
  // Asking for two bytes brought in all six, which leaves four ahead.
  EXPECT_EQ(in.Buffered(), 4u);
  in.SetSource(nullptr);  // what is buffered is read without a source
  uint8_t four[4];
  in.Read(four, 4);
  EXPECT_EQ(four[3], 6);
  // With the buffer empty and no source set, even one byte must throw.
  EXPECT_THROW(in.Read(two, 1), NamedPipeError);
}

}  // namespace
