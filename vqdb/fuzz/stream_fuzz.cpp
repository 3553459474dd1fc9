// Reads arbitrary bytes from a pipe through FileVQDBStreaming the way the R
// side walks a record stream (the layout, the field-info blocks, the count
// and the records), or the way chunks from R are framed (layout, records,
// end flag, chunk after chunk), and calls every getter of every record.
//
// Byte 0 picks the walk: bit 0 clear, a stream to R; set, chunks.
//
// Holds: each item read takes exactly its bytes from the stream (checked with
// the bytes left in the pipe and in the endpoint's read-ahead); records are whole and their getters
// stay inside them; what was read, written again through the same format (chunks through
// FileVQDBStreaming's own writer), reads back to the same layouts, levels and
// record bytes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "recordlib/record_info.h"
#include "recordlib/wstring_nocase.h"
#include "vqdb/file_vqdb_streaming.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"

namespace {

using FuzzSupport::Fail;
using FuzzSupport::Require;
using KBT::Error;
using KBT::RecordInfo;
using KBT::Tstr;
using KBT::WChar;
using Vorlent::OpenVQDB::FileVQDBStreaming;
using Vorlent::OpenVQDB::RCommFlags;

using Bytes = std::vector<uint8_t>;

// The descriptor's path, as a wide text for OpenForRead/OpenForWrite.
Tstr<WChar> ProcPath(int fd) {
  std::string p = "/proc/self/fd/" + std::to_string(fd);
  return Tstr<WChar>(p.c_str());
}

// Bytes the endpoint has not handed out yet: those still in its pipe and
// those it has read ahead.
size_t Unread(const FileVQDBStreaming& endpoint) {
  int n = 0;
  if (ioctl(endpoint.Descriptor(), FIONREAD, &n) != 0) Fail("FIONREAD");
  return static_cast<size_t>(n) + endpoint.ReadAheadBytes();
}

// An endpoint opened for reading on a pipe that holds the bytes, its writer
// already closed, so that the stream ends where the bytes end. False when the
// pipe cannot hold them (the writer does not block: nobody reads yet).
bool OpenOnPipe(FileVQDBStreaming& endpoint, const uint8_t* data, size_t size) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
  if (size > 65536) fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(size));
  bool ok = true;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t w = write(p[1], data + done, size - done);
    if (w <= 0)
      ok = false;
    else
      done += static_cast<size_t>(w);
  }
  if (ok) endpoint.OpenForRead(ProcPath(p[0]));
  close(p[1]);
  close(p[0]);
  if (ok) Require(endpoint.IsOpen(), "the pipe did not open");
  return ok;
}

struct Block {
  Tstr<WChar> name;
  uint8_t type;
  uint32_t size;
  std::vector<std::string> levels;
};

struct Chunk {
  RecordInfo layout;
  std::vector<Block> blocks;
  std::vector<Bytes> records;
};

// Takes the bytes that one item consumed, and checks that it took `expected`.
class Counter {
 public:
  explicit Counter(const FileVQDBStreaming& e) : endpoint_(e), left_(Unread(e)) {}
  size_t Step() {
    size_t now = Unread(endpoint_);
    Require(now <= left_, "the pipe grew");
    size_t used = left_ - now;
    left_ = now;
    return used;
  }
  void Expect(size_t expected, const char* what) { Require(Step() == expected, what); }

 private:
  const FileVQDBStreaming& endpoint_;
  size_t left_;
};

size_t LayoutItemBytes(const Tstr<WChar>& xml) {
  return 4 + 2 * static_cast<size_t>(xml.Length());
}

// The layout item: its text may be cut at a NUL, so it took at least this much.
void ReadLayout(FileVQDBStreaming& in, Counter& count, RecordInfo& layout) {
  Tstr<WChar> xml = in.ReadWString();
  Require(count.Step() >= LayoutItemBytes(xml), "the layout item took too few bytes");
  Vorlent::OpenVQDB::AddLayoutXml(layout, xml.c_str());
}

