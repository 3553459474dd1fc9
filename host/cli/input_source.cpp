/*
 * Turns a path into a descriptor that can be read at any offset, as often as needed. The
 * constructor keeps the descriptor it opened for a regular file; for anything else CopyStream
 * drains it into an unnamed temp file, whose descriptor takes its place. ReadAt then serves both
 * cases alike. TempParentFolder and CheckTempFolder choose and test the folder for such copies.
 */
#include "host/cli/input_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/cli/run_cancel.h"
#include "platform/descriptor.h"
#include "vqdb/descriptor_io.h"

namespace VorlentCli {

namespace {

constexpr size_t kCopyBlockBytes = 1 << 20;

[[noreturn]] void FailWith(const std::string& what, int error) {
  throw Utf8Error(what + ": " + std::strerror(error));
}

}  // namespace

std::string TempParentFolder(const std::string& named) {
  if (!named.empty()) return named;
  const char* env = std::getenv("TMPDIR");
  // A TMPDIR set to nothing counts as unset, so the result is never empty.
  return env && *env ? std::string(env) : std::string("/tmp");
}

void CheckTempFolder(const std::string& folder) {
  struct stat st {};
  int error = 0;
  // The first test to fail supplies the reason. X_OK is asked for because making a file in a
  // folder needs search permission as well as write permission.
  if (::stat(folder.c_str(), &st) != 0)
    error = errno;
  else if (!S_ISDIR(st.st_mode))
    error = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)
    error = errno;
  if (error)
    throw Utf8Error("the temp folder " + folder + ": " + std::strerror(error) +
                    " (name a folder to write in with --temp or TMPDIR)");
}

InputSource::InputSource(std::string path, const std::string& tempFolder)
    : path_(std::move(path)), openablePath_(path_) {
  // Opened without waiting: a FIFO that no one writes to yet would hold a
  // plain open until its writer comes, beyond the reach of a cancel.
  int fd;
  do fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) FailWith(path_, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // st starts zeroed, so after a failed fstat errno is taken. It is saved before close, which
    // may overwrite it.
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    FailWith(path_, error);
  }
  if (S_ISREG(st.st_mode)) {
    descriptor_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return;
  }
  try {
    CopyStream(fd, tempFolder);
  } catch (...) {
    ::close(fd);
    // A constructor that throws gets no destructor call, so a copy already begun must be closed
    // here.
    if (descriptor_ >= 0) ::close(descriptor_);
    throw;
  }
  ::close(fd);
}

InputSource::~InputSource() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void InputSource::CopyStream(int from, const std::string& tempFolder) {
  std::string pattern = tempFolder + "/.vorlent-input-XXXXXX";
  // mkostemp fills in the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int to = mkostemp(name.data(), O_CLOEXEC);
  const std::string inTemp = path_ + ": cannot copy the input into the temp folder " + tempFolder;
  if (to < 0) FailWith(inTemp, errno);
  ::unlink(name.data());
  descriptor_ = to;
  copy_ = true;
  openablePath_ = "/proc/self/fd/" + std::to_string(to);
  std::vector<char> block(kCopyBlockBytes);
  for (;;) {
    // Read only once the stream is ready: a FIFO opened before its writer
    // reads as ended until then, while poll waits for the writer (and reports
    // the end only after one has come and gone).
    switch (KBT::WaitForDescriptor(from, POLLIN, 0xFFFFFFFFu, &CancelEvent())) {
      case KBT::WaitResult::Cancelled:
        throw RunCancelled();
      case KBT::WaitResult::Failed:
        FailWith(path_, errno);
      default:
        break;
    }
    ssize_t n = ::read(from, block.data(), block.size());
    // The descriptor does not block, so a read may still find nothing; going back to the wait
    // avoids spinning and keeps a cancel able to end it.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) FailWith(path_, errno);
    if (n == 0) break;
    if (int e = Vorlent::OpenVQDB::WriteFully(to, block.data(), static_cast<size_t>(n)))
      FailWith(inTemp, e);
    size_ += static_cast<uint64_t>(n);
  }
}

size_t InputSource::ReadAt(uint64_t offset, char* buffer, size_t n) const {
  size_t got = 0;
  while (got < n) {
    // pread leaves the file position alone, so a copy needs no rewind after it was written. Asked
    // for 100 bytes at offset 50 of a 120-byte file, the loop gets 70, then 0, and returns 70.
    ssize_t r = ::pread(descriptor_, buffer + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) FailWith(path_, errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace VorlentCli
