/*
 * Exercises the QuickLZ block codec on its own, in memory: round trips, exact block bytes,
 * hand-built tokens and damaged input. Compress and Decompress size the buffers and trim them to
 * the returned length, so comparing vectors checks length and content together. HandBlock builds
 * blocks without the compressor, which lets the decoder be tested on token forms and lies that
 * Compress need not produce. Rejects turns a KBT::Error into true for the damage tests.
 */
#include "rtool/quicklz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recordlib/error.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer must have the full bound before the call, since the compressed form can be longer
// than the input: one byte becomes 15.
Bytes Compress(const Bytes& input) {
  Bytes block(KBT::QuickLzCompressBound(static_cast<uint32_t>(input.size())));
  uint32_t n =
      KBT::QuickLzCompress(input.data(), block.data(), static_cast<uint32_t>(input.size()));
  EXPECT_LE(n, block.size());
  block.resize(n);
  return block;
}

Bytes Decompress(const Bytes& block, uint32_t capacity) {
  Bytes out(capacity);
  uint32_t n = KBT::QuickLzDecompress(block.data(), static_cast<uint32_t>(block.size()), out.data(),
                                      capacity);
  out.resize(n);
  return out;
}

// Only KBT::Error counts as a rejection; another exception type would escape and fail the test.
bool Rejects(const Bytes& block, uint32_t capacity) {
  Bytes out(capacity);
  try {
    KBT::QuickLzDecompress(block.data(), static_cast<uint32_t>(block.size()), out.data(), capacity);
  } catch (const KBT::Error&) {
    return true;
  }
  return false;
}

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The generator is seeded anew on each call, so equal arguments give equal data. The "text" kind
// steps through the 75 characters by 7, with one extra step every 97 bytes, so its repeats are
// less regular than the "periodic" ones. The "mixed" kind has random bytes only from offset 4096
// on: size 5000 gets 904 of them, smaller sizes none.
Bytes MakeData(const std::string& kind, size_t n) {
  Bytes d(n);
  std::mt19937 rng(12345);
  static const char kText[] =
      "The quick brown fox jumps over the lazy dog; records stream to R and back. ";
  for (size_t i = 0; i < n; ++i) {
    if (kind == "zeros")
      d[i] = 0;
    else if (kind == "random")
      d[i] = static_cast<uint8_t>(rng());
    else if (kind == "periodic")
      d[i] = static_cast<uint8_t>("abcdefg"[i % 7]);
    else if (kind == "text")
      d[i] = static_cast<uint8_t>(kText[(i * 7 + i / 97) % (sizeof kText - 1)]);
    else if (kind == "mixed")  // compressible and random stretches in turn
      d[i] = (i / 4096) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i % 13);
  }
  return d;
}

TEST(QuickLz, RoundTripsEverySizeAndKind) {
  // 215 and 216 lie on either side of the switch from the 3-byte to the 9-byte header, and 262144
  // is the block size of the buffered files.
  const size_t sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 31, 32, 215, 216, 1001, 5000, 262144};
  const char* kinds[] = {"zeros", "random", "periodic", "text", "mixed"};
  for (const char* kind : kinds) {
    for (size_t n : sizes) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
      Bytes input = MakeData(kind, n);
      Bytes block = Compress(input);
      const uint32_t h = n < 216 ? 3 : 9;
      // Stops before the header fields are read if the block is too short to hold them.
      ASSERT_GE(block.size(), h);
      EXPECT_EQ(block[0] & 2, n < 216 ? 0 : 2);  // header form follows the size
      if (h == 9) {
        EXPECT_EQ(Le32(block, 1), block.size());
        EXPECT_EQ(Le32(block, 5), n);
      } else {
        EXPECT_EQ(block[1], block.size() & 0xFF);
        EXPECT_EQ(block[2], n);
      }
      EXPECT_EQ(Decompress(block, static_cast<uint32_t>(n)), input);
    }
  }
}

TEST(QuickLz, SingleByteBlock) {
  Bytes block = Compress({0x61});
  // 3 header bytes, a 4-byte control word, the literal and 7 padding bytes.
  ASSERT_EQ(block.size(), 15u);
  EXPECT_EQ(block[0], 1);  // compressed, although longer than the input
  EXPECT_EQ(block[1], 15);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(Le32(block, 3), 0x80000000u);  // one literal flag and the sentinel
  EXPECT_EQ(block[7], 0x61);
}

