/*
 * Finds the private folders of ended runs under a temp folder, clears the paths each one lists,
 * then removes the folder. The list lies inside the folder, so the folder has to go last.
 */
#include "host/cli/dead_runs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/cli/hidden_output_names.h"
#include "host/cli/private_temp_folder.h"
#include "host/cli/run_leftovers.h"
#include "host/cli/run_tag.h"

namespace VorlentCli {

namespace {

// Whether path is there, not through a symbolic link of its own, and this user's.
bool Ours(const std::string& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return !folder || S_ISDIR(st.st_mode);
}

}  // namespace

int ReclaimDeadRuns(const std::string& parent) {
  // Collected first and removed after closedir, so that the folder is not changed while readdir
  // walks it.
  std::vector<std::string> dead;
  if (DIR* d = ::opendir(parent.c_str())) {
    while (dirent* e = ::readdir(d)) {
      pid_t pid = 0;
      uint64_t start = 0;
      if (!PrivateTempFolder::OwnerOf(e->d_name, &pid, &start)) continue;
      const std::string folder = parent + "/" + e->d_name;
      if (Ours(folder, true) && RunHasEnded(pid, start)) dead.push_back(folder);
    }
    ::closedir(d);
  }
  for (const std::string& folder : dead) {
    // ReclaimHiddenOutput goes first because it may have to put a replaced file back; it returns
    // true for a name it handled, and RemovePath then leaves that path alone.
    for (const std::string& path :
         RunLeftovers::ReadList(folder + "/" + PrivateTempFolder::kListName))
      if (!path.empty() && path[0] == '/' && !ReclaimHiddenOutput(path) && Ours(path, false))
        RunLeftovers::RemovePath(path);
    RunLeftovers::RemovePath(folder);
  }
  return static_cast<int>(dead.size());
}

}  // namespace VorlentCli
