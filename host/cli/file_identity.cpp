/*
 * Describes a path in two ways, by its folder entry and by the device and inode it reaches, and
 * calls two paths the same file when either agrees. The entry also works for an output that does
 * not exist yet; the inode catches hard links and symbolic links.
 */
#include "host/cli/file_identity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace VorlentCli {

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  // Trailing slashes are passed over before the split: "a/b//" gives the parent "a/" and the name
  // "b".
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // With a null buffer realpath allocates the result, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(parent.c_str(), nullptr),
                                                        &std::free);
  if (canonical) id.entry = std::string(canonical.get()) + "/" + name;
  return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!a.entry.empty() && a.entry == b.entry) return true;
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace VorlentCli
