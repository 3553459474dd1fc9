/*
 * Keeps one file descriptor and turns failed system calls, except close, into an Error made of a
 * fixed prefix and the system's text. Open narrows the path and sets descriptor_; the other
 * methods work on that descriptor, where -1 means closed.
 */
#include "vqdb/file_large.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "vqdb/descriptor_io.h"

namespace Vorlent::OpenVQDB {

using KBT::Error;
using KBT::Tstr;
using KBT::WChar;

namespace {

[[noreturn]] void ThrowWithSystemText(const char* prefix, int err) {
  Tstr<WChar> message(prefix);
  message += SystemErrorText(err);
  throw Error(message);
}

}  // namespace

void File_Large::GetAndThrowError(const Tstr<WChar>& prefix) {
  // Saved first, because building the message may itself change errno.
  const int err = errno;
  Tstr<WChar> message(prefix);
  message += SystemErrorText(err);
  throw Error(message);
}

void File_Large::Open(Tstr<WChar> path, int flags, const char* prefix) {
  // Any file still open is given up first. The path is stored before the attempt, so GetPath names
  // the new file even when opening fails.
  Close();
  path_ = std::move(path);
  Tstr<char> narrow = KBT::ConvertToAString(path_.c_str(), path_.Length());
  std::string bytes(narrow.c_str(), narrow.Length());
  // A real "?" in the path cannot be told from a replaced character, so it is refused as well.
  if (bytes.find('?') != std::string::npos) {
    Tstr<WChar> message(prefix);
    message += Tstr<WChar>("Unicode filenames are not supported");
    throw Error(message);
  }
  int fd;
  do {
    fd = open(bytes.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowWithSystemText(prefix, errno);
  // Set only on success, so after a throw the object counts as closed.
  descriptor_ = fd;
}

void File_Large::OpenForRead(Tstr<WChar> path) {
  Open(std::move(path), O_RDONLY, "Error in OpenForRead: ");
}

void File_Large::OpenForWrite(Tstr<WChar> path) {
  Open(std::move(path), O_WRONLY | O_CREAT | O_TRUNC, "Error in OpenForWrite: ");
}

unsigned File_Large::Read(void* buffer, unsigned n) {
  // A closed file is reported as EBADF without a system call; a file that ends too early comes
  // back from ReadFully as ENODATA.
  const int err = descriptor_ < 0 ? EBADF : ReadFully(descriptor_, buffer, n);
  if (err != 0) ThrowWithSystemText("Error in Read: Unexpected number of bytes to read", err);
  return n;
}

unsigned File_Large::Write(const void* data, unsigned n) {
  const int err = descriptor_ < 0 ? EBADF : WriteFully(descriptor_, data, n);
  if (err != 0) ThrowWithSystemText("Error in Write: ", err);
  return n;
}

void File_Large::LSeek(int64_t position) {
  if (lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) < 0)
    ThrowWithSystemText("Error in LSeek: ", errno);
}

int64_t File_Large::Tell() const {
  const off_t at = lseek(descriptor_, 0, SEEK_CUR);
  if (at < 0) ThrowWithSystemText("Error in Tell: ", errno);
  return static_cast<int64_t>(at);
}

int64_t File_Large::Size() const {
  struct stat st;
  if (fstat(descriptor_, &st) != 0) ThrowWithSystemText("Error in Tell: ", errno);
  return static_cast<int64_t>(st.st_size);
}

void File_Large::Close() {
  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one that another thread has just opened.
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
}

}  // namespace Vorlent::OpenVQDB
