#include "host/cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/cli/cli_error.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

std::string Failure(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

OutputFile::OutputFile(std::string outputName, std::string path, bool typedCsvHeader)
    : outputName_(std::move(outputName)), path_(std::move(path)) {
  // Refused before the temporary file exists, so a refusal leaves nothing behind.
  if (!IsKnownOutputFormat(path_))
    throw Utf8Error(path_ + ": the file name should end in .csv, .html or .vqdb");
  size_t slash = path_.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string pattern = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) throw Utf8Error(Failure(path_, "cannot write there"));
  tempPath_ = buf.data();
  file_ = fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(tempPath_.c_str());
    throw Utf8Error(Failure(path_, "cannot write there"));
  }
  // Created 0600 by mkostemp; give it the mode a new file would get. (The umask
  // is read before any other thread of the run exists.)
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  writer_ = MakeRecordWriter(path_, file_, tempPath_, typedCsvHeader);
}

OutputFile::~OutputFile() {
  Discard();
}

int OutputFile::Init(const KBT::WChar* xml) {
  if (initialised_) return 0;
  try {
    KBT::MiniXmlParser::TagInfo text(xml ? xml : u"");
    layout_.InitFromXml(text);
    writer_->Begin(layout_);
  } catch (const KBT::Error& e) {
    if (fault_.empty()) fault_ = path_ + ": " + KBT::WideToUtf8(e.GetMessage());
    return 0;
  }
  initialised_ = true;
  return 1;
}

int OutputFile::PushRecord(const KBT::RecordData* record) {
  if (!initialised_ || !fault_.empty()) return 0;
  try {
    writer_->Write(record);
  } catch (const KBT::Error& e) {
    fault_ = path_ + ": " + KBT::WideToUtf8(e.GetMessage());
    return 0;
  }
  ++records_;
  return 1;
}

bool IsGraphLayout(const KBT::RecordInfo& layout) {
  if (layout.NumFields() != 1) return false;
  const KBT::Tstr<KBT::WChar>& source = layout.GetField(0)->GetSource();
  static const std::u16string kGraphSource = u"Report:R-Graph:";
  return std::u16string(source.c_str(), source.Length()).rfind(kGraphSource, 0) == 0;
}

bool OutputFile::CarriesGraphs() const {
  return initialised_ && IsGraphLayout(layout_);
}

void OutputFile::Commit(const RunContext& context) {
  if (!file_) throw Utf8Error(path_ + ": the output was already finished");
  if (!fault_.empty()) throw Utf8Error(fault_);
  try {
    writer_->Finish(context);
  } catch (const KBT::Error& e) {
    throw Utf8Error(path_ + ": " + KBT::WideToUtf8(e.GetMessage()));
  }
  FILE* f = file_;
  file_ = nullptr;
  bool written = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  written = std::fclose(f) == 0 && written;
  if (!written || std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    std::string why = Failure(path_, "cannot write there");
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    throw Utf8Error(why);
  }
  tempPath_.clear();
}

void OutputFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace VorlentCli
