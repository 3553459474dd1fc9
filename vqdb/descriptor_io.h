// Exact-count reads and writes on a file descriptor, for the record stream's
// endpoint: pipes and FIFOs hand over fewer bytes than asked, so every item is
// moved in a loop until its whole count has gone through.
//
// Writes never raise SIGPIPE: the signal is blocked in the calling thread for
// the write, and one that the write itself made pending is consumed, so a
// reader that has gone away shows as EPIPE instead of ending the process
// (R's process must survive a plug-in that stopped reading).
#pragma once

#include <signal.h>

#include <cstddef>

#include "recordlib/tstr.h"

namespace Vorlent::OpenVQDB {

// Blocks SIGPIPE in this thread for its lifetime and, when a write made under
// it raised one that was not pending before, takes it off the pending set
// before the old mask comes back (else it would be delivered at that moment).
// One block can cover many writes (a whole chunk).
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void NoteBrokenPipe() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// Reads exactly n bytes. Returns 0 when all came; otherwise the errno of the
// failed read, or ENODATA when the end of the file or pipe came first.
int ReadFully(int fd, void* buffer, size_t n);

// Reads what one read hands over, at least 1 and at most n bytes (n > 0),
// into buffer: waits only while nothing at all has arrived. Returns 0 with
// `got` set; otherwise the errno, or ENODATA at the end of the file or pipe.
int ReadSome(int fd, void* buffer, size_t n, size_t& got);

// Writes exactly n bytes. Returns 0 when all went; otherwise the errno of the
// failed write (EPIPE when the reading end is closed).
int WriteFully(int fd, const void* data, size_t n);
// The same under a SIGPIPE block that the caller holds.
int WriteFully(int fd, const void* data, size_t n, SigpipeBlock& held);

// The system's text for an error number: strerror's bytes, each widened to one
// UTF-16 unit of the same value, trimmed of white space at both ends.
KBT::Tstr<KBT::WChar> SystemErrorText(int err);

}  // namespace Vorlent::OpenVQDB
