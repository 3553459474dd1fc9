// A private directory for one test, removed with the files the test named in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vqdb_test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vqdb-test-XXXXXX";
    if (char* made = mkdtemp(tmpl)) path_ = made;
  }
  ~TempDir() {
    for (const auto& f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const char* name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace vqdb_test
