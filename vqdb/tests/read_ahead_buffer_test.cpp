// The read-ahead buffer shared by both ends of the record streams.
#include "vqdb/read_ahead_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "vqdb/file_vqdb_streaming.h"
#include "vqdb/tests/temp_dir.h"

namespace {

using namespace Vorlent::OpenVQDB;
using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return b;
}

// Hands over at most `piece` bytes per call and notes what each call asked
// for; a call after the last byte fails the test unless the end is expected.
class PieceSource : public ByteSource {
 public:
  PieceSource(const Bytes& b, uint32_t piece, bool endExpected = false)
      : bytes_(b), piece_(piece), endExpected_(endExpected) {}
  uint32_t ReadSome(void* into, uint32_t max) override {
    asked.push_back(max);
    if (at_ == bytes_.size()) {
      if (!endExpected_) ADD_FAILURE() << "read waited for bytes nobody needed";
      return 0;
    }
    size_t n = std::min<size_t>({max, piece_, bytes_.size() - at_});
    std::copy(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + n),
              static_cast<uint8_t*>(into));
    at_ += n;
    return static_cast<uint32_t>(n);
  }
  std::vector<uint32_t> asked;

 private:
  Bytes bytes_;
  uint32_t piece_;
  bool endExpected_;
  size_t at_ = 0;
};

struct Ended : std::runtime_error {
  explicit Ended(ByteSource* s) : std::runtime_error("ended"), source(s) {}
  ByteSource* source;
};
[[noreturn]] void ThrowEnded(ByteSource* source) {
  throw Ended(source);
}

// Reads of every size across the buffer's edges, from sources that split
// the bytes in every way: the bytes come out in order, exactly, and no read
// asks the source for bytes after the last one it needs.
TEST(ReadAheadBuffer, ExactReadsOfEverySizeWaitForNothingMore) {
  const std::vector<size_t> reads = {1, 4, 3, 70000, 1, 65536, 65535, 100, 1, 131072, 7};
  size_t total = 0;
  for (size_t r : reads) total += r;
  const Bytes data = Pattern(total);
  for (uint32_t piece : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    SCOPED_TRACE(piece);
    PieceSource source(data, piece);
    ReadAheadBuffer in(&ThrowEnded);
    in.SetSource(&source);
    size_t at = 0;
    for (size_t r : reads) {
      Bytes got(r);
      ASSERT_EQ(in.Read(got.data(), static_cast<unsigned>(r)), static_cast<int>(r));
      ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + static_cast<long>(at)));
      at += r;
    }
    EXPECT_EQ(in.Buffered(), 0u);
    EXPECT_EQ(in.Consumed(), total);
  }
}

// A remainder of a whole buffer or more is asked for in one piece, straight
// into place; a smaller one fills the buffer.
TEST(ReadAheadBuffer, LargeReadsGoStraightToTheirPlace) {
  const Bytes data = Pattern(200000);
  PieceSource source(data, 1u << 20);
  ReadAheadBuffer in(&ThrowEnded);
  in.SetSource(&source);
  Bytes got(200000);
  in.Read(got.data(), 10);
  in.Read(got.data() + 10, 199990);
  EXPECT_EQ(got, data);
  EXPECT_EQ(source.asked, (std::vector<uint32_t>{ReadAheadBuffer::kCapacity, 199990 - 65526}));
}

// When the source runs dry, the handler is told which source it was and
// throws its error; the bytes that came are consumed. Without a source, what
// is buffered still reads, and then the handler is told of no source.
TEST(ReadAheadBuffer, TheEndOfDataHandlerThrowsWhenTheSourceRunsDry) {
  const Bytes data = Pattern(10);
  PieceSource source(data, 3, true);
  ReadAheadBuffer in(&ThrowEnded);
  in.SetSource(&source);
  Bytes got(12);
  try {
    in.Read(got.data(), 12);
    ADD_FAILURE() << "read past the end";
  } catch (const Ended& e) {
    EXPECT_EQ(e.source, &source);
  }
  EXPECT_EQ(in.Consumed(), 10u);
  EXPECT_EQ(in.Buffered(), 0u);

  PieceSource again(data, 100);
  in.SetSource(&again);
  in.Read(got.data(), 4);
  in.SetSource(nullptr);
  in.Read(got.data(), 6);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 6, data.begin() + 4));
  try {
    in.Read(got.data(), 1);
    ADD_FAILURE() << "read without a source";
  } catch (const Ended& e) {
    EXPECT_EQ(e.source, nullptr);
  }
}

// A handler that does not throw still ends the read with an error.
TEST(ReadAheadBuffer, AHandlerThatReturnsIsStillAnError) {
  ReadAheadBuffer in([](ByteSource*) {});
  uint8_t b = 0;
  EXPECT_THROW(in.Read(&b, 1), KBT::Error);
}

// An endpoint moved in the middle of reading goes on reading its own stream:
// what it had read ahead, then its descriptor.
TEST(ReadAheadBuffer, AMovedEndpointReadsOnFromItsOwnStream) {
  vqdb_test::TempDir dir;
  const std::string path = dir.File("moved");
  const Bytes data = Pattern(100000);
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  FileVQDBStreaming first;
  first.OpenForRead(KBT::Tstr<KBT::WChar>(path.c_str()));
  Bytes got(data.size());
  first.Read(got.data(), 10);
  ASSERT_GT(first.ReadAheadBytes(), 0u);
  FileVQDBStreaming second(std::move(first));
  second.Read(got.data() + 10, static_cast<unsigned>(data.size() - 10));
  EXPECT_EQ(got, data);
  FileVQDBStreaming third;
  third = std::move(second);
  EXPECT_THROW(third.Read(got.data(), 1), KBT::Error);  // the end of the file
  EXPECT_THROW(first.Read(got.data(), 1), KBT::Error);  // moved from: no descriptor
  third.Close();
}

// A buffer moved from keeps nothing of what it held: its next read finds no
// source and ends, and the buffer moved to reads on where it stood.
TEST(ReadAheadBuffer, AMovedFromBufferHoldsNothing) {
  const Bytes b = Pattern(100);
  PieceSource source(b, 100);
  ReadAheadBuffer from(&ThrowEnded);
  from.SetSource(&source);
  uint8_t first = 0;
  ASSERT_EQ(from.Read(&first, 1), 1);
  ReadAheadBuffer to(std::move(from));
  EXPECT_EQ(from.Buffered(), 0u);
  EXPECT_EQ(from.Consumed(), 0u);
  uint8_t byte = 0;
  try {
    from.Read(&byte, 1);
    FAIL() << "a moved-from buffer read a byte";
  } catch (const Ended& e) {
    EXPECT_EQ(e.source, nullptr);
  }
  EXPECT_EQ(to.Buffered(), 99u);
  ASSERT_EQ(to.Read(&byte, 1), 1);
  EXPECT_EQ(byte, b[1]);

  ReadAheadBuffer assigned(&ThrowEnded);
  assigned = std::move(to);
  EXPECT_EQ(to.Buffered(), 0u);
  EXPECT_EQ(assigned.Buffered(), 98u);
}

}  // namespace