Bytes ReadRecord(FileVQDBStreaming& in, Counter& count, const RecordInfo& layout,
                 KBT::Record& record) {
  layout.Read(in, &record);
  count.Expect(record.TotalSize(), "a record took other than its size");
  auto copy = FuzzSupport::CheckRecord(layout, record);
  return Bytes(copy.get(), copy.get() + record.TotalSize());
}

// The stream to R, walked as the R side's reader does. False when it was
// refused (an Error), with what was read so far in `out`.
bool ReadStreamToR(FileVQDBStreaming& in, Chunk& out) {
  Counter count(in);
  try {
    ReadLayout(in, count, out.layout);
    auto record = out.layout.CreateRecord();
    RCommFlags::Flag flag = RCommFlags::Read(in);
    count.Expect(1, "a flag took other than one byte");
    while (flag == RCommFlags::Flag_FieldInfo) {
      Block b;
      b.name = in.ReadWString();
      in.Read(&b.type, 1);
      in.Read(&b.size, 4);
      uint32_t levels = 0;
      in.Read(&levels, 4);
      Require(count.Step() >= LayoutItemBytes(b.name) + 9, "a block head took too few bytes");
      if (out.layout.GetFieldNum(KBT::WStringNoCase(b.name), false) < 0)
        throw Error("The field is not contained in the record.");
      for (uint32_t i = 0; i < levels; ++i) {
        Tstr<char> level = in.ReadAString();
        Require(count.Step() >= 4 + level.Length(), "a level took too few bytes");
        b.levels.emplace_back(level.c_str(), level.Length());
      }
      out.blocks.push_back(std::move(b));
      flag = RCommFlags::Read(in);
      count.Step();
    }
    if (flag != RCommFlags::Flag_EndHeader) throw Error("Unexpected value in ReadHeader()");
    int64_t n = 0;
    in.Read(&n, 8);
    count.Expect(8, "the count took other than 8 bytes");
    if (n < 0) throw Error("negative count");
    for (int64_t row = 0; row < n; ++row) {
      flag = RCommFlags::Read(in);
      count.Step();
      if (flag == RCommFlags::Flag_EndRecords) break;
      if (flag != RCommFlags::Flag_Record) throw Error("Unexpected value in ReadRecords()");
      out.records.push_back(ReadRecord(in, count, out.layout, *record));
    }
  } catch (const Error&) {
    return false;
  }
  return true;
}

// Chunks from R, one after the other until the bytes end (up to 16).
bool ReadChunks(FileVQDBStreaming& in, std::vector<Chunk>& out) {
  Counter count(in);
  try {
    for (int c = 0; c < 16 && Unread(in) > 0; ++c) {
      out.emplace_back();
      Chunk& chunk = out.back();
      ReadLayout(in, count, chunk.layout);
      auto record = chunk.layout.CreateRecord();
      for (;;) {
        RCommFlags::Flag flag = RCommFlags::Read(in);
        count.Expect(1, "a flag took other than one byte");
        if (flag == RCommFlags::Flag_OutEnd) break;
        if (flag != RCommFlags::Flag_OutRecord) throw Error("unexpected tag");
        chunk.records.push_back(ReadRecord(in, count, chunk.layout, *record));
      }
    }
  } catch (const Error&) {
    out.pop_back();  // the chunk that failed
    return false;
  }
  return true;
}

void RequireSame(const Chunk& a, const Chunk& b) {
  Require(a.layout.GetRecordXmlMetaData(true) == b.layout.GetRecordXmlMetaData(true),
          "the layout changed");
  Require(a.blocks.size() == b.blocks.size(), "the block count changed");
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    Require(a.blocks[i].name == b.blocks[i].name, "a block name changed");
    Require(a.blocks[i].type == b.blocks[i].type && a.blocks[i].size == b.blocks[i].size,
            "a block's type or size changed");
    Require(a.blocks[i].levels == b.blocks[i].levels, "levels changed");
  }
  Require(a.records == b.records, "records changed");
}

