#include "platform/pipe_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

namespace KBT {

namespace {

// The folders released while they still held a pipe.
struct ReleasedFolders {
  std::mutex mutex;
  std::set<std::string> folders;

  static ReleasedFolders& Get() {
    static ReleasedFolders released;
    return released;
  }
};

bool PlainPath(const char* p) {
  if (!p || *p != '/') return false;
  for (const char* c = p; *c; ++c) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                    (*c >= '0' && *c <= '9') || *c == '/' || *c == '.' || *c == '_' || *c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string PrivatePipeParent() {
  const char* root = std::getenv("TMPDIR");
  std::string base = PlainPath(root) ? root : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string MakePrivatePipeDirectory() {
  std::string pattern = PrivatePipeParent() + "/vorlent-pipes-XXXXXX";
  if (!::mkdtemp(&pattern[0])) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

void ReleasePrivatePipeDirectory(const std::string& directory) {
  ReleasedFolders& released = ReleasedFolders::Get();
  std::lock_guard<std::mutex> lock(released.mutex);
  if (::rmdir(directory.c_str()) == 0) return;
  released.folders.insert(directory);
}

void PipeLeftFolder(const std::string& directory) {
  ReleasedFolders& released = ReleasedFolders::Get();
  std::lock_guard<std::mutex> lock(released.mutex);
  auto it = released.folders.find(directory);
  if (it != released.folders.end() && ::rmdir(directory.c_str()) == 0) released.folders.erase(it);
}

}  // namespace KBT
