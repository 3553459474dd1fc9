#include "host/cli/private_temp_folder.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/cli/cli_error.h"
#include "host/cli/input_source.h"
#include "host/cli/run_leftovers.h"
#include "platform/pipe_folder.h"
#include "platform/process_table.h"

namespace VorlentCli {

namespace {

const char kPrefix[] = "vorlent-run-";
constexpr size_t kRandomLength = 6;  // mkdtemp's XXXXXX

// The decimal number at text[*at] up to the next '-', moving *at past the '-'.
bool ReadNumber(const std::string& text, size_t* at, uint64_t* value) {
  const size_t dash = text.find('-', *at);
  if (dash == std::string::npos || dash == *at || dash - *at > 19) return false;
  uint64_t v = 0;
  for (size_t i = *at; i < dash; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *value = v;
  *at = dash + 1;
  return true;
}

}  // namespace

bool PrivateTempFolder::OwnerOf(const std::string& name, pid_t* pid, uint64_t* startTime) {
  if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
  size_t at = sizeof kPrefix - 1;
  uint64_t id = 0, start = 0;
  if (!ReadNumber(name, &at, &id) || !ReadNumber(name, &at, &start)) return false;
  if (name.size() - at != kRandomLength || id == 0 || id > 0x7fffffff) return false;
  for (size_t i = at; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  *pid = static_cast<pid_t>(id);
  *startTime = start;
  return true;
}

PrivateTempFolder::PrivateTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp) {
    hadPrevious_ = true;
    previous_ = tmp;
  }
  // The run's folder must be where the plug-in will make its pipe folder.
  const std::string parent = KBT::PrivatePipeParent();
  if (parent != "/tmp") CheckTempFolder(parent);
  const pid_t self = ::getpid();
  std::string pattern = parent + "/" + kPrefix + std::to_string(self) + "-" +
                        std::to_string(KBT::ProcessTable::StartTimeOf(self)) + "-XXXXXX";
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
