// VqdbWriter: records as a database file, written through Open_VorlentVQDB
// at the output's temporary path (the file is complete only after Finish).
#pragma once

#include <string>

#include "host/cli/record_writer.h"
#include "vqdb/open_vorlent_vqdb.h"

namespace VorlentCli {

class VqdbWriter : public RecordWriter {
 public:
  explicit VqdbWriter(std::string path) : path_(std::move(path)) {}
  void Begin(const KBT::RecordInfo& layout) override;
  void Write(const KBT::RecordData* record) override;
  void Finish(const RunContext& context) override;

 private:
  std::string path_;
  Vorlent::OpenVQDB::Open_VorlentVQDB file_;
};

}  // namespace VorlentCli
