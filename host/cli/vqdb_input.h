// VqdbInput: a database file as one of the tool's inputs: its stored layout
// and its records in order.
#pragma once

#include <string>

#include "host/cli/input_file.h"
#include "vqdb/open_vorlent_vqdb.h"

namespace VorlentCli {

class VqdbInput : public InputFile {
 public:
  // Opens the file; a missing or damaged one throws Error "<file>: ...".
  explicit VqdbInput(std::string path);
  std::u16string RecordInfoXml() const override;
  uint64_t ReadRecords(const std::function<bool(const KBT::RecordData*)>& push,
                       const std::function<void(double)>& progress) override;

 private:
  std::string path_;
  Vorlent::OpenVQDB::Open_VorlentVQDB file_;
};

}  // namespace VorlentCli