TEST(QuickLz, IdenticalBytesBecomeRuns) {
  Bytes input(262144, 0x55);
  Bytes block = Compress(input);
  // Bit 0 says compressed and bit 1 says long header, hence 3; a stored block of this size has 2.
  EXPECT_EQ(block[0], 3);
  EXPECT_LT(block.size(), 64u);
  EXPECT_EQ(Decompress(block, 262144), input);
}

TEST(QuickLz, RandomBytesAreStored) {
  Bytes input = MakeData("random", 262144);
  Bytes block = Compress(input);
  EXPECT_EQ(block[0], 2);
  // The 9-byte header plus the 262,144 input bytes, with no padding.
  EXPECT_EQ(block.size(), 262153u);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), block.begin() + 9));
}

TEST(QuickLz, SameInputGivesSameBlock) {
  // The position table must not carry anything from the buffer or an earlier call.
  Bytes input = MakeData("text", 70000);
  Bytes first = Compress(input);
  Compress(MakeData("periodic", 262144));
  // Calls the compressor directly, because Compress would hand it a zeroed buffer and hide any
  // dependence on old contents.
  Bytes again(KBT::QuickLzCompressBound(70000), 0xAB);  // dirty destination
  again.resize(KBT::QuickLzCompress(input.data(), again.data(), 70000));
  EXPECT_EQ(first, again);
}

