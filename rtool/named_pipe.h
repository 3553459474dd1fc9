// The plug-in's named pipes, server side: the script pipe R reads, the
// console pipe R writes, one pipe per input and five output pipes.
//
// A pipe is a path in the run's pipe folder; each object is one instance of
// it, a FIFO of its own (platform/fifo.h). The instance exists at
// construction, before any client can open the path; R opens the path like a
// file. R's open of a pipe it writes returns at once; its open of a pipe it
// reads returns when the owner looks for its client (Connect, TestConnected,
// a write). An instance made after another of the same path that has no
// client yet waits behind it and takes the path once that one has its client
// or goes. Every wait is bounded by the pipe's time-out where this file says
// so, and by Cancel; no call starts a thread.
//
// Time-outs (0xFFFFFFFF: none) bound waiting for the client and waiting for
// data in a read: each expiry calls OnTimeout, whose default throws
// NamedPipeError "Timed out in @1 after @2 milliseconds"; an override that
// returns lets the wait go on. Writes wait for the reader as long as it needs
// (a script may run long statements before R reads on), until Cancel.
//
// Threads: one thread uses an instance at a time. Cancel may come from any
// thread: it makes a blocked Connect, ReadFile or WriteFile of the owner
// throw at once, and every later one too. (Closing from another thread would
// not wake a blocked call; whoever must stop a writer calls Cancel, waits for
// the writer's thread, and then lets the holders go.) Destruction closes the
// instance and takes its name off the path.
//
// Exact reads and writes move the whole count, however the pipe splits it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "recordlib/error.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"

namespace KBT {

class Fifo;
enum class WaitResult;

class NamedPipeError : public Error {
 public:
  using Error::Error;
};

constexpr uint32_t kPipeWaitForever = 0xFFFFFFFFu;

// The buffer asked for the pipes that carry records (an input's stream to R,
// R's chunks and images back): R and the plug-in run that far apart before
// either waits for the other. The system may grant less.
constexpr size_t kDataPipeBufferBytes = size_t{1} << 20;

class NamedPipePipeBase {
 public:
  // inbound: the plug-in reads. bufferBytes: the pipe buffer to ask for once
  // the client is there (0: the system's). after: the instance of the same
  // name this one waits behind while that one has no client (null: none).
  // Throws NamedPipeError when the instance cannot be made.
  NamedPipePipeBase(const char* name, uint32_t timeoutMs, bool inbound, size_t bufferBytes = 0,
                    NamedPipePipeBase* after = nullptr);
  virtual ~NamedPipePipeBase();
  NamedPipePipeBase(const NamedPipePipeBase&) = delete;
  NamedPipePipeBase& operator=(const NamedPipePipeBase&) = delete;

  // Called each time a wait times out; the base throws.
  virtual void OnTimeout(const char* where);

  // wait: returns once a client has opened the pipe (time-out as above).
  // Without wait: looks once, as TestConnected, and returns.
  void Connect(bool wait);
  // Without waiting: marks the instance connected when its client is there.
  bool TestConnected();
  bool IsConnected() const { return connected_; }
  // Closes the instance: the client sees the end of the pipe. Owner thread.
  void Close();
  bool IsOpen() const { return static_cast<bool>(fifo_); }
  // Any thread: wakes and fails every wait of this instance, now and later.
  void Cancel();
  const Tstr<char>& GetName() const { return name_; }
  uint32_t GetTimeout() const { return timeoutMs_; }

 protected:
  // Waits for the client with the time-out; `where` names the waiting call
  // for OnTimeout, `failure` starts the message of any other failure.
  void WaitForClient(const char* where, const char* failure);
  // Throws NamedPipeError: the text, a blank, the system's text for err.
  [[noreturn]] void Raise(const char* text, int err) const;
  int DataFd() const;

  std::unique_ptr<Fifo> fifo_;
  const uint32_t timeoutMs_;
  std::atomic<bool> connected_{false};  // the owner sets it; any thread may ask

