// FileIdentity: which file a path names, however it is spelled ("t/x.csv",
// "./t//x.csv", an absolute path, a path through a symbolic link, a second
// hard link), so that the command can refuse two outputs to one file or an
// output over one of its inputs.
#pragma once

#include <sys/types.h>

#include <string>

namespace VorlentCli {

struct FileIdentity {
  // The folder entry the path names: the parent folder's canonical path (links
  // resolved) and the last name; empty when the parent folder is not there.
  std::string entry;
  // The file the path reaches now (links followed), when it exists.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileIdentity IdentifyFile(const std::string& path);

// Whether writing one would replace or change the other: the same folder
// entry, or the same existing file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace VorlentCli
