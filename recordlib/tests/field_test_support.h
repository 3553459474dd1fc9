// Shared by the field tests: an engine that records every message, and the
// placement of fields one after another as a layout places them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "recordlib/field_base.h"
#include "recordlib/generic_engine_base.h"

namespace KBT {
namespace testing_support {

class RecordingEngine : public GenericEngineBase {
 public:
  explicit RecordingEngine(int limit = -1) { ConvErrorLimit = limit; }
  int OutputMessage(int type, const WChar* text) override {
    messages.emplace_back(type, std::u16string(text));
    return 0;
  }
  void RunOnWorkerThread(void (*function)(void*), void* argument) override { function(argument); }
  bool IsCanceled() override { return false; }

  // The texts of type-5 messages, in order.
  std::vector<std::u16string> ConversionTexts() const {
    std::vector<std::u16string> out;
    for (const auto& m : messages)
      if (m.first == MT_FieldConversionError) out.push_back(m.second);
    return out;
  }

  std::vector<std::pair<int, std::u16string>> messages;
};

// Offsets as a layout gives them: each field after the previous one.
// Returns the fixed size; *hasVarData tells whether any field lives in var data.
inline int PlaceFields(const std::vector<FieldBase*>& fields, bool* hasVarData) {
  int offset = 0;
  *hasVarData = false;
  for (FieldBase* f : fields) {
    f->SetOffset(offset);
    offset += f->GetRawSize();
    if (f->IsVarData()) *hasVarData = true;
  }
  return offset;
}

inline std::u16string U16(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}
inline std::u16string U16(const char* latin1) {
  std::u16string out;
  for (const char* p = latin1; *p; ++p)
    out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace testing_support
}  // namespace KBT
