// FileVQDBStreaming: the R side's end of a record stream, a file descriptor
// opened by path (a FIFO that the plug-in created, or a plain file), with
// exact-length reads and writes, counted texts and the stream's messages.
//
// The record stream carries one record layout and its records between the
// plug-in and R. All integers are little-endian; items follow each other
// without gaps or alignment.
//
// Items:
//   counted wide text    uint32 n, then n UTF-16LE units; no terminator. A
//                        reader keeps the units before the first NUL unit.
//                        Counts of 0x7FFFFFFF and above are beyond the format
//                        and are refused.
//   counted narrow text  uint32 n, then n bytes; likewise cut at a NUL byte.
//   layout XML           a counted wide text: the RecordInfo XML of the
//                        layout, with sources.
//   record               the layout's fixed part (its fixed size in bytes);
//                        then, only when the layout has variable data, int32
//                        v and v bytes of variable data (see recordlib/record.h).
//   field-info block     the field's name (counted wide text); one byte, the
//                        field type the field had in the plug-in's input; uint32
//                        its size there; uint32 L; L counted narrow texts, the
//                        factor levels in UTF-8, level 1 first.
//
// Flags, one byte each (RCommFlags, vqdb/rcomm_flags.h):
//   0 end of header   1 record   2 end of records   3 field-info block
//   4 chunk record    5 end of chunk
//
// Stream to R (one per input; served whole from its first byte on every open):
//   layout XML | { 3, field-info block }* | 0 | int64 N | { 1, record } x N | 2
// A field-info block is sent for each Int32 field whose values are factor
// codes (1 the first level, null a missing value).
//
// Chunks from R (one stream per output, one chunk per write call, chunks back
// to back on the same stream):
//   layout XML | { 4, record }* | 5
// A chunk without rows is its layout XML followed by 5.
//
// Reads and writes move their whole count (pipes hand over less at a time);
// a writer never dies of SIGPIPE: a closed reader is an Error. Descriptors are
// opened close-on-exec and closed when the endpoint is closed or destroyed.
//
// Reads go through a read-ahead buffer: each read of the descriptor takes
// what the pipe holds, up to the buffer's size, and Read hands out exact
// counts from it, so a record costs a copy, not system calls. A read waits
// only while the pipe holds none of the bytes asked for, never for more than
// were asked. Writes are sent as they are made, except inside a
// ChunkWriteGather: then they are gathered and go out in whole blocks, under
// one SIGPIPE block for the whole chunk. The bytes on the wire are the same
// either way.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "vqdb/descriptor_io.h"
#include "vqdb/read_ahead_buffer.h"

namespace Vorlent::OpenVQDB {

class FileVQDBStreaming : private ByteSource {
 public:
  FileVQDBStreaming();
  // Closes the descriptor when it is still open.
  ~FileVQDBStreaming();
  FileVQDBStreaming(FileVQDBStreaming&& other) noexcept;
  FileVQDBStreaming& operator=(FileVQDBStreaming&& other) noexcept;
  // One descriptor, one owner.
  FileVQDBStreaming(const FileVQDBStreaming&) = delete;
  FileVQDBStreaming& operator=(const FileVQDBStreaming&) = delete;

  // Keeps the path and opens it for reading. A failed open is not reported
  // here: the first Read reports it (on descriptor -1).
  void OpenForRead(const KBT::Tstr<KBT::WChar>& path);
  // Keeps the path, opens it for writing (created or truncated), builds the
  // layout from the XML and its record; then throws "Error in OpenForWrite: "
  // and the system's text when the open failed.
  void OpenForWrite(const KBT::Tstr<KBT::WChar>& path, const KBT::WChar* layoutXml);

  // Writes all n bytes or throws "Error in Write: " and the system's text.
  int Write(const void* data, unsigned n);
  // Reads all n bytes or throws "Error in FileVQDBStreaming::Read - Unexpected
  // number of bytes to read. " and the system's text ("No data available"
  // when the stream ended first).
  int Read(void* buffer, unsigned n) { return in_.Read(buffer, n); }
  KBT::Tstr<KBT::WChar> ReadWString();
  KBT::Tstr<char> ReadAString();
  // Writes the layout XML item: the unit count, then the units.
  void WriteRecordInfo(const KBT::Tstr<KBT::WChar>& xml);
  // Closes the descriptor; a failure throws "Error in FileVQDBStreaming::Close()
  // " and the system's text. Nothing happens when it is not open.
  void Close();

  bool IsOpen() const { return descriptor_ >= 0; }
  int Descriptor() const { return descriptor_; }
  // Bytes taken from the descriptor ahead of the reads and not handed out yet.
  size_t ReadAheadBytes() const { return in_.Buffered(); }
  const KBT::Tstr<KBT::WChar>& GetPath() const { return path_; }
  const KBT::RecordInfo& GetRecordInfo() const { return layout_; }

 private:
  friend class ChunkWriteGather;

  // The read-ahead's source: one read of the descriptor; its error is kept
  // for the end-of-data handler.
  uint32_t ReadSome(void* into, uint32_t max) override;
  [[noreturn]] static void ThrowReadError(ByteSource* self);
  void DropReadAhead();
  void BeginGather();
  void FlushGathered();
  void EndGather();
  void CloseQuietly();

  KBT::RecordInfo layout_;
  KBT::SmartPointerRefObj<KBT::Record> record_;
  KBT::Tstr<KBT::WChar> path_;
  int descriptor_ = -1;
  ReadAheadBuffer in_;
  int readError_ = 0;  // of the read that ended the stream
  // Gathered writes, and the SIGPIPE block held while they are gathered.
  std::vector<uint8_t> out_;
  std::unique_ptr<SigpipeBlock> sigpipe_;
};

// Gathers the writes of one chunk on an endpoint: from construction on, the
// endpoint's writes fill a block buffer that is sent whenever a whole block
// is full; Finish sends the rest. SIGPIPE stays blocked from construction to
// destruction. Destroyed without Finish (the chunk failed), it drops what has
// not been sent. A write error is thrown by the write or by Finish.
class ChunkWriteGather {
 public:
  explicit ChunkWriteGather(FileVQDBStreaming& stream);
  ~ChunkWriteGather();
  ChunkWriteGather(const ChunkWriteGather&) = delete;
  ChunkWriteGather& operator=(const ChunkWriteGather&) = delete;

  void Finish();

 private:
  FileVQDBStreaming& stream_;
  bool finished_ = false;
};

}  // namespace Vorlent::OpenVQDB
