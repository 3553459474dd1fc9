// OutputFile: one tool output written to a file, as the downstream connection
// the engine hands to PI_AddOutgoingConnection.
//
// The destination is the file the path names, through symbolic links: a link
// stays a link and the file it leads to is replaced (a link to nothing yet
// makes that file). The records go to a hidden file beside that file (same
// folder, so renames are atomic; named as hidden_output_names.h says, mode
// 0600 while it is written), and nothing is put in place before the run has
// succeeded. Then, in order (output_commit.h does it for every output at once):
//   Finish            finishes the file and gives it its mode: the mode of the
//                     file it replaces, or that of a new file (0666 less the umask)
//   CheckDestination  whether the hidden file can still be put in place
//   Replace           keeps the file there under ReplacedFileName and renames
//                     the hidden file over it
//   Restore           undoes Replace, when another output could not be put in place
//   DropReplaced      removes the kept file, once every output is in place.
// Anything else (a failed run, a write that failed, destruction) removes the
// hidden file, so a half-written output never stands where a result is
// expected. Engine thread only.
#pragma once

#include <sys/types.h>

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
  // Creates the hidden file, having reclaimed those that ended runs left
  // beside the destination; throws Error naming the path when the
  // destination is a folder or no regular file, or cannot be written there.
  OutputFile(std::string outputName, std::string path, bool typedCsvHeader);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& OutputName() const { return outputName_; }
  // The path as the user gave it, for messages.
  const std::string& Path() const { return path_; }
  // The file the path leads to, which is replaced.
  const std::string& Destination() const { return destination_; }
  // The hidden file the records go to until Replace.
  const std::string& TempPath() const { return tempPath_; }
  uint64_t Records() const { return records_; }
  // Whether the tool initialised this output (it sent a layout).
  bool Received() const { return initialised_; }
  // Whether the output carries report images (its one field is a graph field).
  bool CarriesGraphs() const;
  // The first fault writing this output; empty when there was none.
  const std::string& Fault() const { return fault_; }

  // Each throws Error naming the path; see the top of this file.
  void Finish(const RunContext& context);
  void CheckDestination() const;
  void Replace();
  void Restore();
  void DropReplaced();
  // Removes the hidden file.
  void Discard();

 private:
  int Init(const KBT::WChar* xml) override;
  int PushRecord(const KBT::RecordData* record) override;

  std::string outputName_;
  std::string path_;
  std::string destination_;
  std::string folder_;  // the destination's folder: empty, or ending in '/'
  std::string tempPath_;
  dev_t tempDevice_ = 0;
  ino_t tempInode_ = 0;
  mode_t newFileMode_ = 0644;
  FILE* file_ = nullptr;
  std::unique_ptr<RecordWriter> writer_;
  KBT::RecordInfo layout_;
  bool initialised_ = false;
  uint64_t records_ = 0;
  std::string fault_;
  // Replace's state: where the file it replaced is kept (empty: there was
  // none), and whether the hidden file is in place.
  std::string replacedPath_;
  bool replaced_ = false;
};

}  // namespace VorlentCli
