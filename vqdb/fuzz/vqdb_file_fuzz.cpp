// Opens arbitrary bytes as a database file, reads every record and seeks to a
// few of them: damage must end in an Error, never a crash, a leak or a read
// outside the file's bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "recordlib/error.h"
#include "vqdb/open_vorlent_vqdb.h"

namespace {

// One scratch file for the whole run, rewritten for every input and removed
// when the run ends.
class ScratchFile {
 public:
  ScratchFile() {
    char tmpl[] = "/tmp/vqdb-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& ScratchPath() {
  static const ScratchFile file;
  return file.Path();
}

bool WriteScratch(const uint8_t* data, size_t size) {
  int fd = open(ScratchPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(fd, data + done, size - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  close(fd);
  return done == size;
}

// Records of a layout without bytes cost nothing to read, so a damaged count
// could keep a run busy forever: reading stops here.
constexpr int64_t kMaxReads = 200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteScratch(data, size)) return 0;
  const std::string& path = ScratchPath();
  Vorlent::OpenVQDB::Open_VorlentVQDB db;
  try {
    db.Open(KBT::Tstr<KBT::WChar>(path.c_str()));
    int64_t reads = 0;
    while (reads < kMaxReads && db.ReadRecord()) ++reads;
    const int64_t n = db.GetNumRecords();
    if (n > 0) {
      for (int64_t target : {n - 1, n / 2, int64_t{0}, n - 1 - (n > 65536 ? 65536 : 0)}) {
        db.GoRecord(target);
        db.ReadRecord();
      }
    }
    db.GetRecordXmlMetaData();
  } catch (const KBT::Error&) {
  }
  return 0;
}