void Put(Bytes& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

void PutWide(Bytes& out, const Tstr<WChar>& text) {
  uint32_t n = text.Length();
  Put(out, &n, 4);
  Put(out, text.c_str(), 2 * static_cast<size_t>(n));
}

// The stream to R as the plug-in writes it.
Bytes EncodeStreamToR(const Chunk& c) {
  Bytes out;
  PutWide(out, c.layout.GetRecordXmlMetaData(true));
  for (const Block& b : c.blocks) {
    out.push_back(RCommFlags::Flag_FieldInfo);
    PutWide(out, b.name);
    out.push_back(b.type);
    Put(out, &b.size, 4);
    uint32_t n = static_cast<uint32_t>(b.levels.size());
    Put(out, &n, 4);
    for (const std::string& l : b.levels) {
      uint32_t k = static_cast<uint32_t>(l.size());
      Put(out, &k, 4);
      Put(out, l.data(), l.size());
    }
  }
  out.push_back(RCommFlags::Flag_EndHeader);
  int64_t n = static_cast<int64_t>(c.records.size());
  Put(out, &n, 8);
  for (const Bytes& r : c.records) {
    out.push_back(RCommFlags::Flag_Record);
    Put(out, r.data(), r.size());
  }
  out.push_back(RCommFlags::Flag_EndRecords);
  return out;
}

// Chunks as the R side's writer puts them: through FileVQDBStreaming, into a
// memory file.
Bytes EncodeChunks(const std::vector<Chunk>& chunks) {
  int fd = memfd_create("chunks", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  Tstr<WChar> path = ProcPath(fd);
  // One endpoint writes every chunk of an output, opened with the first
  // chunk's layout.
  FileVQDBStreaming out;
  try {
    out.OpenForWrite(path, chunks[0].layout.GetRecordXmlMetaData(true).c_str());
    for (const Chunk& c : chunks) {
      out.WriteRecordInfo(c.layout.GetRecordXmlMetaData(true));
      for (const Bytes& r : c.records) {
        uint8_t flag = RCommFlags::Flag_OutRecord;
        out.Write(&flag, 1);
        out.Write(r.data(), static_cast<unsigned>(r.size()));
      }
      uint8_t end = RCommFlags::Flag_OutEnd;
      out.Write(&end, 1);
    }
    out.Close();
  } catch (const Error& e) {
    FuzzSupport::PrintMessage(e);
    Fail("writing the chunks failed");
  }
  Bytes bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("pread");
  close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool chunks = data[0] & 1;
  ++data, --size;

  FileVQDBStreaming in;
  if (!OpenOnPipe(in, data, size)) return 0;
  if (!chunks) {
    Chunk first;
    if (!ReadStreamToR(in, first)) return 0;
    Bytes again = EncodeStreamToR(first);
    FileVQDBStreaming in2;
    if (!OpenOnPipe(in2, again.data(), again.size())) return 0;
    Chunk second;
    Require(ReadStreamToR(in2, second), "a written stream does not read back");
    RequireSame(first, second);
    // With the count right the reader stops before the end flag.
    Require(Unread(in2) == 1, "the written stream was not read up to its end flag");
  } else {
    std::vector<Chunk> first;
    ReadChunks(in, first);
    if (first.empty()) return 0;
    Bytes again = EncodeChunks(first);
    FileVQDBStreaming in2;
    if (!OpenOnPipe(in2, again.data(), again.size())) return 0;
    std::vector<Chunk> second;
    Require(ReadChunks(in2, second), "written chunks do not read back");
    Require(first.size() == second.size(), "the chunk count changed");
    for (size_t i = 0; i < first.size(); ++i) RequireSame(first[i], second[i]);
  }
  return 0;
}
