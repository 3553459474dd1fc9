/*
 * Marks what a run makes with its process id and start time, and later tells from that mark
 * whether the run is still alive. The start time is needed because the system reuses process ids.
 */
#include "host/cli/run_tag.h"

#include <unistd.h>

#include <cctype>

#include "platform/process_table.h"
#include "platform/process_walk.h"

namespace VorlentCli {

namespace {

constexpr size_t kRandomChars = 6;  // mkdtemp's and mkostemp's XXXXXX
// Nineteen digits are at most 9999999999999999999, below 2^64, so std::stoull cannot throw on
// them.
constexpr size_t kLongestStart = 19;

// The digits from text[*at] up to the next '-', moving *at past the '-'.
bool ReadDigits(const std::string& text, size_t* at, std::string* digits) {
  const size_t dash = text.find('-', *at);
  if (dash == std::string::npos || dash == *at) return false;
  for (size_t i = *at; i < dash; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  *digits = text.substr(*at, dash - *at);
  *at = dash + 1;
  return true;
}

}  // namespace

const std::string& OwnRunTag() {
  static const std::string tag = [] {
    const pid_t self = ::getpid();
    return std::to_string(self) + "-" + std::to_string(KBT::ProcessTable::StartTimeOf(self));
  }();
  return tag;
}

// Reads "pid-start-XXXXXX" from position at to the end of the text; the results are written only
// when it returns true.
bool ParseRunTagged(const std::string& text, size_t at, pid_t* pid, uint64_t* start) {
  std::string id, begun;
  if (!ReadDigits(text, &at, &id) || !ReadDigits(text, &at, &begun)) return false;
  if (begun.size() > kLongestStart || text.size() - at != kRandomChars) return false;
  for (size_t i = at; i < text.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
  // The length is tested before the conversion, so it cannot overflow. An id such as 4294967296
  // still parses, but gives pid 0.
  const bool possible = id[0] != '0' && id.size() <= 10 && std::stoull(id) <= 0x7fffffff;
  *pid = possible ? static_cast<pid_t>(std::stoul(id)) : 0;
  *start = std::stoull(begun);
  return true;
}

bool RunHasEnded(pid_t pid, uint64_t start) {
  if (start == 0) return false;
  KBT::ProcessEntry now;
  switch (KBT::LookUpProcess(pid, &now)) {
    case KBT::ProcessLookup::None:
      return true;
    // When the process cannot be read, the run counts as not ended.
    case KBT::ProcessLookup::Unreadable:
      return false;
    case KBT::ProcessLookup::Found:
      break;
  }
  // A different start time means that the id now belongs to another process.
  return !now.IsLive() || now.startTime != start;
}

}  // namespace VorlentCli
