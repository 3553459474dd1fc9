/*
 * Feeds a database file's records to a push callback in stored order, prefixing the library's
 * errors with the file's path. The constructor opens the file, so the layout and records are
 * available as soon as the object exists.
 */
#include "host/cli/vqdb_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/cli/cli_error.h"
#include "host/cli/tool_properties.h"

namespace VorlentCli {

namespace {

constexpr uint64_t kProgressEveryRecords = 4096;

KBT::Tstr<KBT::WChar> WidePath(const std::string& path) {
  return KBT::Utf8ToWide(path.data(), path.size());
}

}  // namespace

VqdbInput::VqdbInput(std::string path) : path_(std::move(path)) {
  if (access(path_.c_str(), R_OK) != 0) throw Utf8Error(path_ + ": " + std::strerror(errno));
  try {
    file_.Open(WidePath(path_));
  } catch (const KBT::Error& e) {
    throw Utf8Error(path_ + ": " + KBT::WideToUtf8(e.GetMessage()));
  }
}

std::u16string VqdbInput::RecordInfoXml() const {
  KBT::Tstr<KBT::WChar> xml = file_.GetRecordXmlMetaData();
  return std::u16string(xml.c_str(), xml.Length());
}

uint64_t VqdbInput::ReadRecords(const std::function<bool(const KBT::RecordData*)>& push,
                                const std::function<void(double)>& progress) {
  const int64_t total = file_.GetNumRecords();
  uint64_t n = 0;
  try {
    // Rewinds first, so a repeated call starts at the first record again.
    file_.GoRecord(0);
    while (const KBT::RecordData* r = file_.ReadRecord()) {
      ++n;
      if (!push(r)) break;
      // With 10000 records this reports about 0.41 and 0.82, and the call after the loop adds the
      // final 1.0.
      if (n % kProgressEveryRecords == 0 && total > 0)
        progress(static_cast<double>(n) / static_cast<double>(total));
    }
  } catch (const KBT::Error& e) {
    // n counts records already read, so a read that fails after seven names record 8.
    throw Utf8Error(path_ + ": record " + std::to_string(n + 1) + ": " +
                    KBT::WideToUtf8(e.GetMessage()));
  }
  progress(1.0);
  return n;
}

}  // namespace VorlentCli
