/*
 * Plays the receiving end of a tool's connection and keeps what arrives for later inspection. Init
 * parses the layout that PushRecord needs to measure a record and FieldText needs to decode it.
 * One mutex guards the callbacks and the getters here, and Free ends the sequence: later callbacks
 * are noted as faults and change nothing else.
 */
#include "host/downstream.h"

#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"

namespace VorlentHost {

Downstream::Downstream() = default;

// The caller must already hold mutex_, since this appends to faults_ and the mutex is not
// recursive.
bool Downstream::Usable(const char* call) {
  if (!freed_) return true;
  faults_.push_back(std::string(call) + " after II_Free");
  return false;
}

int Downstream::Init(const KBT::WChar* xml) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Usable("II_Init")) return 0;
  ++initCalls_;
  // A second call is noted as a fault but, unless refused, still goes on and replaces the layout.
  if (initialised_) faults_.push_back("II_Init twice");
  if (refuseInit_) return 0;
  xml_ = xml ? std::u16string(xml) : std::u16string();
  try {
    layout_ = KBT::RecordInfo();
    KBT::MiniXmlParser::TagInfo text(xml_.c_str());
    layout_.InitFromXml(text);
  } catch (const KBT::Error&) {
    faults_.push_back("II_Init with a layout that does not read");
    return 0;
  }
  initialised_ = true;
  return 1;
}

int Downstream::PushRecord(const KBT::RecordData* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Usable("II_PushRecord")) return 0;
  if (!initialised_) {
    faults_.push_back("II_PushRecord before II_Init");
    return 0;
  }
  // A negative limit means none. With a limit of 2, two records are stored and the third call
  // returns 0 without a fault.
  if (refuseAfter_ >= 0 && static_cast<int64_t>(records_.size()) >= refuseAfter_) return 0;
  const uint8_t* bytes = KBT::RecordBytes(record);
  uint64_t size = static_cast<uint64_t>(layout_.GetFixedRecordSize());
  // Variable data follows the fixed part as a 4-byte length and that many bytes: a fixed size of
  // 20 and a stored length of 12 copy 20 + 4 + 12 = 36 bytes.
  if (layout_.HasVarData())
    size += 4 + static_cast<uint32_t>(KBT::LoadInt32(bytes + layout_.GetFixedRecordSize()));
  records_.emplace_back(bytes, bytes + size);
  return 1;
}

void Downstream::UpdateProgress(double fraction) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Usable("II_UpdateProgress")) progress_.push_back(fraction);
}

void Downstream::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Usable("II_Close")) ++closeCalls_;
}

void Downstream::Free() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Usable("II_Free")) return;
  ++freeCalls_;
  freed_ = true;
}

bool Downstream::Initialised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialised_;
}

std::u16string Downstream::RecordInfoXml() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return xml_;
}

size_t Downstream::RecordCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

std::vector<uint8_t> Downstream::RecordBytes(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws std::out_of_range when record i does not exist.
  return records_.at(i);
}

std::u16string Downstream::FieldText(size_t i, unsigned field) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* record = reinterpret_cast<const KBT::RecordData*>(records_.at(i).data());
  const KBT::FieldBase* f = layout_.GetField(field);
  KBT::WStringVal v = f->GetAsWString(record);
  if (v.isNull) return u"<null>";
  return std::u16string(v.value.data, v.value.length);
}

std::vector<double> Downstream::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

int Downstream::InitCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initCalls_;
}

int Downstream::CloseCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeCalls_;
}

int Downstream::FreeCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return freeCalls_;
}

std::vector<std::string> Downstream::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

}  // namespace VorlentHost
