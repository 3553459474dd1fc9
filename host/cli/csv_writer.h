// CsvWriter: records as a CSV file (RFC 4180, UTF-8, CRLF-free: rows end in
// "\n"), quoted by libcsv where a cell needs it.
//
// The header row holds the field names; with typed headers each name carries
// its type as CsvInput reads it ("amount:Double", "code:String(8)"), so the
// file reads back into the same layout; without them, only a name that
// CsvInput would read as a name and a type ("a:b") carries its type. Values are written as
// field_text.h describes; a null is an empty cell, the empty text is "".
#pragma once

#include <cstdio>
#include <string>

#include "host/cli/record_writer.h"

namespace VorlentCli {

class CsvWriter : public RecordWriter {
 public:
  CsvWriter(FILE* file, bool typedHeader) : file_(file), typedHeader_(typedHeader) {}
  void Begin(const KBT::RecordInfo& layout) override;
  void Write(const KBT::RecordData* record) override;
  void Finish(const RunContext& context) override;

 private:
  void AppendCell(const char* text, size_t n);
  void FlushLine();

  FILE* file_;
  bool typedHeader_;
  const KBT::RecordInfo* layout_ = nullptr;
  std::string line_;
  std::string value_;
};

// The header cell of a field: its name, and with `typed` its type, size and
// scale, which a name that CsvInput would read as carrying a type ("a:b")
// gets without `typed` as well.
std::string CsvHeaderCell(const KBT::FieldBase& field, bool typed);

}  // namespace VorlentCli
