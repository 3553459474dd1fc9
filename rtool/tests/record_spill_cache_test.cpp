#include "rtool/record_spill_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/engine.h"
#include "recordlib/error.h"
#include "recordlib/record_info.h"
#include "recordlib/utf8_text.h"
#include "rtool/tests/file_size_limit.h"

using KBT::RecordSpillCache;
using VorlentHost::Engine;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint64_t kOwn = RecordSpillCache::kOwnBlockBytes;

// A layout with one variable-length field: records are its 4-byte slot, the
// 4-byte length word and that many bytes, so a record can have any size >= 8.
// The cache looks inside only to check that a record read back from its file
// holds its values (see MakeRecord).
struct VarLayout {
  VarLayout() {
    layout.AddField(KBT::WStringNoCase(u"v"), KBT::E_FT_V_String, 100000000, 0,
                    KBT::Tstr<KBT::WChar>(), KBT::Tstr<KBT::WChar>());
  }
  KBT::RecordInfo layout;
};

// Record bytes of `size` total bytes, their content telling record i apart.
Bytes MakeRecord(uint64_t size, uint32_t i) {
  Bytes r(size);  // the slot stays 0, an empty value: records from the file must be whole
  uint32_t l = static_cast<uint32_t>(size - 8);
  std::memcpy(r.data() + 4, &l, 4);
  for (uint64_t k = 8; k < size; ++k) r[k] = static_cast<uint8_t>((k * 31 + i * 7) ^ (i >> 8));
  return r;
}

const KBT::RecordData* AsRecord(const Bytes& b) {
  return reinterpret_cast<const KBT::RecordData*>(b.data());
}

// Reads the cache once from the start and checks every record.
void ExpectServe(RecordSpillCache& cache, const std::vector<Bytes>& records, const char* why) {
  cache.Rewind();
  for (size_t i = 0; i < records.size(); ++i) {
    KBT::SmartPointerRefObj<KBT::Record> r = cache.ReadRecord();
    ASSERT_TRUE(r) << why << ": record " << i << " missing";
    const uint8_t* got = KBT::RecordBytes(r->GetRecord());
    ASSERT_EQ(r->TotalSize(), records[i].size()) << why << ": record " << i;
    ASSERT_EQ(std::memcmp(got, records[i].data(), records[i].size()), 0) << why << ": record " << i;
  }
  EXPECT_FALSE(cache.ReadRecord()) << why << ": the end is the end";
  EXPECT_FALSE(cache.ReadRecord()) << why;
}

bool FileExists(const KBT::Tstr<KBT::WChar>& path) {
  struct stat st;
  return !path.IsEmpty() && stat(KBT::WideToUtf8(path).c_str(), &st) == 0;
}

struct SpillCase {
  const char* why;
  std::vector<uint64_t> sizes;  // record sizes, in order
  uint64_t grant;               // what the engine grants (0: nothing)
  bool throwsOnLast;            // the last Add fails for want of memory
  size_t memoryRequests;
  bool spilled;
  bool engineBlock;  // the records end in the engine's block
};

