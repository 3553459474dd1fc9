/*
 * Checks that data written as QuickLZ blocks to a scratch file reads back unchanged, that the file
 * has the expected block layout, and that damage surfaces as a KBT::Error. WriteFile produces the
 * file and OpenInput reads it back, while Slurp and Spit move the raw bytes so that a test can
 * inspect or alter them in between. Output has to be finished before the file is read. A null
 * engine pointer selects the unthreaded path, which runs beside the threaded one except in the
 * layout test.
 */
#include "rtool/quicklz_buffered.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/engine.h"
#include "recordlib/error.h"
#include "rtool/file_unbuffered.h"
#include "rtool/tests/scratch_dir.h"

using KBT::QuickLzBufferedInput;
using KBT::QuickLzBufferedOutput;
using VorlentHost::Engine;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kBlock = KBT::kQuickLzBlockBytes;

// Repeats a 26-byte text and adds 0, 1 or 2 to its characters, changing the shift every 4096
// bytes: byte 4096 is text[14] + 1, so 'o' becomes 'p'. The short period gives long matches, so a
// full block shrinks well below kBlock.
Bytes Compressible(size_t n) {
  Bytes b(n);
  const char* text = "field,value,another field;";
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(text[i % 26] + (i / 4096) % 3);
  return b;
}

