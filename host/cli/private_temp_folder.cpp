/*
 * Makes a uniquely named folder, points TMPDIR at it for the object's lifetime and registers it as
 * a leftover, while OwnerOf reads the owning process back out of such a name.
 */
#include "host/cli/private_temp_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/cli/cli_error.h"
#include "host/cli/input_source.h"
#include "host/cli/run_leftovers.h"
#include "host/cli/run_tag.h"
#include "platform/pipe_folder.h"

namespace VorlentCli {

namespace {

const char kPrefix[] = "vorlent-run-";

}  // namespace

bool PrivateTempFolder::OwnerOf(const std::string& name, pid_t* pid, uint64_t* startTime) {
  // sizeof counts the terminating null, hence the minus 1: 12 characters are compared, and parsing
  // starts at index 12.
  if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
  pid_t id = 0;
  uint64_t start = 0;
  // Parsed into locals, so the caller's variables stay untouched when the name is refused.
  if (!ParseRunTagged(name, sizeof kPrefix - 1, &id, &start) || id == 0) return false;
  *pid = id;
  *startTime = start;
  return true;
}

PrivateTempFolder::PrivateTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // Copied now because the setenv below may invalidate the pointer. hadPrevious_ tells a TMPDIR
  // set to nothing from one that was unset, so the destructor can put back either.
  if (tmp) {
    hadPrevious_ = true;
    previous_ = tmp;
  }
  // The run's folder must be where the plug-in will make its pipe folder.
  const std::string parent = KBT::PrivatePipeParent();
  if (parent != "/tmp") CheckTempFolder(parent);
  std::string pattern = parent + "/" + kPrefix + OwnRunTag() + "-XXXXXX";
  if (!::mkdtemp(&pattern[0]))
    throw Utf8Error(parent + ": cannot make the run's temp folder there: " + std::strerror(errno));
  path_ = pattern;
  ::setenv("TMPDIR", path_.c_str(), 1);
  RunLeftovers::Get().Add(path_);
  RunLeftovers::Get().KeepListIn(path_ + "/" + kListName);
}

PrivateTempFolder::~PrivateTempFolder() {
  RunLeftovers::RemovePath(path_);
  if (hadPrevious_)
    ::setenv("TMPDIR", previous_.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace VorlentCli
