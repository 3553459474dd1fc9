#include "plugin/write_to_named_pipe.h"

#include "platform/glot.h"
#include "recordlib/error.h"

namespace KBT {

WriteToNamedPipe::WriteToNamedPipe(SmartPointer<RecordSpillCache> cache, const Tstr<char>& pipeName,
                                   const Tstr<WChar>& connectionName, int64_t recordCount,
                                   const FactorLevelTrackers* trackers)
    : cache_(std::move(cache)),
      pipeName_(pipeName),
      connectionName_(connectionName),
      recordCount_(recordCount),
      trackers_(trackers) {
  if (cache_ && cache_->Layout()) sourceLayoutXml_ = cache_->Layout()->GetRecordXmlMetaData(true);
  next_ =
      PipeHolder(new OutboundNamedPipe(pipeName_.c_str(), kPipeWaitForever, kDataPipeBufferBytes));
}

OutboundNamedPipe* WriteToNamedPipe::NewInstance() {
  return new OutboundNamedPipe(pipeName_.c_str(), kPipeWaitForever, kDataPipeBufferBytes,
                               current_.get());
}

WriteToNamedPipe::~WriteToNamedPipe() {
  Shutdown();
}

void WriteToNamedPipe::Close() {
  PipeHolder pipe;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pipe = current_;
  }
  if (pipe) pipe->Close();
}

int64_t WriteToNamedPipe::GetFileSize() {
  throw Error(Glot::s_pOneLang->XL("GetFileSize not supported"));
}

uint32_t WriteToNamedPipe::Read(void*, uint32_t) {
  throw Error("Read not supported");
}

bool WriteToNamedPipe::WriteHeaderAndClose(const void*, uint32_t) {
  throw Error(Glot::s_pOneLang->XL("WriteHeaderAndClose not supported"));
}

uint32_t WriteToNamedPipe::Write(const void* data, uint32_t n) {
  PipeHolder pipe;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pipe = current_;
  }
  if (!pipe) throw PipeReaderGone(Glot::s_pOneLang->XL("OutboundNamedPipe::WriteFile: "));
  try {
    pipe->WriteFile(data, n);
  } catch (const NamedPipeError& e) {
    throw PipeReaderGone(e.GetMessage());
  }
  return n;
}

void WriteToNamedPipe::Shutdown() {
  if (stop_.exchange(true)) return;
  stopRequested_.Set();
  {
    // A close from this thread would not wake the writer on this platform;
    // cancelling fails its wait for R and any write under way at once.
    std::lock_guard<std::mutex> lock(lock_);
    if (current_) current_->Cancel();
    if (next_) next_->Cancel();
  }
  // The writer sets running_ before it first looks at stop_, and this thread
  // set stop_ before looking at running_: a writer not seen running here will
  // see the stop and serve nothing.
  if (running_.load()) finished_.Wait(kInfinite);
}

}  // namespace KBT
