#include "host/cli/hidden_output_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/process_walk.h"

namespace VorlentCli {

namespace {

constexpr char kMark[] = ".vorlent-run-";
constexpr char kReplaced[] = ".replaced";
constexpr size_t kRandomChars = 6;  // mkostemp's XXXXXX

// The process id that a name's digits give; 0 when no process can have that
// name in /proc (a leading zero, or more than a process id holds).
pid_t PidOf(const std::string& digits) {
  if (digits.size() > 10 || digits[0] == '0') return 0;
  const unsigned long long id = std::stoull(digits);
  return id > 0x7fffffff ? 0 : static_cast<pid_t>(id);
}

const std::string& OwnTag() {
  static const std::string tag = [] {
    const pid_t self = ::getpid();
    // Start 0 (unknown) marks names that are never taken for an ended run's.
    return std::to_string(self) + "-" + std::to_string(KBT::ProcessTable::StartTimeOf(self));
  }();
  return tag;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether the hidden file's run has ended: its process is gone, or the pid
// now names a process that started at another time. False when `rest` is not
// "<pid>-<start>-XXXXXX" (with `replaced`, followed by ".replaced").
bool OfEndedRun(std::string rest, bool* replaced) {
  const size_t suffix = sizeof kReplaced - 1;
  *replaced = rest.size() > suffix && rest.compare(rest.size() - suffix, suffix, kReplaced) == 0;
  if (*replaced) rest.erase(rest.size() - suffix);
  const size_t first = rest.find('-');
  const size_t second = first == std::string::npos ? first : rest.find('-', first + 1);
  if (second == std::string::npos || rest.size() - second - 1 != kRandomChars) return false;
  const std::string pid = rest.substr(0, first);
  const std::string start = rest.substr(first + 1, second - first - 1);
  for (size_t i = second + 1; i < rest.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return false;
  if (!AllDigits(pid) || !AllDigits(start) || start == "0") return false;
  KBT::ProcessEntry now;
  switch (KBT::LookUpProcess(PidOf(pid), &now)) {
    case KBT::ProcessLookup::None:
      return true;
    case KBT::ProcessLookup::Unreadable:  // taken as running
      return false;
    case KBT::ProcessLookup::Found:
      break;
  }
  return !now.IsLive() || std::to_string(now.startTime) != start;
}

}  // namespace

std::string HiddenOutputPattern(const std::string& folder, const std::string& name) {
  return folder + "." + name + kMark + OwnTag() + "-XXXXXX";
}

std::string ReplacedFileName(const std::string& hiddenPath) {
  return hiddenPath + kReplaced;
}

void ReclaimHiddenFilesOfEndedRuns(const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + kMark;
  const std::string where = folder.empty() ? "." : folder;
  DIR* dir = ::opendir(where.c_str());
  if (!dir) return;
  std::vector<std::string> ended, replaced;
  while (dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    bool isReplaced = false;
    if (!OfEndedRun(entry.substr(prefix.size()), &isReplaced)) continue;
    struct stat st {};
    if (::lstat((folder + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    (isReplaced ? replaced : ended).push_back(folder + entry);
  }
  ::closedir(dir);
  for (const std::string& path : ended) ::unlink(path.c_str());
  const std::string destination = folder + name;
  for (const std::string& path : replaced) {
    struct stat st {};
    // The run ended between moving the file aside and putting its output in
    // place: the file goes back, so nothing is lost.
    if (::lstat(destination.c_str(), &st) != 0 && errno == ENOENT &&
        ::rename(path.c_str(), destination.c_str()) == 0)
      continue;
    ::unlink(path.c_str());
  }
}

}  // namespace VorlentCli
