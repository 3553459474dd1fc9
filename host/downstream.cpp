#include "host/downstream.h"

#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"

namespace VorlentHost {

namespace {
Downstream* Self(void* handle) {
  return static_cast<Downstream*>(handle);
}
}  // namespace

Downstream::Downstream() {
  callbacks_ = VorlentHost::IncomingCallbacksOf(this);
}

bool Downstream::Usable(const char* call) {
  if (!freed_) return true;
  faults_.push_back(std::string(call) + " after II_Free");
  return false;
}

int Downstream::InitEntry(void* handle, const KBT::WChar* xml) {
  Downstream* d = Self(handle);
  std::lock_guard<std::mutex> lock(d->mutex_);
  if (!d->Usable("II_Init")) return 0;
  ++d->initCalls_;
  if (d->initialised_) d->faults_.push_back("II_Init twice");
  if (d->refuseInit_) return 0;
  d->xml_ = xml ? std::u16string(xml) : std::u16string();
  try {
    d->layout_ = KBT::RecordInfo();
    KBT::MiniXmlParser::TagInfo text(d->xml_.c_str());
    d->layout_.InitFromXml(text);
  } catch (const KBT::Error&) {
    d->faults_.push_back("II_Init with a layout that does not read");
    return 0;
  }
  d->initialised_ = true;
  return 1;
}

int Downstream::PushRecordEntry(void* handle, const KBT::RecordData* record) {
  Downstream* d = Self(handle);
  std::lock_guard<std::mutex> lock(d->mutex_);
  if (!d->Usable("II_PushRecord")) return 0;
  if (!d->initialised_) {
    d->faults_.push_back("II_PushRecord before II_Init");
    return 0;
  }
  if (d->refuseAfter_ >= 0 && static_cast<int64_t>(d->records_.size()) >= d->refuseAfter_) return 0;
  const uint8_t* bytes = KBT::RecordBytes(record);
  uint64_t size = static_cast<uint64_t>(d->layout_.GetFixedRecordSize());
  if (d->layout_.HasVarData())
    size += 4 + static_cast<uint32_t>(KBT::LoadInt32(bytes + d->layout_.GetFixedRecordSize()));
  d->records_.emplace_back(bytes, bytes + size);
  return 1;
}

void Downstream::UpdateProgressEntry(void* handle, double fraction) {
  Downstream* d = Self(handle);
  std::lock_guard<std::mutex> lock(d->mutex_);
  if (d->Usable("II_UpdateProgress")) d->progress_.push_back(fraction);
}

void Downstream::CloseEntry(void* handle) {
  Downstream* d = Self(handle);
  std::lock_guard<std::mutex> lock(d->mutex_);
  if (d->Usable("II_Close")) ++d->closeCalls_;
}

void Downstream::FreeEntry(void* handle) {
  Downstream* d = Self(handle);
  std::lock_guard<std::mutex> lock(d->mutex_);
  if (!d->Usable("II_Free")) return;
  ++d->freeCalls_;
  d->freed_ = true;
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
