// Exact-count reads and writes on a file descriptor, for the record stream's
// endpoint: pipes and FIFOs hand over fewer bytes than asked, so every item is
// moved in a loop until its whole count has gone through.
//
// Writes never raise SIGPIPE: the signal is blocked in the calling thread for
// the write, and one that the write itself made pending is consumed, so a
// reader that has gone away shows as EPIPE instead of ending the process
// (R's process must survive a plug-in that stopped reading).
#pragma once

#include <cstddef>

#include "recordlib/tstr.h"

namespace Vorlent::OpenVQDB {

// Reads exactly n bytes. Returns 0 when all came; otherwise the errno of the
// failed read, or ENODATA when the end of the file or pipe came first.
int ReadFully(int fd, void* buffer, size_t n);

// Writes exactly n bytes. Returns 0 when all went; otherwise the errno of the
// failed write (EPIPE when the reading end is closed).
int WriteFully(int fd, const void* data, size_t n);

// The system's text for an error number: strerror's bytes, each widened to one
// UTF-16 unit of the same value, trimmed of white space at both ends.
KBT::Tstr<KBT::WChar> SystemErrorText(int err);

}  // namespace Vorlent::OpenVQDB