TEST(RecordSpillCache, WhereTheRecordsGo) {
  const std::vector<SpillCase> cases = {
      {"no records", {}, 4 * kOwn, false, 0, false, false},
      {"exactly 1,048,576 bytes stay in the own block",
       {kOwn / 2, kOwn / 2},
       0,
       false,
       0,
       false,
       false},
      {"one byte more, engine grants nothing", {kOwn / 2, kOwn / 2, 9}, 0, true, 1, false, false},
      {"one byte more, engine grants too little",
       {kOwn / 2, kOwn / 2, 9},
       1000,
       false,
       1,
       true,
       false},
      {"one byte more, engine grants enough",
       {kOwn / 2, kOwn / 2, 9},
       4 * kOwn,
       false,
       1,
       false,
       true},
      {"engine block full too",
       {kOwn / 2, kOwn / 2, kOwn, kOwn, 20},
       3 * kOwn,
       false,
       1,
       true,
       false},
      {"one record larger than the own block",
       {10, kOwn + 100, 12},
       4 * kOwn,
       false,
       1,
       false,
       true},
      {"many small records across blocks", std::vector<uint64_t>(40000, 61), 1000, false, 1, true,
       false},
  };
  for (const auto& c : cases) {
    Engine engine;
    engine.SetEcho(nullptr);
    engine.SetMemoryGrant(c.grant);
    VarLayout l;
    std::vector<Bytes> records;
    {
      RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
      for (size_t i = 0; i < c.sizes.size(); ++i) {
        Bytes r = MakeRecord(c.sizes[i], static_cast<uint32_t>(i));
        if (c.throwsOnLast && i + 1 == c.sizes.size()) {
          try {
            cache.Add(AsRecord(r));
            ADD_FAILURE() << c.why << ": no error";
          } catch (const KBT::Error& e) {
            auto m = e.GetMessage();
            EXPECT_EQ(std::u16string(m.c_str(), m.Length()),
                      u"Unable to allocate memory for temp file.");
          }
          continue;
        }
        cache.Add(AsRecord(r));
        records.push_back(std::move(r));
      }
      EXPECT_EQ(cache.RecordsStored(), static_cast<int64_t>(records.size())) << c.why;
      EXPECT_EQ(engine.MemoryRequests(), c.memoryRequests) << c.why;
      EXPECT_EQ(cache.HasSpilled(), c.spilled) << c.why;
      EXPECT_EQ(FileExists(cache.TempPath()), c.spilled) << c.why;
      EXPECT_EQ(cache.HoldsEngineBlock(), c.engineBlock) << c.why;
      EXPECT_EQ(engine.GrantedBlocks().size(), c.engineBlock ? 1u : 0u)
          << c.why << ": a grant that is not used goes back";
      ExpectServe(cache, records, c.why);
      ExpectServe(cache, records, c.why);  // and again, from the start
      if (c.spilled) {
        EXPECT_GT(engine.WorkerJobsRun(), 0u) << c.why;
      }
      EXPECT_TRUE(engine.Faults().empty()) << c.why;
    }
    EXPECT_TRUE(engine.GrantedBlocks().empty()) << c.why << ": the cache gives its block back";
    for (auto& p : engine.TempPathsIssued())
      EXPECT_FALSE(FileExists(KBT::Tstr<KBT::WChar>(p.c_str()))) << c.why << ": temp file deleted";
  }
}

// The engine shrinks its block below what the cache holds: the records move
// to the temp file and the block is the engine's again.
TEST(RecordSpillCache, ShrinkWhileFullSpills) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetMemoryGrant(2 * kOwn);
  VarLayout l;
  RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 30; ++i) {
    records.push_back(MakeRecord(50000 + i, i));
    cache.Add(AsRecord(records.back()));
  }
  ASSERT_TRUE(cache.HoldsEngineBlock());
  void* block = engine.GrantedBlocks().at(0).block;
  EXPECT_EQ(engine.ResizeBlock(block, kOwn * 3, true), 1) << "moving keeps the records";
  ASSERT_TRUE(cache.HoldsEngineBlock());
  block = engine.GrantedBlocks().at(0).block;
  EXPECT_EQ(engine.ResizeBlock(block, 1000, false), 2);
  EXPECT_TRUE(cache.HasSpilled());
  EXPECT_FALSE(cache.HoldsEngineBlock());
  EXPECT_TRUE(engine.GrantedBlocks().empty());
  records.push_back(MakeRecord(77, 99));
  cache.Add(AsRecord(records.back()));
  ExpectServe(cache, records, "after a shrink");
  ExpectServe(cache, records, "after a shrink, again");
  EXPECT_TRUE(engine.Faults().empty());
}

// A block the cache does not hold is refused and reported, never touched.
TEST(RecordSpillCache, ResetOfAnUnknownBlockFailsAndReports) {
  Engine engine;
  engine.SetEcho(nullptr);
  VarLayout l;
  RecordSpillCache cache(4, engine.Callbacks(), &l.layout);
  Bytes r = MakeRecord(100, 1);
  cache.Add(AsRecord(r));
  uint8_t other[16];
  EXPECT_EQ(RecordSpillCache::MI_ResetBufferLength(&cache, other, other, 16), 0);
  auto errors = engine.MessagesWithStatus(3);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].toolId, 4);
  ExpectServe(cache, {r}, "unchanged");
}

// The engine moves its block while a writer thread reads it.
TEST(RecordSpillCache, BlockMovesWhileAReaderCopies) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetMemoryGrant(8 * kOwn);
  VarLayout l;
  RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
  std::vector<Bytes> records;
  // Large records, so that copying one takes long enough for the engine to
  // move (and overwrite) the block under a reader that does not hold the lock.
  for (uint32_t i = 0; i < 24; ++i) {
    records.push_back(MakeRecord(262144 + i, i));
    cache.Add(AsRecord(records.back()));
  }
  ASSERT_TRUE(cache.HoldsEngineBlock());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int serve = 0; serve < 20; ++serve) ExpectServe(cache, records, "while moving");
    done = true;
  });
  // Each move overwrites and frees the block the reader may be copying from.
  while (!done) {
    auto blocks = engine.GrantedBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(engine.ResizeBlock(blocks[0].block, 8 * kOwn, true), 1);
  }
  reader.join();
  ExpectServe(cache, records, "after the moves");
}

