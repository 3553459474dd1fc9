// DirectoryRecord: one record of what getdents64 fills a buffer with (the
// kernel's struct linux_dirent64), for code that reads folders without
// allocating (between fork and exec, or after the threads it was forked from
// are gone): records lie back to back, each `length` bytes long, its
// `name` NUL-terminated.
#pragma once

#include <cstdint>

namespace KBT {

struct DirectoryRecord {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

}  // namespace KBT
