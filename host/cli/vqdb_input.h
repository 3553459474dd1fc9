// VqdbInput: a database file as one of the tool's inputs: its stored layout
// and its records in order. A pipe or FIFO is copied to the temp folder
// first (input_source.h), since the file is read by seeking.
#pragma once

#include <string>

#include "host/cli/input_file.h"
#include "host/cli/input_source.h"
#include "vqdb/open_vorlent_vqdb.h"

namespace VorlentCli {

class VqdbInput : public InputFile {
 public:
  // Opens the file; a missing or damaged one throws Error "<file>: ...". A
  // stream is copied into `tempFolder` (default: $TMPDIR, else /tmp).
  explicit VqdbInput(std::string path, const std::string& tempFolder = std::string());
  std::u16string RecordInfoXml() const override;
  uint64_t ReadRecords(const std::function<bool(const KBT::RecordData*)>& push,
                       const std::function<void(double)>& progress) override;

 private:
  InputSource source_;
  const std::string& path_;
  Vorlent::OpenVQDB::Open_VorlentVQDB file_;
};

}  // namespace VorlentCli
