// FifoInstance: the server end of one instance of a named pipe, over a FIFO.
//
// A Windows pipe instance is one client connection, and the next client that
// opens the same name gets a fresh instance. A FIFO is one shared byte
// stream, so every instance here is a FIFO inode of its own:
//
// - It is made (mkfifo, mode 0600) under a hidden name beside the public
//   path: ".<name>.<pid>.<serial>" in the same directory.
// - At most one instance of a path waits for a client at the public path.
//   A new instance is renamed over the path at once when the instance there
//   already has its client (or there is none); otherwise it queues, and is
//   renamed over the path the moment the waiting instance gets its client.
//   Descriptors keep the old inode, so a client's next open lands on the new
//   one: each open reads a stream from its first byte, each open-write-close
//   of a client stays one message.
// - The server side of the connection is a blocking open of the inode (through
//   an O_PATH descriptor of it, so renames do not matter) on a thread of the
//   instance, started at construction: it returns when a client opens the
//   other end. The successor is published before the instance reports its
//   client, so the server never moves data before a later open is routed to
//   the next instance.
// - Cancel (any thread) fires an eventfd that every wait polls, and wakes the
//   blocked open by opening the inode read-write itself.
// - Destruction cancels, joins the thread, closes every descriptor and takes
//   its name away: a queued hidden FIFO is unlinked; the public path is
//   handed to the next queued instance, or unlinked when it still names this
//   instance's inode.
//
// Remaining window: a client that writes less than the pipe buffer, closes
// and opens again within the few microseconds between its first open and the
// rename reaches the same inode again.
//
// All descriptors are O_CLOEXEC. One thread owns an instance; Cancel and
// HasClient may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/descriptor.h"

namespace KBT {

class FifoInstance {
 public:
  // serverReads: the server reads (the client opens for writing).
  // Throws std::system_error when the FIFO cannot be made or published.
  FifoInstance(const std::string& path, bool serverReads);
  ~FifoInstance();
  FifoInstance(const FifoInstance&) = delete;
  FifoInstance& operator=(const FifoInstance&) = delete;

  // Waits up to timeoutMs (0xFFFFFFFF: no limit) for the client.
  WaitResult WaitForClient(uint32_t timeoutMs);
  // True once a client has opened the other end (never blocks).
  bool HasClient() const;
  // The data descriptor (non-blocking), -1 until the client came.
  int DataFd() const;
  void Cancel();
  const CancelSignal& Cancelled() const { return cancel_; }
  const std::string& Path() const { return path_; }

 private:
  friend struct FifoPathTable;
  void OpenerThread();

  const std::string path_;
  const bool serverReads_;
  std::string hiddenPath_;
  UniqueFd inode_;  // O_PATH descriptor of this instance's FIFO
  CancelSignal cancel_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool hasClient_ = false;
  bool cancelled_ = false;
  bool openerDone_ = false;
  UniqueFd data_;
  UniqueFd wake_;  // read-write open that releases a blocked opener

  // Guarded by the path table's lock.
  bool queued_ = false;
  bool published_ = false;

  std::thread opener_;
};

// A private directory for a run's pipes: mkdtemp (mode 0700) under $TMPDIR,
// or /tmp when $TMPDIR is unset or its path holds anything but letters,
// digits, '/', '.', '_' and '-' (pipe paths are spliced into R string
// literals and word-split by R's front-end scripts). Throws std::system_error.
std::string MakePrivatePipeDirectory();
// Removes the directory once the last pipe in it is gone (now, or later when
// that pipe is destroyed).
void ReleasePrivatePipeDirectory(const std::string& directory);

}  // namespace KBT
