// InputSource: the bytes of one input file, opened once and readable as many
// times as its reader needs (a CSV file is read once to settle its column
// types and again for its records; a database file is read by seeking).
//
// A regular file is read where it lies. Anything else (a pipe, process
// substitution such as <(zcat orders.csv.gz), /dev/stdin, a named FIFO) can
// be read only once, so it is copied whole, as it is opened, to a hidden file
// in the temp folder that loses its name as soon as it is made, so nothing is
// left behind however the run ends.
#pragma once

#include <cstdint>
#include <string>

namespace VorlentCli {

class InputSource {
 public:
  // Opens `path` (copying it into `tempFolder` when it is no regular file).
  // Throws Error naming the path: it is missing, unreadable, a folder, or the
  // copy failed (then the temp folder is named too); throws RunCancelled when
  // the run is cancelled while it waits for a stream's writer or bytes.
  InputSource(std::string path, const std::string& tempFolder);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // The path as the user gave it, for messages.
  const std::string& Path() const { return path_; }
  int Descriptor() const { return descriptor_; }
  uint64_t Size() const { return size_; }
  // Whether the bytes are a copy of a stream.
  bool IsCopy() const { return copy_; }
  // A path under which the same bytes can be opened again, for a reader that
  // opens files by name: the input itself, or the copy's descriptor in
  // /proc/self/fd while this source lives.
  const std::string& OpenablePath() const { return openablePath_; }

  // Reads up to n bytes from `offset`; fewer only at the end. Throws Error
  // naming the path.
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) const;

 private:
  void CopyStream(int from, const std::string& tempFolder);

  std::string path_;
  std::string openablePath_;
  int descriptor_ = -1;
  uint64_t size_ = 0;
  bool copy_ = false;
};

// The folder in which the command makes its temp files: `named` when given,
// else $TMPDIR, else /tmp.
std::string TempParentFolder(const std::string& named);

// Throws Error unless `folder` is a folder the command can make files in,
// naming it: "the temp folder /x: No such file or directory".
void CheckTempFolder(const std::string& folder);

}  // namespace VorlentCli