// A damaged temp file is an Error at the reader, not a short or endless read.
TEST(RecordSpillCache, DamagedTempFileIsAnError) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetMemoryGrant(10);  // too little: the records go to the temp file
  VarLayout l;
  RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
  for (uint32_t i = 0; i < 100; ++i) {
    Bytes r = MakeRecord(20000, i);
    cache.Add(AsRecord(r));
  }
  ASSERT_TRUE(cache.HasSpilled());
  cache.Rewind();  // finishes the file
  std::string path = KBT::WideToUtf8(cache.TempPath());
  {
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    file.resize(file.size() / 2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  cache.Rewind();
  bool failed = false;
  try {
    while (cache.ReadRecord()) {
    }
  } catch (const KBT::Error&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
}

}  // namespace

namespace {

// The engine shrinks its block while a serve is half-way through: the serve
// goes on from the temp file at the next record, and later serves read the
// file from its start.
TEST(RecordSpillCache, ShrinkDuringAServeContinuesFromTheFile) {
  for (size_t readFirst : {size_t{0}, size_t{1}, size_t{7}, size_t{29}}) {
    Engine engine;
    engine.SetEcho(nullptr);
    engine.SetMemoryGrant(2 * kOwn);
    VarLayout l;
    RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
    std::vector<Bytes> records;
    for (uint32_t i = 0; i < 30; ++i) {
      records.push_back(MakeRecord(40000 + 3 * i, i));
      cache.Add(AsRecord(records.back()));
    }
    ASSERT_TRUE(cache.HoldsEngineBlock());
    cache.Rewind();
    for (size_t i = 0; i < readFirst; ++i) {
      auto r = cache.ReadRecord();
      ASSERT_TRUE(r);
      ASSERT_EQ(std::memcmp(KBT::RecordBytes(r->GetRecord()), records[i].data(), records[i].size()),
                0);
    }
    void* block = engine.GrantedBlocks().at(0).block;
    ASSERT_EQ(engine.ResizeBlock(block, 100, false), 2) << readFirst;
    ASSERT_TRUE(cache.HasSpilled());
    for (size_t i = readFirst; i < records.size(); ++i) {
      auto r = cache.ReadRecord();
      ASSERT_TRUE(r) << readFirst << ": record " << i;
      ASSERT_EQ(r->TotalSize(), records[i].size()) << readFirst << ": record " << i;
      ASSERT_EQ(std::memcmp(KBT::RecordBytes(r->GetRecord()), records[i].data(), records[i].size()),
                0)
          << readFirst << ": record " << i;
    }
    EXPECT_FALSE(cache.ReadRecord());
    ExpectServe(cache, records, "after the shrink");
    ExpectServe(cache, records, "after the shrink, again");
    EXPECT_TRUE(engine.Faults().empty());
  }
}

// A serve that met a damaged temp file keeps failing until the next Rewind;
// it never hands out records read from behind the damage.
TEST(RecordSpillCache, ReadAfterADamagedBlockStillFails) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetMemoryGrant(10);
  VarLayout l;
  RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
  // Eight records to a block, so the blocks behind the damage begin with a
  // record, which would pass for the one that is due.
  for (uint32_t i = 0; i < 40; ++i) {
    Bytes r = MakeRecord(32768, i);
    cache.Add(AsRecord(r));
  }
  cache.Rewind();
  std::string path = KBT::WideToUtf8(cache.TempPath());
  Bytes file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto word = [&](size_t at) {
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
           (static_cast<uint32_t>(file[at + 3]) << 24);
  };
  ASSERT_LT(word(0), 262144u) << "the records compress";
  size_t second = 4 + word(0);
  ASSERT_LT(word(second), 262144u);
  // The second block arrives whole, but its header disagrees with its length
  // word; the third block behind it is sound.
  file[second + 4 + 1] ^= 0x40;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  cache.Rewind();
  size_t good = 0;
  bool failed = false;
  try {
    while (cache.ReadRecord()) ++good;
  } catch (const KBT::Error&) {
    failed = true;
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(good, 8u);
  for (int again = 0; again < 3; ++again)
    EXPECT_THROW(cache.ReadRecord(), KBT::Error) << "read " << again << " after the error";
}

}  // namespace

namespace {

// A spill whose temp file fails half-way leaves every record in the block;
// the next spill must start a file of its own, or the part written before the
// failure would come back a second time in front of the records.
TEST(RecordSpillCache, FailedSpillLeavesNoPartialFileBehind) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetMemoryGrant(4 * kOwn);
  VarLayout l;
  RecordSpillCache cache(6, engine.Callbacks(), &l.layout);
  std::vector<Bytes> records;
  std::mt19937 gen(11);
  auto add = [&](uint32_t i) {
    // Incompressible, so blocks reach the file while the spill is running.
    Bytes r = MakeRecord(100000, i);
    for (size_t k = 8; k < r.size(); ++k) r[k] = static_cast<uint8_t>(gen());
    cache.Add(AsRecord(r));
    records.push_back(std::move(r));
  };
  for (uint32_t i = 0; i < 30; ++i) add(i);
  ASSERT_TRUE(cache.HoldsEngineBlock());
  // The engine's next temp path is a device that takes no bytes.
  std::string first = engine.TempFolder() + "/vorlent_1.tmp";
  ASSERT_EQ(symlink("/dev/full", first.c_str()), 0);
  void* block = engine.GrantedBlocks().at(0).block;
  EXPECT_EQ(engine.ResizeBlock(block, 1000, false), 0) << "the spill failed";
  EXPECT_EQ(engine.MessagesWithStatus(3).size(), 1u) << "and was reported";
  EXPECT_TRUE(cache.HoldsEngineBlock());
  // More records, until the block is full and they go to a temp file after all.
  for (uint32_t i = 30; i < 50; ++i) add(i);
  EXPECT_TRUE(cache.HasSpilled());
  EXPECT_FALSE(cache.HoldsEngineBlock());
  ExpectServe(cache, records, "after a failed spill");
  ExpectServe(cache, records, "after a failed spill, again");
  EXPECT_TRUE(engine.Faults().empty());
}

}  // namespace

