// InputFile: a file that feeds one of the tool's inputs, as the engine's
// upstream tool would: a layout first, then records. Opened by extension:
// .vqdb a database file (vqdb_input.h), anything else a CSV file (csv_input.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recordlib/record.h"

namespace VorlentCli {

class InputFile {
 public:
  virtual ~InputFile() = default;
  // The layout's RecordInfo XML, as an engine passes it to II_Init.
  virtual std::u16string RecordInfoXml() const = 0;
  // Hands every record to `push` (which returns false to stop); `progress`
  // gets the share read so far, now and then and 1 at the end. Returns the
  // records pushed. Throws Error naming the file (and, for CSV, line and column).
  virtual uint64_t ReadRecords(const std::function<bool(const KBT::RecordData*)>& push,
                               const std::function<void(double)>& progress) = 0;
};

// Opens the file (once: a pipe or FIFO is copied into `tempFolder` first) and
// reads its layout; throws Error naming the file.
std::unique_ptr<InputFile> OpenInputFile(const std::string& path, const std::string& tempFolder);

// Whether the path's extension is .vqdb (any case).
bool IsDatabaseFileName(const std::string& path);

}  // namespace VorlentCli