 private:
  Tstr<char> name_;
  mutable std::mutex lifetime_;  // between Cancel and Close/destruction
};

class InboundNamedPipe : public NamedPipePipeBase {
 public:
  InboundNamedPipe(const char* name, uint32_t timeoutMs, size_t bufferBytes = 0,
                   NamedPipePipeBase* after = nullptr)
      : NamedPipePipeBase(name, timeoutMs, true, bufferBytes, after) {}

  // Exact: exactly count bytes, or NamedPipeError "InboundNamedPipe::ReadFile:
  // Not enough bytes read." when the client ends first. Not exact: what one
  // read gives (waiting for some), or 0 once the client has closed (broken).
  uint32_t ReadFile(void* buffer, uint32_t count, bool exact);
  // Bytes waiting to be read; never blocks. 0 before a client connected and
  // 0 once broken: IsBroken tells the two apart.
  uint32_t BytesAvailable();
  // True once the client has closed its end and every byte has been read,
  // or a read failed.
  bool IsBroken() const { return broken_; }
  // While a read waits for bytes, `watch` is called about every
  // kReadWatchIntervalMs: whatever it throws ends the read and reaches the
  // reader (a cancel of the run). An empty function watches nothing.
  void SetReadWatch(std::function<void()> watch) { readWatch_ = std::move(watch); }
  static constexpr uint32_t kReadWatchIntervalMs = 100;
  // Waits at most timeoutMs until bytes or a client's end can be seen on any
  // of the pipes, whether or not the pipe has seen its client yet. Pipes that
  // are broken or closed, and null entries, are not watched; with none left
  // it waits the whole time. Never throws.
  static void WaitForData(InboundNamedPipe* const* pipes, size_t count, uint32_t timeoutMs);

 private:
  // Waits for bytes on fd with the time-out, calling the watch on the way.
  WaitResult WaitForBytes(int fd);

  bool broken_ = false;
  std::function<void()> readWatch_;
};

// Watches a pipe's reads for as long as it lives (see SetReadWatch).
class ScopedReadWatch {
 public:
  ScopedReadWatch(InboundNamedPipe& pipe, std::function<void()> watch) : pipe_(pipe) {
    pipe_.SetReadWatch(std::move(watch));
  }
  ~ScopedReadWatch() { pipe_.SetReadWatch(nullptr); }
  ScopedReadWatch(const ScopedReadWatch&) = delete;
  ScopedReadWatch& operator=(const ScopedReadWatch&) = delete;

 private:
  InboundNamedPipe& pipe_;
};

class OutboundNamedPipe : public NamedPipePipeBase {
 public:
  OutboundNamedPipe(const char* name, uint32_t timeoutMs, size_t bufferBytes = 0,
                    NamedPipePipeBase* after = nullptr)
      : NamedPipePipeBase(name, timeoutMs, false, bufferBytes, after) {}

  // Writes all count bytes, waiting for the client first when needed. A
  // failure (the reader went away, Cancel) closes the instance and throws
  // NamedPipeError "OutboundNamedPipe::WriteFile: " with the system's text.
  void WriteFile(const void* data, uint32_t count);
};

// The console pipe.
class R_InboundNamedPipe : public InboundNamedPipe {
 public:
  using InboundNamedPipe::InboundNamedPipe;
};

// Shared holder of an output pipe instance (the output slot keeps two).
using InboundPipeHolder = SmartPointer<InboundNamedPipe>;

// Arms an output for the next image or chunk: the spare instance becomes the
// current one (the previous current one is released, closing it), and a new
// instance of pipeName with no time-out becomes the spare, waiting behind
// the current one, with a buffer of kDataPipeBufferBytes. A run calls it
// twice per output before R can write (the first call leaves no current
// instance, the second makes the first spare current); the graph reader
// calls it after each image. Images that R writes before the reader has seen
// the current instance's client share that instance, back to back: the graph
// reader cuts them apart (rtool/image_boundaries.h).
// RInterface::ArmOutputPipe(slot) is this over the slot's holders and name.
void ArmOutputPipe(InboundPipeHolder& current, InboundPipeHolder& spare, const char* pipeName);

}  // namespace KBT
