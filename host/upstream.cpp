/*
 * Drives a tool's input connection by forwarding each call, with the record's own handle, to the
 * callbacks the tool filled in.
 */
#include "host/upstream.h"

namespace VorlentHost {

Upstream::~Upstream() {
  Free();
}

int Upstream::Init(const std::u16string& xml) {
  return callbacks_.II_Init(callbacks_.Handle, xml.c_str());
}

int Upstream::Push(const KBT::RecordData* record) {
  return callbacks_.II_PushRecord(callbacks_.Handle, record);
}

int Upstream::Push(const std::vector<uint8_t>& bytes) {
  return Push(reinterpret_cast<const KBT::RecordData*>(bytes.data()));
}

size_t Upstream::PushAll(const std::vector<std::vector<uint8_t>>& records) {
  size_t taken = 0;
  for (const auto& r : records) {
    if (Push(r) == 0) break;
    ++taken;
    // Refused records are not reported; with four records the fractions run 0.25, 0.5, 0.75, 1.0.
    Progress(static_cast<double>(taken) / static_cast<double>(records.size()));
  }
  return taken;
}

void Upstream::Progress(double fraction) {
  callbacks_.II_UpdateProgress(callbacks_.Handle, fraction);
}

void Upstream::Close() {
  callbacks_.II_Close(callbacks_.Handle);
}

void Upstream::Free() {
  // An unfilled record has a null II_Free, and freed_ keeps the destructor from repeating an
  // explicit Free.
  if (freed_ || !callbacks_.II_Free) return;
  freed_ = true;
  callbacks_.II_Free(callbacks_.Handle);
}

}  // namespace VorlentHost
