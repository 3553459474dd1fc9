/*
 * Makes the hidden names used beside an output's destination, and takes them apart again to clean
 * up after ended runs. Cleaning starts either from a destination, by scanning its folder, or from
 * one listed path. Both ways unlink the unfinished output and pass the replaced file to
 * PutBackOrRemove.
 */
#include "host/cli/hidden_output_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/cli/run_tag.h"

namespace VorlentCli {

namespace {

constexpr char kMark[] = ".vorlent-run-";
constexpr char kReplaced[] = ".replaced";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the hidden file's run has ended. False when `rest` is not
// "<pid>-<start>-XXXXXX" (with `replaced`, followed by ".replaced").
bool OfEndedRun(std::string rest, bool* replaced) {
  *replaced = EndsWith(rest, kReplaced);
  // sizeof counts the terminating zero, hence the 1 taken off.
  if (*replaced) rest.erase(rest.size() - (sizeof kReplaced - 1));
  pid_t pid = 0;
  uint64_t start = 0;
  return ParseRunTagged(rest, 0, &pid, &start) && RunHasEnded(pid, start);
}

// A regular file of this user's.
bool OursToTake(const std::string& path) {
  // lstat does not follow a symbolic link, so a link fails the regular file test whatever it
  // points to.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The file an output replaced goes back where it was when nothing stands
// there (the run ended between moving it aside and putting its output in
// place), so nothing is lost; else it goes.
void PutBackOrRemove(const std::string& replaced, const std::string& destination) {
  // With lstat even a dangling symbolic link counts as something standing at the destination.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 && errno == ENOENT &&
      ::rename(replaced.c_str(), destination.c_str()) == 0)
    return;
  ::unlink(replaced.c_str());
}

}  // namespace

std::string HiddenOutputPattern(const std::string& folder, const std::string& name) {
  return folder + "." + name + kMark + OwnRunTag() + "-XXXXXX";
}

std::string ReplacedFileName(const std::string& hiddenPath) {
  return hiddenPath + kReplaced;
}

void ReclaimHiddenFilesOfEndedRuns(const std::string& folder, const std::string& name) {
  // Because the prefix runs through the mark, cleaning up for "a" does not match the hidden files
  // of "a.csv".
  const std::string prefix = "." + name + kMark;
  // The "." serves only to open the folder; paths are still built from `folder` as given.
  const std::string where = folder.empty() ? "." : folder;
  DIR* dir = ::opendir(where.c_str());
  if (!dir) return;
  std::vector<std::string> ended, replaced;
  while (dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    bool isReplaced = false;
    if (!OfEndedRun(entry.substr(prefix.size()), &isReplaced)) continue;
    if (!OursToTake(folder + entry)) continue;
    (isReplaced ? replaced : ended).push_back(folder + entry);
  }
  ::closedir(dir);
  for (const std::string& path : ended) ::unlink(path.c_str());
  for (const std::string& path : replaced) PutBackOrRemove(path, folder + name);
}

bool ReclaimHiddenOutput(const std::string& hiddenPath) {
  const size_t slash = hiddenPath.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The last mark is the one searched for, since the destination's own name might contain the same
  // text.
  const size_t mark = hiddenPath.rfind(kMark);
  if (mark == std::string::npos || mark <= base + 1 || hiddenPath[base] != '.' ||
      EndsWith(hiddenPath, kReplaced))
    return false;
  pid_t pid = 0;
  uint64_t start = 0;
  // The tag is parsed only to check the name's form. Whether the run has ended is not tested here,
  // so the caller must know it.
  if (!ParseRunTagged(hiddenPath, mark + sizeof kMark - 1, &pid, &start)) return false;
  if (OursToTake(hiddenPath)) ::unlink(hiddenPath.c_str());
  const std::string kept = ReplacedFileName(hiddenPath);
  // Drops the leading dot and everything from the mark on: in "/t/.a.csv.vorlent-run-..." base is
  // 3 and mark 9, so the five characters from 4 on give "/t/a.csv".
  const std::string destination =
      hiddenPath.substr(0, base) + hiddenPath.substr(base + 1, mark - base - 1);
  if (OursToTake(kept)) PutBackOrRemove(kept, destination);
  // True means that the name had the right form, even when neither file was there to take.
  return true;
}

}  // namespace VorlentCli
