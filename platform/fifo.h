// Fifo: one FIFO of a pipe folder (platform/pipe_folder.h) and the server's
// end of it: the server end of one instance of a named pipe.
//
// The client opens the pipe by its path like a file. Each Fifo is a FIFO
// inode of its own (mkfifo, mode 0600), made under a hidden name beside the
// path (".<name>.<pid>.<serial>") and renamed over the path when it is its
// turn; descriptors keep the inode they opened, so a client's next open
// reaches whatever the path names then.
//
// Turns: a Fifo made `after` another of the same path that has not seen its
// client yet waits hidden, and takes the path the moment that one sees its
// client, or goes. Otherwise it takes the path at once. A server that writes
// sees its client before it moves a byte, so every open of the client after
// it read a byte reaches the next Fifo: each open reads a stream from its
// first byte. A server that reads sees its client when it looks (HasClient,
// WaitForClient): opens of the client before that reach the same inode, and
// what they wrote arrives back to back, so readers of whole messages find
// the boundaries from the bytes (images: rtool/image_boundaries.h).
//
// Nothing blocks in open(2) and no thread is started:
// - A server that reads holds the FIFO open for reading (non-blocking) from
//   the start, so the client's open returns at once. The client counts as
//   there once it has written, has closed, or holds the other end open (seen
//   with tee(2), which moves no byte).
// - A server that writes looks for its client by opening the FIFO for
//   writing without blocking: that fails (ENXIO) until the client waits in
//   its open for reading, and lets that open return when it succeeds.
// A wait for the client looks again and again, and polls the cancel eventfd
// (and a read end) between looks: after a pause of 1/64 of the time waited
// so far, at least 50 us and at most 50 ms. A client is seen within about
// 2 % of the time it took to come (50 ms at most), and a long wait costs
// about 20 looks a second.
//
// Destruction waits for nothing and needs no descriptor: it closes the
// descriptors and takes the name away (a hidden name is unlinked; the path
// goes to the Fifo waiting behind this one, or is unlinked while it names
// this inode). A server that writes and whose client has opened without
// being seen yet lets that open return (the client reads an empty stream)
// when a descriptor is free for it.
//
// All descriptors are O_CLOEXEC. One thread owns a Fifo; Cancel, Cancelled
// and HasClient may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/descriptor.h"

namespace KBT {

class Fifo {
 public:
  // serverReads: the server reads (the client opens for writing).
  // bufferBytes: when not 0, the pipe's buffer is grown to that many bytes
  // (at most /proc/sys/fs/pipe-max-size) once the client is seen, so that
  // the writer can run that far ahead of the reader; where the system
  // refuses (the user's pipe memory is used up), the pipe keeps its size.
  // after: an earlier Fifo of the same path (see Turns), or null; it must
  // live until the constructor returns.
  // Throws std::system_error when the FIFO cannot be made or put at the path.
  Fifo(const std::string& path, bool serverReads, size_t bufferBytes = 0, Fifo* after = nullptr);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Waits up to timeoutMs (0xFFFFFFFF: no limit) for the client. Failed
  // (errno set) when the Fifo can never get one: its turn came and it could
  // not take the path, or a look for the client failed.
  WaitResult WaitForClient(uint32_t timeoutMs);
  // Looks for the client without waiting: true once it is there.
  bool HasClient();
  // The data descriptor (non-blocking), -1 until the client was seen.
  int DataFd() const;
  // A server that reads: its read end, open from construction, which a poll
  // for POLLIN may watch for the client's first bytes or its end before the
  // client was seen (nothing may read it before). -1 for a server that writes.
  int WatchFd() const { return serverReads_ ? end_.Get() : -1; }
  void Cancel() { cancel_.Fire(); }
  const CancelSignal& Cancelled() const { return cancel_; }
  const std::string& Path() const { return path_; }

 private:
  struct Turns;

  // One look for the client; mutex_ held. True once it is there.
  bool LookForClient();
  // The descriptor of the inode.
  int InodeFd() const { return node_.IsOpen() ? node_.Get() : end_.Get(); }

  const std::string path_;
  const bool serverReads_;
  const size_t bufferBytes_;
  CancelSignal cancel_;

  mutable std::mutex mutex_;
  UniqueFd node_;  // server writes: O_PATH descriptor of the inode
  UniqueFd end_;   // the server's end: reading from the start, writing once the client came
  bool hasClient_ = false;
  int lookError_ = 0;

  // Guarded by the turns' lock.
  std::string hiddenPath_;    // empty once renamed over the path
  Fifo* ahead_ = nullptr;     // the Fifo this one waits behind
  Fifo* behind_ = nullptr;    // the Fifo waiting behind this one
  bool waitsAtPath_ = false;  // named by the path, client not seen
  int turnError_ = 0;         // its turn came and the rename failed
};

}  // namespace KBT
