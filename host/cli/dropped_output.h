// DroppedOutput: an output of the tool that no --output names. It is
// connected all the same, as a downstream connection that keeps nothing, so
// that what the tool sends there is counted and a person is told it was
// dropped, rather than lost unseen. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "host/incoming_connection.h"
#include "recordlib/record_info.h"

namespace VorlentCli {

class DroppedOutput : public VorlentHost::IncomingConnection {
 public:
  explicit DroppedOutput(int number);
  DroppedOutput(const DroppedOutput&) = delete;
  DroppedOutput& operator=(const DroppedOutput&) = delete;

  // "Output<number>", the name the tool knows it by.
  std::string OutputName() const;
  uint64_t Records() const { return records_; }
  // What the output got and that it was dropped, as
  // "Output 3 got 120 records but no --output names it; they were dropped.";
  // empty when it got nothing.
  std::string Notice() const;

 private:
  int Init(const KBT::WChar* xml) override;
  int PushRecord(const KBT::RecordData* record) override;

  int number_;
  KBT::RecordInfo layout_;
  bool initialised_ = false;
  uint64_t records_ = 0;
};

}  // namespace VorlentCli
