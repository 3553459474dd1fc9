// Layouts from their XML text, as the record stream carries them: no name
// prefix, and the LockIn check against the layout being filled.
#pragma once

#include "recordlib/record_info.h"

namespace Vorlent::OpenVQDB {

// Adds the fields of the first RecordInfo element of the text.
void AddLayoutXml(KBT::RecordInfo& layout, const KBT::WChar* xml);
// Adds the field of one Field line (RecordInfo::CreateFieldXml).
void AddFieldXml(KBT::RecordInfo& layout, const KBT::WChar* line);

}  // namespace Vorlent::OpenVQDB