// Hand-built blocks: eight literals "abcdefgh", then one copy token of each form.
Bytes HandBlock(const Bytes& token, uint32_t n) {
  Bytes b = {3, 0, 0, 0, 0, 0, 0, 0, 0};
  // Flags are read from bit 0 up: eight clear bits for the literals, then bit 8 set for the token.
  // Bit 31 is the sentinel.
  const uint32_t control = 0x80000000u | 1u << 8;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(control >> (8 * i)));
  for (char c : std::string("abcdefgh")) b.push_back(static_cast<uint8_t>(c));
  b.insert(b.end(), token.begin(), token.end());
  b.insert(b.end(), 7, 0);
  uint32_t total = static_cast<uint32_t>(b.size());
  // Both lengths are filled in once the size is known; a 1-byte token gives 9 + 4 + 8 + 1 + 7 =
  // 29. The decoded length n is taken as given, so a caller can make it disagree with the token.
  for (int i = 0; i < 4; ++i) {
    b[1 + i] = static_cast<uint8_t>(total >> (8 * i));
    b[5 + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  return b;
}

// Each tail follows from the token and the eight literals. 0x10 >> 2 is distance 4, which copies
// "efg" from position 4. In 0x43 0x04 the second byte is the distance and (0x43 >> 3) + 3 = 11 the
// length, so the copy reads bytes it has itself just written and must proceed in order. The long
// run carries its length as 0x0BB8 = 3000.
TEST(QuickLz, DecodesEveryTokenForm) {
  struct Case {
    Bytes token;
    std::string tail;
    const char* form;
  };
  const Case cases[] = {
      {{0x10}, "efg", "1 byte, distance 4"},
      {{0x21, 0x00}, "abc", "2 bytes, distance 8"},
      {{0x8A, 0x01}, "cdefg", "2 bytes with length 5, distance 6"},
      {{0x3B, 0x08, 0x00}, "abcdefghab", "3 bytes, overlapping copy"},
      {{0x17, 0x81, 0x01, 0x00}, "fghfghfghfghfghfghfg", "4 bytes, distance 3"},
      {{0x43, 0x04, 0x00}, "efghefghefg", "overlapping copy, distance 4, length 11"},
      {{0x53, 0x05, 0x00}, "defghdefghdef", "overlapping copy, distance 5, length 13"},
      {{0x6B, 0x07, 0x00}, "bcdefghbcdefghbc", "overlapping copy, distance 7, length 16"},
      {{7, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0}, "ghghg", "12 bytes"},
      {{0x6F, 0x00, 'z'}, "zzzzzz", "short run"},
      {{0x0F, 0x00, 'y', 0xB8, 0x0B, 0, 0}, std::string(3000, 'y'), "long run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::string expected = "abcdefgh" + c.tail;
    // The capacity is exactly the decoded length, so the decoder gets no slack to write into.
    Bytes block = HandBlock(c.token, static_cast<uint32_t>(expected.size()));
    Bytes out = Decompress(block, static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  }
}

TEST(QuickLz, ForeignHeaderForm) {
  Bytes input = MakeData("text", 3000);
  Bytes inner = Compress(input);
  struct Case {
    uint32_t method;
    Bytes body;
  };
  Bytes stored(input);
  // Drops the 9-byte header, which is the long form because 3000 is at least 216, and keeps only
  // the control words and tokens.
  Bytes body(inner.begin() + 9, inner.end());
  for (const Case& c : {Case{0, stored}, Case{7, stored}, Case{1, body}}) {
    Bytes b = {'Q', 'C', 'L', 'Z', 0, 0, 0, 0};
    auto put = [&b](uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The total includes the 32-byte header: 8 bytes of tag and zeros, three 4-byte fields and 12
    // zeros.
    put(static_cast<uint32_t>(32 + c.body.size()));
    put(3000);
    put(c.method);
    b.insert(b.end(), 12, 0);
    b.insert(b.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(Decompress(b, 3000), input) << "method " << c.method;
  }
}

TEST(QuickLz, DamagedBlocksAreErrors) {
  Bytes good = HandBlock({0x10}, 11);
  auto with = [&good](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    Bytes block;
    uint32_t capacity;
    const char* why;
  };
  Bytes distanceTooFar = HandBlock({0x24}, 11);     // distance 9 with 8 bytes out
  Bytes zeroDistance = HandBlock({0x00}, 11);       // distance 0
  // Eight literals and a copy of 5 would make 13 bytes, but the header declares 10.
  Bytes copyPastEnd = HandBlock({0x8A, 0x01}, 10);  // 5 bytes into room for 2
  // The run claims 0x7FFFFFFF bytes. Added to the 8 already written, that no longer fits a signed
  // 32-bit sum, so a bounds check that wrapped would let it through.
  Bytes runPastEnd = HandBlock({0x0F, 0x00, 'y', 0xFF, 0xFF, 0xFF, 0x7F}, 3000);
  const Case cases[] = {
      {with(0, 0x07), 11, "flag bit 2"},
      {with(0, 0x83), 11, "flag bit 7"},
      {good, 10, "length above the capacity"},
      {with(1, static_cast<uint8_t>(good.size() + 1)), 11, "block length disagrees"},
      {distanceTooFar, 11, "copy from before the start"},
      {zeroDistance, 11, "distance 0"},
      {copyPastEnd, 10, "copy past the length"},
      {runPastEnd, 3000, "run past the length"},
      {Bytes{}, 11, "empty"},
      {Bytes{3, 9, 0}, 11, "short long header"},
  };
  for (const auto& c : cases) EXPECT_TRUE(Rejects(c.block, c.capacity)) << c.why;
}

TEST(QuickLz, TruncatedBlocksAreErrors) {
  for (const char* kind : {"text", "periodic", "random"}) {
    // 600 bytes are enough for the long header, whose length field the loop below patches.
    Bytes input = MakeData(kind, 600);
    Bytes block = Compress(input);
    // Every shorter block, with its header patched to claim that length, so
    // that only the body is missing.
    for (size_t len = 0; len + 7 < block.size(); ++len) {
      Bytes cut(block.begin(), block.begin() + len);
      // Below 9 bytes the header itself is incomplete, so there is nothing to patch.
      if (len >= 9) {
        for (int i = 0; i < 4; ++i) cut[1 + i] = static_cast<uint8_t>(len >> (8 * i));
      }
      EXPECT_TRUE(Rejects(cut, 600)) << kind << " cut at " << len;
    }
  }
}

TEST(QuickLz, CorruptedBodiesNeverOverrun) {
  // Flipped bytes either decode to something of the claimed length or are
  // rejected; the sanitizer build catches any write past the buffer.
  Bytes input = MakeData("text", 20000);
  Bytes block = Compress(input);
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes b = block;
    // Positions start at 9 to keep the header valid, so that the damage reaches the token decoder.
    // The XOR value is 1 to 255, so each flip changes its byte.
    for (int k = 0; k < 3; ++k)
      b[9 + rng() % (b.size() - 9)] ^= static_cast<uint8_t>(1 + rng() % 255);
    Bytes out(20000);
    // Rejection is a valid outcome, hence the empty handler; a block that does decode must still
    // report the 20000 bytes its header declares.
    try {
      EXPECT_EQ(
          KBT::QuickLzDecompress(b.data(), static_cast<uint32_t>(b.size()), out.data(), 20000),
          20000u);
    } catch (const KBT::Error&) {
    }
  }
}

}  // namespace
