// A scratch folder under $TMPDIR (else /tmp) holding one file the benchmark
// writes; the file and the folder go when it does.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace VorlentBench {

struct ScratchFile {
  explicit ScratchFile(const char* name) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlent-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    dir = buf.data();
    path = dir + "/" + name;
  }
  ~ScratchFile() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string dir, path;
};

}  // namespace VorlentBench
