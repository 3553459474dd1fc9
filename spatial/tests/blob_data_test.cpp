/*
 * Checks the byte buffer BlobData: how Add grows its block, what a failed or refused Add leaves
 * behind, and how Detach and a move pass the block on. The tests read and set data, length and
 * capacity directly, so they depend on the block being one that malloc, realloc and free can
 * handle.
 */
#include "rtool/blob_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spatial/tests/spatial_test_support.h"

// The huge request below must come back as a failed allocation, not a report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace KBT {
namespace {

TEST(BlobData, GrowsTo128FirstThenByDoubling) {
  struct Case {
    uint64_t capacity;
    uint64_t length;
    uint64_t add;
    uint64_t grown;
  };
  // The expected sizes come from doubling the capacity, with 128 as the least result, until the
  // bytes fit: 63 would give 126 and is raised to 128, and 100 goes over 200 to 400 for 300 bytes.
  // 50 + 50 fills 100 exactly, so nothing grows.
  const Case cases[] = {{0, 0, 1, 128},     {0, 0, 128, 128},      {0, 0, 129, 256},
                        {100, 0, 300, 400}, {100, 50, 50, 100},    {63, 0, 64, 128},
                        {64, 64, 1, 128},   {128, 128, 1000, 2048}};
  for (const Case& c : cases) {
    BlobData b;
    if (c.capacity) {
      // The block must come from malloc, because a growing Add passes it to realloc.
      b.data = std::malloc(c.capacity);
      std::memset(b.data, 'a', c.capacity);
      b.capacity = c.capacity;
      b.length = c.length;
    }
    std::string bytes(c.add, 'b');
    b.Add(bytes.data(), bytes.size());
    EXPECT_EQ(b.capacity, c.grown) << c.capacity << "+" << c.add;
    EXPECT_EQ(b.length, c.length + c.add);
    const char* p = static_cast<const char*>(b.data);
    EXPECT_EQ(std::string(p, c.length), std::string(c.length, 'a'));
    EXPECT_EQ(std::string(p + c.length, c.add), bytes);
  }
}

TEST(BlobData, FailedGrowthKeepsTheOldBlockAndThrows) {
  BlobData b;
  b.Add("abc", 3);
  void* before = b.data;
  // Both opaque to the compiler, which would otherwise warn about the copy that
  // never happens.
  const volatile uint64_t huge = uint64_t(1) << 62;
  const char* volatile source = "x";
  try {
    b.Add(source, huge);  // realloc fails long before anything is copied
    FAIL() << "no error";
  } catch (const Error& e) {
    // 3 + 2^62 bytes are needed, and doubling from 128 first covers that at 2^63, the number in
    // the message.
    EXPECT_EQ(testing_support::Narrow(e.GetMessage()),
              "Internal Error: BlobData::Add cannot allocate 9223372036854775808 bytes of data.");
  }
  EXPECT_EQ(b.data, before);
  EXPECT_EQ(b.length, 3u);
  EXPECT_EQ(b.capacity, 128u);
  b.Add("de", 2);  // still usable
  EXPECT_EQ(std::string(static_cast<const char*>(b.data), b.length), "abcde");
}

TEST(BlobData, LengthThatWouldWrapIsRefused) {
  BlobData b;
  b.Add("abc", 3);
  // 3 + (2^64 - 2) wraps to 1, which would seem to fit into the 128 bytes already there.
  EXPECT_THROW(b.Add("x", UINT64_MAX - 1), Error);
  EXPECT_EQ(b.length, 3u);
}

TEST(BlobData, DetachHandsOverTheBlock) {
  BlobData b;
  b.Add("abc", 3);
  void* block = b.Detach();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
  // Detach gives up ownership, so the block is now the caller's to free.
  std::free(block);
  BlobData moved(std::move(b));
  EXPECT_EQ(moved.data, nullptr);
}

}  // namespace
}  // namespace KBT

TEST(BlobData, AppendingItsOwnBytesAcrossAGrowthCopiesThemWhole) {
  KBT::BlobData blob;
  std::vector<unsigned char> start(128);
  for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<unsigned char>(i);
  blob.Add(start.data(), start.size());
  // The block must be exactly full here, or the next Add would not have to grow it.
  ASSERT_EQ(blob.capacity, 128u);
  // The source lies inside the block that the growth moves.
  blob.Add(static_cast<unsigned char*>(blob.data) + 8, 100);
  ASSERT_EQ(blob.length, 228u);
  const unsigned char* bytes = static_cast<const unsigned char*>(blob.data);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(bytes[128 + i], i + 8) << i;
}
