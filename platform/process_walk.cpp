/*
 * Lists /proc with raw getdents64 calls and parses the stat text by hand, using stack and member
 * buffers only. ProcessWalk::Next steps through the directory records, keeps the names made of
 * digits and reads each through ReadProcessEntry, which reduces the three outcomes of
 * LookUpProcess to a bool. The parsing helpers share one cursor and move it only on success, so
 * they must be called in the order of the fields.
 */
#include "platform/process_walk.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/directory_record.h"

namespace KBT {

namespace {

// "/proc/<pid>/stat" into path (at least 32 bytes), without the allocating
// formatters.
void StatPath(pid_t pid, char* path) {
  static const char kHead[] = "/proc/";
  static const char kTail[] = "/stat";
  char digits[16];
  int n = 0;
  unsigned long value = static_cast<unsigned long>(pid);
  // Digits come out lowest first: 407 is stored as 7, 0, 4 and copied backwards below.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < static_cast<int>(sizeof digits));
  char* out = path;
  for (const char* c = kHead; *c; ++c) *out++ = *c;
  while (n > 0) *out++ = digits[--n];
  for (const char* c = kTail; *c; ++c) *out++ = *c;
  *out = 0;
}

// The decimal number at *at (a leading '-' allowed), moving *at past it and
// the blank after it; false when there is none.
bool ReadNumber(const char** at, const char* end, long long* value) {
  const char* c = *at;
  bool negative = false;
  if (c < end && *c == '-') {
    negative = true;
    ++c;
  }
  if (c >= end || *c < '0' || *c > '9') return false;
  unsigned long long v = 0;
  while (c < end && *c >= '0' && *c <= '9') v = v * 10 + static_cast<unsigned>(*c++ - '0');
  while (c < end && *c == ' ') ++c;
  *at = c;
  *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

// Moves *at past one blank-separated field and the blank after it.
bool SkipField(const char** at, const char* end) {
  const char* c = *at;
  if (c >= end || *c == ' ') return false;
  while (c < end && *c != ' ') ++c;
  while (c < end && *c == ' ') ++c;
  *at = c;
  return true;
}

}  // namespace

ProcessLookup LookUpProcess(pid_t pid, ProcessEntry* entry) {
  if (pid <= 0) return ProcessLookup::None;
  char path[32];
  StatPath(pid, path);
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Only ENOENT shows that the process is absent; an error such as EMFILE says nothing about it.
  if (fd < 0) return errno == ENOENT ? ProcessLookup::None : ProcessLookup::Unreadable;
  char text[2048];
  size_t length = 0;
  // A read may return less than asked, hence the loop. If the process ends after the open, the
  // read fails, no ')' is found and the result is Unreadable, not None.
  for (;;) {
    ssize_t n = ::read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == sizeof text) break;
  }
  ::close(fd);
  const char* end = text + length;
  const char* close = nullptr;
  for (const char* c = text; c < end; ++c)
    if (*c == ')') close = c;
  if (!close || close + 2 >= end) return ProcessLookup::Unreadable;
  // After ") ": state, ppid, pgrp, then 18 fields up to the start time.
  const char* at = close + 2;
  ProcessEntry e;
  e.pid = pid;
  e.state = *at;
  if (!SkipField(&at, end)) return ProcessLookup::Unreadable;
  long long parent = 0, group = 0, start = 0;
  if (!ReadNumber(&at, end, &parent) || !ReadNumber(&at, end, &group))
    return ProcessLookup::Unreadable;
  // State is field 3, the parent 4 and the group 5; skipping the 16 fields from 6 to 21 leaves the
  // cursor on field 22, the start time.
  for (int field = 6; field < 22; ++field)
    if (!SkipField(&at, end)) return ProcessLookup::Unreadable;
  if (!ReadNumber(&at, end, &start)) return ProcessLookup::Unreadable;
  e.parent = static_cast<pid_t>(parent);
  e.group = static_cast<pid_t>(group);
  e.startTime = static_cast<uint64_t>(start);
  *entry = e;
  return ProcessLookup::Found;
}

bool ReadProcessEntry(pid_t pid, ProcessEntry* entry) {
  return LookUpProcess(pid, entry) == ProcessLookup::Found;
}

ProcessWalk::ProcessWalk() {
  do {
    fd_ = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  failed_ = fd_ < 0;
}

ProcessWalk::~ProcessWalk() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessWalk::Next(ProcessEntry* entry) {
  if (fd_ < 0) return false;
  for (;;) {
    if (at_ >= filled_) {
      long n;
      do {
        n = ::syscall(SYS_getdents64, fd_, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      // Zero is the end of the list, a negative result a failure. Setting fd_ to -1 makes later
      // calls return false and keeps the destructor from closing the descriptor twice.
      if (n <= 0) {
        failed_ = n < 0;
        ::close(fd_);
        fd_ = -1;
        return false;
      }
      filled_ = static_cast<int>(n);
      at_ = 0;
    }
    const DirectoryRecord* record = reinterpret_cast<const DirectoryRecord*>(buffer_ + at_);
    // Advancing before the name is checked leaves at_ on the next record whether this one is
    // skipped or returned.
    at_ += record->length;
    const char* name = buffer_ + (at_ - record->length) + offsetof(DirectoryRecord, name);
    long long pid = 0;
    bool numeric = *name != 0;
    for (const char* c = name; *c && numeric; ++c) {
      numeric = *c >= '0' && *c <= '9';
      pid = pid * 10 + (*c - '0');
    }
    if (!numeric || pid <= 0) continue;
    // An entry that cannot be read is passed over without setting failed_, which tells only of the
    // listing itself.
    if (ReadProcessEntry(static_cast<pid_t>(pid), entry)) return true;
  }
}

}  // namespace KBT