// The fixed seed gives the same bytes on every run. They hold no repeats worth coding, which
// forces blocks to be stored raw.
Bytes Random(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// A piece of 0 would keep the loop from advancing on non-empty data. Empty data skips the loop, so
// Finish alone completes the file.
void WriteFile(KBT::EngineCallbacks* engine, const std::string& path, const Bytes& data,
               size_t piece) {
  auto file = std::make_shared<KBT::FileUnbuffered>();
  file->OpenForWrite(KBT::Utf8ToWide(path.data(), path.size()));
  QuickLzBufferedOutput out(engine, file);
  for (size_t done = 0; done < data.size(); done += piece)
    out.Write(data.data() + done, std::min(piece, data.size() - done));
  out.Finish();
}

std::unique_ptr<QuickLzBufferedInput> OpenInput(KBT::EngineCallbacks* engine,
                                                const std::string& path) {
  auto file = std::make_shared<KBT::FileUnbuffered>();
  file->OpenForRead(KBT::Utf8ToWide(path.data(), path.size()));
  return std::make_unique<QuickLzBufferedInput>(engine, file);
}

Bytes Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Reads a little-endian word; the caller makes sure that four bytes exist at that offset. The top
// byte is cast first because shifting it as an int could reach the sign bit, which stored blocks
// set.
uint32_t Word(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The length words of the file's blocks, up to and including the end word.
std::vector<uint32_t> BlockWords(const Bytes& file) {
  std::vector<uint32_t> words;
  size_t at = 0;
  // A tail of fewer than four bytes ends the walk, so a file without an end word yields a list
  // whose last entry is not 0.
  while (at + 4 <= file.size()) {
    uint32_t w = Word(file, at);
    words.push_back(w);
    if (w == 0) break;
    // Bit 31 marks a block stored raw and is no part of the length, so it is masked off before
    // stepping to the next word.
    at += 4 + (w & 0x7FFFFFFF);
  }
  return words;
}

std::u16string ErrorText(const KBT::Error& e) {
  auto m = e.GetMessage();
  return std::u16string(m.c_str(), m.Length());
}

TEST(QuickLzBuffered, RoundTripsThreadedAndNot) {
  struct Case {
    const char* why;
    Bytes data;
    size_t piece;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 1},
      {"one byte", Bytes{0x61}, 1},
      {"exactly one block", Compressible(kBlock), 1000},
      {"one block and a byte", Compressible(kBlock + 1), kBlock + 1},
      {"ring wraps twice", Compressible(9 * kBlock + 77), 65536},
      {"random, stored raw", Random(3 * kBlock + 5), 100000},
  };
  for (bool threaded : {true, false}) {
    for (const auto& c : cases) {
      Engine engine;
      engine.SetEcho(nullptr);
      KBT::EngineCallbacks* e = threaded ? engine.Callbacks() : nullptr;
      ScratchDir dir;
      std::string path = dir.File("q.tmp");
      WriteFile(e, path, c.data, c.piece);
      auto in = OpenInput(e, path);
      Bytes back(c.data.size());
      // Odd-sized reads cross block boundaries.
      for (size_t done = 0; done < back.size();) {
        // 12345 does not divide the block size: the 22nd read starts at 259,245 and ends at
        // 271,590, across the boundary at 262,144.
        size_t n = std::min<size_t>(12345, back.size() - done);
        in->Read(back.data() + done, n);
        done += n;
      }
      EXPECT_EQ(back, c.data) << c.why << (threaded ? " threaded" : "");
      uint8_t extra;
      EXPECT_THROW(in->Read(&extra, 1), KBT::Error) << "past the end word: " << c.why;
      // Data within a single block carries no promise of worker jobs, so only larger inputs are
      // checked for them.
      if (threaded && c.data.size() > kBlock) {
        EXPECT_GT(engine.WorkerJobsRun(), 0u);
      }
    }
  }
}

TEST(QuickLzBuffered, BlockLayoutOfTheFile) {
  struct Case {
    const char* why;
    Bytes data;
    std::vector<bool> stored;  // per block, then the end word
  };
  const std::vector<Case> cases = {
      {"262,144 bytes: one block", Compressible(kBlock), {false}},
      {"262,145 bytes: a second block of one byte", Compressible(kBlock + 1), {false, false}},
      {"random bytes are stored raw", Random(kBlock), {true}},
  };
  for (const auto& c : cases) {
    Engine engine;
    engine.SetEcho(nullptr);
    ScratchDir dir;
    WriteFile(engine.Callbacks(), dir.File("q.tmp"), c.data, c.data.size());
    Bytes file = Slurp(dir.File("q.tmp"));
    std::vector<uint32_t> words = BlockWords(file);
    // The list in the case has one entry per block; the extra word is the end word. This has to be
    // an ASSERT, since the loop below indexes words by block.
    ASSERT_EQ(words.size(), c.stored.size() + 1) << c.why;
    EXPECT_EQ(words.back(), 0u) << c.why;
    size_t at = 0;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      uint32_t w = words[i];
      EXPECT_EQ((w & 0x80000000u) != 0, c.stored[i]) << c.why << " block " << i;
      if (c.stored[i]) {
        // A raw block holds just the data, without a QuickLZ header, so its length is exactly
        // kBlock.
        EXPECT_EQ(w & 0x7FFFFFFF, kBlock) << c.why;
      } else {
        EXPECT_LT(w, kBlock) << c.why;
      }
      at += 4 + (w & 0x7FFFFFFF);
    }
    EXPECT_EQ(file.size(), at + 4) << "nothing after the end word: " << c.why;
  }
  // The one-byte second block has the short header: 3 bytes, then a control
  // word, the byte and 7 padding bytes.
  Engine engine;
  engine.SetEcho(nullptr);
  ScratchDir dir;
  WriteFile(engine.Callbacks(), dir.File("q.tmp"), Compressible(kBlock + 1), kBlock + 1);
  Bytes file = Slurp(dir.File("q.tmp"));
  // Adding the word unmasked works only because the first block is compressed and its bit 31 is
  // clear.
  size_t second = 4 + Word(file, 0);
  EXPECT_EQ(Word(file, second), 15u);
}

