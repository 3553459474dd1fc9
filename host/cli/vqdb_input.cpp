/*
 * Reads a database file as one tool input through Open_VorlentVQDB, opened on the path that the
 * source object supplies. Construction opens it, after which RecordInfoXml gives the stored layout
 * and ReadRecords pushes the records one by one. Reader errors are rethrown with the input's own
 * name in front.
 */
#include "host/cli/vqdb_input.h"

#include "host/cli/cli_error.h"
#include "host/cli/tool_properties.h"

namespace VorlentCli {

namespace {

constexpr uint64_t kProgressEveryRecords = 4096;

KBT::Tstr<KBT::WChar> WidePath(const std::string& path) {
  return KBT::Utf8ToWide(path.data(), path.size());
}

}  // namespace

VqdbInput::VqdbInput(std::string path, const std::string& tempFolder)
    : source_(std::move(path), TempParentFolder(tempFolder)), path_(source_.Path()) {
  try {
    file_.Open(WidePath(source_.OpenablePath()));
  } catch (const KBT::Error& e) {
    std::string why = KBT::WideToUtf8(e.GetMessage());
    // The reader names the file it opened: the user knows the input by its own name.
    const std::string& copy = source_.OpenablePath();
    // The search resumes after the inserted name, so an input name that itself contains the copy's
    // path is not replaced without end.
    if (source_.IsCopy())
      for (size_t at = why.find(copy); at != std::string::npos;
           at = why.find(copy, at + path_.size()))
        why.replace(at, copy.size(), path_);
    throw Utf8Error(path_ + ": " + why);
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
    // A file without records has no record 0 to go to.
    if (total > 0) file_.GoRecord(0);
    while (const KBT::RecordData* r = file_.ReadRecord()) {
      ++n;
      if (!push(r)) break;
      // With 10000 records this reports 0.4096 and 0.8192; the 1.0 comes after the loop.
      if (n % kProgressEveryRecords == 0 && total > 0)
        progress(static_cast<double>(n) / static_cast<double>(total));
    }
  } catch (const KBT::Error& e) {
    // n counts the records already read, so a failing third read is named record 3.
    throw Utf8Error(path_ + ": record " + std::to_string(n + 1) + ": " +
                    KBT::WideToUtf8(e.GetMessage()));
  }
  progress(1.0);
  return n;
}

}  // namespace VorlentCli