namespace {

// A record whose length word is damaged (in a block stored raw, which has no
// check of its own) is an Error; the next read must not go on from the middle
// of that record as if a new one started there.
TEST(RecordSpillCache, DamagedRecordIsNotReadFromItsMiddle) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetMemoryGrant(10);
  VarLayout l;
  RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
  std::mt19937 gen(5);
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 48; ++i) {  // past the own block
    Bytes r = MakeRecord(32768, i);    // eight to a block
    for (size_t k = 8; k < r.size(); ++k) r[k] = static_cast<uint8_t>(gen());
    cache.Add(AsRecord(r));
    records.push_back(std::move(r));
  }
  ASSERT_TRUE(cache.HasSpilled());
  cache.Rewind();
  std::string path = KBT::WideToUtf8(cache.TempPath());
  Bytes file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(file.size(), 4u + 262144u);
  ASSERT_EQ(file[3], 0x80) << "the first block is stored raw";
  // Record 3: its length word says -1; behind it lies what would read as a
  // small record of its own.
  size_t at = 4 + 3 * 32768;
  const uint8_t damage[] = {0xFF, 0xFF, 0xFF, 0xFF, 'A', 'A', 'A', 'A', 2, 0, 0, 0, 'x', 'y'};
  std::copy(std::begin(damage), std::end(damage), file.begin() + at + 4);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  cache.Rewind();
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(cache.ReadRecord());
  EXPECT_THROW(cache.ReadRecord(), KBT::Error);
  for (int again = 0; again < 3; ++again) {
    try {
      KBT::SmartPointerRefObj<KBT::Record> r = cache.ReadRecord();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->TotalSize(), records[3].size()) << "read " << again << " after the error";
      break;
    } catch (const KBT::Error&) {
      // failing again is right
    }
  }
}

}  // namespace

