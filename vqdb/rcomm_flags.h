// RCommFlags: the one-byte flags that frame the items of a record stream
// (the stream's layout is described in vqdb/file_vqdb_streaming.h).
#pragma once

#include <cstdint>

namespace Vorlent::OpenVQDB {

struct RCommFlags {
  // A fixed underlying type, so that any byte read from a stream is a value
  // of the enum: the reader, not the cast, decides what a stray byte means.
  enum Flag : uint8_t {
    Flag_EndHeader = 0,   // to R: ends the field-info blocks; the count follows
    Flag_Record = 1,      // to R: one record follows
    Flag_EndRecords = 2,  // to R: after the last record
    Flag_FieldInfo = 3,   // to R: one field-info block follows
    Flag_OutRecord = 4,   // from R: one record follows
    Flag_OutEnd = 5,      // from R: ends one chunk
  };

  RCommFlags() = delete;

  // One byte from the stream, unchanged.
  template <typename T>
  static Flag Read(T& stream) {
    uint8_t byte = 0;
    stream.Read(&byte, 1);
    return static_cast<Flag>(byte);
  }
};

}  // namespace Vorlent::OpenVQDB
