#include "host/cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/cli/hidden_output_names.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows, before ELOOP

std::string Failure(const std::string& path, const char* what, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

// The file the path leads to: the path, or where its chain of symbolic links
// ends (a relative link is read from the link's own folder). Throws Error for
// a chain that does not end.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> target(PATH_MAX);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n <= 0) return at;
    const std::string link(target.data(), static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
  }
  throw Utf8Error(Failure(path, "cannot write there", ELOOP));
}

// Why a file that stands at the destination cannot be replaced; empty when
// nothing stands there or it is a regular file.
std::string Unreplaceable(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it is no regular file";
}

}  // namespace

OutputFile::OutputFile(std::string outputName, std::string path, bool typedCsvHeader)
    : outputName_(std::move(outputName)), path_(std::move(path)) {
  // Refused before the hidden file exists, so a refusal leaves nothing behind.
  if (!IsKnownOutputFormat(path_))
    throw Utf8Error(path_ + ": the file name should end in .csv, .html or .vqdb");
  destination_ = FollowLinks(path_);
  const std::string why = Unreplaceable(destination_);
  if (!why.empty()) throw Utf8Error(path_ + ": cannot write there: " + why);
  const size_t slash = destination_.rfind('/');
  folder_ = slash == std::string::npos ? "" : destination_.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
  ReclaimHiddenFilesOfEndedRuns(folder_, name);
  std::string pattern = HiddenOutputPattern(folder_, name);
  // The name the replaced file is kept under at the commit is the longest:
  // refused now, not after the run.
  const std::string kept = ReplacedFileName(pattern);
  if (kept.size() - folder_.size() > NAME_MAX)
    throw Utf8Error(Failure(path_, "cannot write there", ENAMETOOLONG));
  // Made 0600, and so kept until Finish: no one else reads a half-written output.
  int fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) throw Utf8Error(Failure(path_, "cannot write there", errno));
  tempPath_ = pattern;
  struct stat st {};
  file_ = ::fstat(fd, &st) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file_) {
    const int error = errno;
    ::close(fd);
    ::unlink(tempPath_.c_str());
    throw Utf8Error(Failure(path_, "cannot write there", error));
  }
  tempDevice_ = st.st_dev;
  tempInode_ = st.st_ino;
  // A new file's mode. (The umask is read and set back while no other thread
  // makes files: the outputs are made before the plug-in is loaded.)
  const mode_t mask = umask(0);
  umask(mask);
  newFileMode_ = 0666 & ~mask;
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

void OutputFile::Finish(const RunContext& context) {
  if (!file_) throw Utf8Error(path_ + ": the output was already finished");
  if (!fault_.empty()) throw Utf8Error(fault_);
  try {
    writer_->Finish(context);
  } catch (const KBT::Error& e) {
    throw Utf8Error(path_ + ": " + KBT::WideToUtf8(e.GetMessage()));
  }
  // The mode of the file it will replace, as that file's owner chose it (the
  // set-id bits aside: the contents are new).
  struct stat st {};
  const mode_t mode = ::lstat(destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                          ? (st.st_mode & 0777)
                          : newFileMode_;
  FILE* f = file_;
  file_ = nullptr;
  int error = 0;
  if (std::fflush(f) != 0 || ::fchmod(fileno(f), mode) != 0 || ::fsync(fileno(f)) != 0)
    error = errno;
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    throw Utf8Error(Failure(path_, "cannot write there", error));
  }
}

void OutputFile::CheckDestination() const {
  if (file_ || tempPath_.empty()) throw Utf8Error(path_ + ": the output is not ready");
  struct stat st {};
  const std::string folder = folder_.empty() ? "." : folder_;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Utf8Error(path_ + ": cannot write there: its folder " + folder +
                    " was removed during the run");
  if (::lstat(tempPath_.c_str(), &st) != 0 || st.st_dev != tempDevice_ || st.st_ino != tempInode_)
    throw Utf8Error(path_ + ": cannot write there: " + tempPath_ +
                    ", which held the output, was removed during the run");
  const std::string why = Unreplaceable(destination_);
  if (!why.empty()) throw Utf8Error(path_ + ": cannot write there: " + why);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw Utf8Error(Failure(path_, "cannot write there", errno));
}

void OutputFile::Replace() {
  const std::string why = Unreplaceable(destination_);
  if (!why.empty()) throw Utf8Error(path_ + ": cannot write there: " + why);
  // The file there is kept, by a second link where the file system has them
  // (the destination never goes missing), else moved aside.
  std::string kept = ReplacedFileName(tempPath_);
  bool moved = false;
  if (::link(destination_.c_str(), kept.c_str()) != 0) {
    if (errno == ENOENT) {
      kept.clear();
    } else if (::rename(destination_.c_str(), kept.c_str()) == 0) {
      moved = true;
    } else if (errno == ENOENT) {
      kept.clear();
    } else {
      throw Utf8Error(Failure(path_, "cannot write there", errno));
    }
  }
  if (::rename(tempPath_.c_str(), destination_.c_str()) != 0) {
    std::string failure = Failure(path_, "cannot write there", errno);
    if (!kept.empty()) {
      if (!moved)
        ::unlink(kept.c_str());
      else if (::rename(kept.c_str(), destination_.c_str()) != 0)
        failure += "; the file that was there is kept as " + kept;
    }
    throw Utf8Error(failure);
  }
  replacedPath_ = kept;
  replaced_ = true;
  tempPath_.clear();
}

void OutputFile::Restore() {
  if (!replaced_) return;
  if (!replacedPath_.empty()) {
    if (::rename(replacedPath_.c_str(), destination_.c_str()) != 0)
      throw Utf8Error(path_ + ": the file that was there could not be put back: " +
                      std::strerror(errno) + "; it is kept as " + replacedPath_);
  } else if (::unlink(destination_.c_str()) != 0 && errno != ENOENT) {
    throw Utf8Error(path_ + ": the output could not be taken back: " + std::strerror(errno));
  }
  replacedPath_.clear();
  replaced_ = false;
}

void OutputFile::DropReplaced() {
  if (!replacedPath_.empty()) ::unlink(replacedPath_.c_str());
  replacedPath_.clear();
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
