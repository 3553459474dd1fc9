// ReadVorlentStream: reads one record stream to R (the plug-in's pipe for one
// input, or a file in the same format; vqdb/file_vqdb_streaming.h) into data
// frames, all at once or chunk by chunk.
//
// A record read gives an R list of two: the data frame, and an integer vector
// with each column's FieldKind (1 plain value, 2 serialized R object as text,
// 3 spatial value as WKT text), found from the wire field's source:
// "R-DATA:SERIAL" (tested first) or "R-DATA:WKT" at its start, in any case.
//
// A field-info block turns its field's Int32 codes into a factor with the
// block's levels. The reader owns its endpoint and closes it when it is
// destroyed, so a reader that is dropped or replaced leaves no descriptor
// (and no half-read pipe) behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rbridge/r_translation_vector.h"
#include "recordlib/record_info.h"
#include "vqdb/file_vqdb_streaming.h"

namespace Vorlent::RBridge {

enum FieldKind : int { Kind_Plain = 1, Kind_Serial = 2, Kind_WKT = 3 };

// The kind of a field by its source.
FieldKind KindFromSource(const KBT::Tstr<KBT::WChar>& source);

class ReadVorlentStream {
 public:
  // Opens the path for reading (a failed open shows at the first read).
  ReadVorlentStream(const KBT::Tstr<KBT::WChar>& path, long long chunk);
  ReadVorlentStream(const ReadVorlentStream&) = delete;
  ReadVorlentStream& operator=(const ReadVorlentStream&) = delete;

  // Reads the layout, the field-info blocks and the record count, and sets up
  // the columns.
  void ReadHeader();
  // Reads up to n records (0: all that remain) and returns a record read
  // (unprotected). An end-of-records flag ends the records early; any other
  // flag is an Error.
  SEXP ReadRecords(long long n);
  // Reads the layout and the field-info blocks, closes the endpoint and
  // returns the metadata data frame (unprotected).
  SEXP ReadMetaInfo();

  long long Remaining() const { return remaining_; }
  long long Chunk() const { return chunk_; }

 private:
  // Throws when a factor column of the chunk holds a code that is no level.
  void CheckFactorCodes() const;

  OpenVQDB::FileVQDBStreaming endpoint_;
  KBT::RecordInfo layout_;
  long long remaining_ = 0;
  KBT::SmartPointerRefObj<KBT::Record> record_;
  std::vector<std::string> names_;
  std::vector<RTranslationVector> columns_;
  std::vector<int> kinds_;
  std::vector<std::unique_ptr<std::vector<std::string>>> levels_;
  long long chunk_;
};

}  // namespace Vorlent::RBridge