namespace {

// Bytes the file at `path` takes on the disk so far.
off_t FileBytes(const KBT::Tstr<KBT::WChar>& path) {
  struct stat st {};
  return stat(KBT::WideToUtf8(path).c_str(), &st) == 0 ? st.st_size : -1;
}

// The temp file stops growing (a disk that fills, here a file-size limit set
// just past what it holds) while records still arrive, or when the last
// blocks are written at the first serve. Whatever was in the write ring is
// lost then, so the cache is broken for good: no later record is taken, and
// no serve hands out records that are out of step with their boundaries.
TEST(RecordSpillCache, AFailedTempFileWriteBreaksTheCache) {
  const std::string tooLarge = std::string("FileUnbuffered: Error in Write: ") + strerror(EFBIG);
  for (bool failAtFirstServe : {false, true}) {
    SCOPED_TRACE(failAtFirstServe ? "the last blocks fail at the first serve"
                                  : "a block fails while records arrive");
    Engine engine;
    engine.SetEcho(nullptr);
    engine.SetMemoryGrant(10);  // too little: the records go to the temp file
    VarLayout l;
    RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
    std::mt19937 gen(3);
    auto record = [&gen](uint32_t i) {
      Bytes r = MakeRecord(100000, i);  // incompressible: every byte reaches the disk
      for (size_t k = 8; k < r.size(); ++k) r[k] = static_cast<uint8_t>(gen());
      return r;
    };
    uint32_t i = 0;
    while (FileBytes(cache.TempPath()) <= 0) cache.Add(AsRecord(record(i++)));
    // The limit sits inside a block, past what the file holds now: the next
    // write of a half reaches it.
    FileSizeLimit limit(static_cast<rlim_t>(FileBytes(cache.TempPath())) + 1000);
    ASSERT_TRUE(limit.ok());
    auto expectTheFirstError = [&](const std::function<void()>& call, const char* what) {
      try {
        call();
        ADD_FAILURE() << what << " went through";
      } catch (const KBT::Error& e) {
        EXPECT_EQ(KBT::WideToUtf8(e.GetMessage()), tooLarge) << what;
      }
    };
    if (failAtFirstServe) {
      for (int k = 0; k < 3; ++k) cache.Add(AsRecord(record(i++)));  // held in the ring
      expectTheFirstError([&] { cache.Rewind(); }, "the first serve");
    } else {
      bool failed = false;
      for (int k = 0; k < 100 && !failed; ++k) {
        try {
          cache.Add(AsRecord(record(i++)));
        } catch (const KBT::Error& e) {
          failed = true;
          EXPECT_EQ(KBT::WideToUtf8(e.GetMessage()), tooLarge);
        }
      }
      ASSERT_TRUE(failed);
    }
    EXPECT_TRUE(cache.IsBroken());
    const int64_t stored = cache.RecordsStored();
    Bytes small = MakeRecord(20, 7);
    for (int again = 0; again < 2; ++again) {
      expectTheFirstError([&] { cache.Add(AsRecord(small)); }, "a later record");
      expectTheFirstError([&] { cache.Rewind(); }, "a serve");
      expectTheFirstError([&] { cache.ReadRecord(); }, "a read");
    }
    EXPECT_EQ(cache.RecordsStored(), stored) << "nothing more is taken";
    EXPECT_FALSE(FileExists(cache.TempPath())) << "the disk is given back";
    EXPECT_TRUE(engine.GrantedBlocks().empty());
  }
}

// The getters trust a record's value slots, so a record read back from a
// damaged temp file whose value would lie outside it must be an Error, never
// a record handed to the writer thread.
TEST(RecordSpillCache, RecordFromTheFileWithAValueOutsideItIsAnError) {
  struct Case {
    const char* why;
    uint32_t slot;              // the value slot of record 3
    std::vector<uint8_t> item;  // written at the start of its variable data
  } cases[] = {
      {"slot far past the record", 0x00100000, {}},
      {"item longer than the record", 8, {0x00, 0x00, 0x10, 0x00}},  // 4-byte prefix, n = 524288
      {"item prefix in the fixed part", 3, {}},
  };
  for (const Case& c : cases) {
    Engine engine;
    engine.SetEcho(nullptr);
    engine.SetMemoryGrant(10);
    VarLayout l;
    RecordSpillCache cache(1, engine.Callbacks(), &l.layout);
    std::mt19937 gen(9);
    for (uint32_t i = 0; i < 40; ++i) {  // past the own block, in raw blocks
      Bytes r = MakeRecord(32768, i);
      for (size_t k = 8; k < r.size(); ++k) r[k] = static_cast<uint8_t>(gen());
      cache.Add(AsRecord(r));
    }
    ASSERT_TRUE(cache.HasSpilled()) << c.why;
    cache.Rewind();
    std::string path = KBT::WideToUtf8(cache.TempPath());
    Bytes file;
    {
      std::ifstream in(path, std::ios::binary);
      file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(file[3], 0x80) << c.why << ": the first block is stored raw";
    size_t at = 4 + 3 * 32768;
    std::memcpy(file.data() + at, &c.slot, 4);
    std::copy(c.item.begin(), c.item.end(), file.begin() + at + 8);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()),
                static_cast<std::streamsize>(file.size()));
    }
    cache.Rewind();
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(cache.ReadRecord()) << c.why;
    try {
      cache.ReadRecord();
      ADD_FAILURE() << c.why << ": the damaged record was handed out";
    } catch (const KBT::Error& e) {
      EXPECT_EQ(KBT::WideToUtf8(e.GetMessage()),
                "Internal Error in RecordSpillCache::ReadRecord: the temp file holds a damaged "
                "record.")
          << c.why;
    }
  }
}

}  // namespace