// Damage anywhere in the file is an Error on the reading thread, never a hang
// or a short read, also when the damaged block is read on a worker thread.
TEST(QuickLzBuffered, DamagedFilesAreErrors) {
  // Two full blocks and one of 10 bytes, so damage to the first block still has blocks behind it.
  Bytes data = Compressible(2 * kBlock + 10);
  struct Case {
    const char* why;
    std::function<void(Bytes&)> damage;
    const char16_t* message;  // null: any Error
  };
  const std::vector<Case> cases = {
      {"cut inside the first block", [](Bytes& f) { f.resize(100); },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: Not enough bytes read (2)"},
      {"cut inside a length word", [](Bytes& f) { f.resize(4 + Word(f, 0) + 2); },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: corrupt file."},
      {"length word too large",
       [](Bytes& f) {
         // The word becomes 0x00050001, a compressed length of 327,681, which is more than the
         // 262,144 bytes of a block.
         f[0] = 0x01;
         f[1] = 0x00;
         f[2] = 0x05;
         f[3] = 0x00;
       },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: corrupt file."},
      {"stored block cut short",
       [](Bytes& f) {
         // The word becomes 0x80040000: a raw block of 262,144 bytes, of which only 60 follow.
         f.resize(64);
         f[0] = 0x00;
         f[1] = 0x00;
         f[2] = 0x04;
         f[3] = 0x80;
       },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: Not enough bytes read"},
      {"block header disagrees with its length word", [](Bytes& f) { f[4 + 1] ^= 0x40; },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: corrupt file. (2)"},
      {"declared length past a block", [](Bytes& f) { f[4 + 7] = 0x7F; },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: corrupt file. (2)"},
      {"end word missing after the last block", [](Bytes& f) { f.resize(f.size() - 4); }, nullptr},
      {"early end word",
       [](Bytes& f) {
         // Keeps the first block whole and puts a zero word behind it, so the file is well formed
         // but ends before the requested data does.
         f.resize(4 + Word(f, 0));
         f.insert(f.end(), 4, 0);
       },
       u"Internal Error in QuickLzBufferedInput<TFileP>::Read: read past the end of the data."},
  };
  for (bool threaded : {true, false}) {
    for (const auto& c : cases) {
      Engine engine;
      engine.SetEcho(nullptr);
      KBT::EngineCallbacks* e = threaded ? engine.Callbacks() : nullptr;
      ScratchDir dir;
      std::string path = dir.File("q.tmp");
      WriteFile(e, path, data, data.size());
      Bytes file = Slurp(path);
      c.damage(file);
      Spit(path, file);
      // Opening stays outside the try: the damage has to show up in Read, and an Error thrown
      // while opening would fail the test.
      auto in = OpenInput(e, path);
      Bytes back(data.size() + 1);  // one more than was written: the end must be found
      try {
        in->Read(back.data(), back.size());
        ADD_FAILURE() << "no error: " << c.why;
      } catch (const KBT::Error& err) {
        if (c.message) {
          EXPECT_EQ(ErrorText(err), c.message) << c.why;
        }
      }
    }
  }
}

}  // namespace

namespace {

// After a damaged block, every later read fails too: the blocks behind the
// damage must never be handed out as if they followed the good ones.
TEST(QuickLzBuffered, AnErrorStaysAnError) {
  Bytes data = Compressible(3 * kBlock + 10);
  for (bool threaded : {true, false}) {
    Engine engine;
    engine.SetEcho(nullptr);
    KBT::EngineCallbacks* e = threaded ? engine.Callbacks() : nullptr;
    ScratchDir dir;
    std::string path = dir.File("q.tmp");
    WriteFile(e, path, data, data.size());
    Bytes file = Slurp(path);
    size_t second = 4 + Word(file, 0);
    // Skips the length word and the flag byte to reach the low byte of the block's own length,
    // changing it by 64 while the length word stays as it was.
    file[second + 4 + 1] ^= 0x40;  // the second block's header disagrees with its length word
    Spit(path, file);
    auto in = OpenInput(e, path);
    Bytes back(kBlock);
    // Asks for exactly the first block. It must succeed even if a worker has already met the
    // damage in the second one.
    in->Read(back.data(), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << threaded;
    EXPECT_THROW(in->Read(back.data(), 1), KBT::Error) << threaded;
    // These reads ask for a whole block, which the sound third block could satisfy if the reader
    // stepped over the damaged one.
    for (int again = 0; again < 3; ++again)
      EXPECT_THROW(in->Read(back.data(), back.size()), KBT::Error)
          << "read " << again << " after the error" << (threaded ? ", threaded" : "");
  }
}

}  // namespace
