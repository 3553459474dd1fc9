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
// - A path whose instances are made fresh for each open (freshForEachOpen)
//   never lets a client's next open wait for the owner: when an instance gets
//   its client and none queues behind it, the path renames an inode of its
//   own over the path right then. That inode was made ahead (hidden, its
//   opener already waiting), so the rename is all that stands between a
//   client's open and the next; the one after it is made once the rename is
//   done. Such instances wait for the path's next owner, oldest first: a new
//   FifoInstance of the path takes the oldest of them (whose client may have
//   come already) instead of making its own. At most kMaxWaitingInstances
//   wait at a time; beyond that a client's next open lands on the last one,
//   as without them. When the last owner of the path goes, so do they.
// - Cancel (any thread) fires an eventfd that every wait polls, and wakes the
//   blocked open by opening the inode read-write itself.
// - Destruction cancels, joins the thread, closes every descriptor and takes
//   its name away: a queued hidden FIFO is unlinked; the public path is
//   handed to the next queued instance, or unlinked when it still names this
//   instance's inode.
//
// Remaining window: a client that writes less than the pipe buffer, closes
// and opens again between its first open and the moment the opener thread
// has renamed the next inode over the path (on a loaded machine, as long as
// that thread waits to be scheduled) reaches the same inode again. Readers
// of whole messages (images) find the boundaries from the bytes themselves.
//
// All descriptors are O_CLOEXEC. One thread owns an instance; Cancel and
// HasClient may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/descriptor.h"

namespace KBT {

class FifoInstance {
 public:
  static constexpr size_t kMaxWaitingInstances = 99;

  // serverReads: the server reads (the client opens for writing).
  // freshForEachOpen: as above; every instance of a path should say the same.
  // bufferBytes: when not 0, the pipe's buffer is grown to that many bytes (at
  // most /proc/sys/fs/pipe-max-size) as soon as the client has opened it, so
  // that the writer can run that far ahead of the reader; where the system
  // refuses (the user's pipe memory is used up), the pipe keeps the size it
  // has. Every instance of a path should ask for the same.
  // Throws std::system_error when the FIFO cannot be made or published.
  FifoInstance(const std::string& path, bool serverReads, bool freshForEachOpen = false,
               size_t bufferBytes = 0);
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
  const CancelSignal& Cancelled() const;
  const std::string& Path() const { return path_; }

 private:
  friend struct FifoPathTable;
  class Inode;

  const std::string path_;
  std::unique_ptr<Inode> inode_;
};

// A private directory for a run's pipes: mkdtemp (mode 0700) under $TMPDIR,
// or /tmp when $TMPDIR is unset or its path holds anything but letters,
// digits, '/', '.', '_' and '-' (pipe paths are spliced into R string
// literals and word-split by R's front-end scripts). Throws std::system_error.
std::string MakePrivatePipeDirectory();
// The folder it makes that directory in, without a trailing '/'.
std::string PrivatePipeParent();
// Removes the directory once the last pipe in it is gone (now, or later when
// that pipe is destroyed).
void ReleasePrivatePipeDirectory(const std::string& directory);

}  // namespace KBT
