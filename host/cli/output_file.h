// OutputFile: one tool output written to a file, as the downstream connection
// the engine hands to PI_AddOutgoingConnection.
//
// The records go to a temporary file beside the destination (".<name>.XXXXXX",
// same folder, so the final rename is atomic); only Commit, after a run that
// succeeded, finishes the file and renames it over the destination. Anything
// else (a failed run, a write that failed, destruction) removes the temporary
// file, so a half-written output never stands where a result is expected.
// Engine thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/record_writer.h"
#include "host/incoming_connection.h"
#include "recordlib/record_info.h"

namespace VorlentCli {

// Whether records of the layout are report images: its one field is a graph field.
bool IsGraphLayout(const KBT::RecordInfo& layout);

class OutputFile : public VorlentHost::IncomingConnection {
 public:
  // Creates the temporary file; throws Error naming the path when it cannot.
  OutputFile(std::string outputName, std::string path, bool typedCsvHeader);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& OutputName() const { return outputName_; }
  const std::string& Path() const { return path_; }
  // The hidden file the records go to until Commit.
  const std::string& TempPath() const { return tempPath_; }
  uint64_t Records() const { return records_; }
  // Whether the tool initialised this output (it sent a layout).
  bool Received() const { return initialised_; }
  // Whether the output carries report images (its one field is a graph field).
  bool CarriesGraphs() const;
  // The first fault writing this output; empty when there was none.
  const std::string& Fault() const { return fault_; }

  // Finishes the file and renames it to its destination. Throws Error.
  void Commit(const RunContext& context);
  // Removes the temporary file.
  void Discard();

 private:
  int Init(const KBT::WChar* xml) override;
  int PushRecord(const KBT::RecordData* record) override;

  std::string outputName_;
  std::string path_;
  std::string tempPath_;
  FILE* file_ = nullptr;
  std::unique_ptr<RecordWriter> writer_;
  KBT::RecordInfo layout_;
  bool initialised_ = false;
  uint64_t records_ = 0;
  std::string fault_;
};

}  // namespace VorlentCli
