// RecordWriter: the records of one tool output written to a file, in the
// format its file name asks for: .csv a CSV file (csv_writer.h), .html a
// report page (report_page.h), .vqdb a database file (vqdb_writer.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/engine.h"
#include "recordlib/record_info.h"

namespace VorlentCli {

// What a writer may show beside the records once the run is over.
struct RunContext {
  std::string title;  // the tool's script or tool file
  std::string outputName;
  // The messages kept for the page (kept_messages.h), in order: the run's
  // messagesLeftOut others came after the first leftOutAfter of these.
  std::vector<VorlentHost::EngineMessage> messages;
  uint64_t messagesLeftOut = 0;
  size_t leftOutAfter = 0;
};

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // The layout the output's records have; called once, before any record.
  virtual void Begin(const KBT::RecordInfo& layout) = 0;
  virtual void Write(const KBT::RecordData* record) = 0;
  // Writes what is left once the run is over. Throws Error when writing fails.
  virtual void Finish(const RunContext& context) = 0;
};

// Whether the path's extension names a format (.csv, .html, .htm, .vqdb; any case).
bool IsKnownOutputFormat(const std::string& path);
// Whether the path names a report page (.html, .htm).
bool IsReportPageName(const std::string& path);
// The writer for the format of `path`, writing into `file`, open on
// `filePath` (the writer owns neither); CSV headers carry the field types with
// `typedCsvHeader`. Throws Error for a path of no known format.
std::unique_ptr<RecordWriter> MakeRecordWriter(const std::string& path, FILE* file,
                                               const std::string& filePath, bool typedCsvHeader);

}  // namespace VorlentCli
