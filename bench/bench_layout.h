// The mixed layout the benchmarks fill and read: numbers, a fixed and a
// variable narrow text, a variable wide text and a blob, so every kind of
// setter, getter and var-data item runs once per row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordlib/field_base.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/smart_pointer.h"

namespace VorlentBench {

inline KBT::RecordInfo MixedLayout() {
  KBT::RecordInfo layout;
  layout.AddField(KBT::WStringNoCase(u"Id"), KBT::E_FT_Int32);
  layout.AddField(KBT::WStringNoCase(u"Amount"), KBT::E_FT_Double);
  layout.AddField(KBT::WStringNoCase(u"Big"), KBT::E_FT_Int64);
  layout.AddField(KBT::WStringNoCase(u"Code"), KBT::E_FT_String, 16);
  layout.AddField(KBT::WStringNoCase(u"Name"), KBT::E_FT_V_String, 200);
  layout.AddField(KBT::WStringNoCase(u"Note"), KBT::E_FT_V_WString, 200);
  layout.AddField(KBT::WStringNoCase(u"Data"), KBT::E_FT_Blob, 100000);
  return layout;
}

// Values for row i, made once before the timing loop.
struct RowValues {
  std::vector<std::string> names;
  std::vector<std::u16string> notes;
  std::vector<std::vector<uint8_t>> blobs;
};

inline RowValues MakeRowValues(size_t n) {
  RowValues v;
  for (size_t i = 0; i < n; ++i) {
    v.names.push_back("customer number " + std::to_string(i * 7919));
    std::u16string note = u"Bemerkung f\u00fcr Zeile ";
    for (char c : std::to_string(i)) note.push_back(static_cast<char16_t>(c));
    v.notes.push_back(note);
    std::vector<uint8_t> blob(32 + i % 64);
    for (size_t k = 0; k < blob.size(); ++k) blob[k] = static_cast<uint8_t>(k * 13 + i);
    v.blobs.push_back(blob);
  }
  return v;
}

inline void FillRow(const KBT::RecordInfo& layout, KBT::Record* r, const RowValues& v, size_t i) {
  const size_t k = i % v.names.size();
  r->Reset();
  layout[0]->SetFromInt32(r, static_cast<int>(i));
  layout[1]->SetFromDouble(r, static_cast<double>(i) * 0.25);
  layout[2]->SetFromInt64(r, static_cast<long long>(i) << 20);
  layout[3]->SetFromString(r, "AB-1234", 7);
  layout[4]->SetFromString(r, v.names[k].data(), v.names[k].size());
  layout[5]->SetFromString(r, v.notes[k].data(), v.notes[k].size());
  layout[6]->SetFromBlob(
      r, KBT::TBlobVal<void>{static_cast<uint32_t>(v.blobs[k].size()), v.blobs[k].data()});
}

}  // namespace VorlentBench
