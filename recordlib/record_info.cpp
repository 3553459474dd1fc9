/*
 * Builds and maintains the layout of a record: which fields it has, where each one starts and
 * under which unique name it is found. AddField creates a field, checks its size, has
 * ValidateFieldName settle its name and places it at the end of the fixed part. fields_,
 * requestedNames_ and nameIndex_ are all keyed to the field's position, so a change to one usually
 * needs a matching change to the others. CreateRecord makes buffers that suit the finished layout,
 * and the checks near the end test incoming bytes against it.
 */
#include "recordlib/record_info.h"

#include "recordlib/error.h"
#include "recordlib/field_blob.h"
#include "recordlib/field_bool.h"
#include "recordlib/field_date_time.h"
#include "recordlib/field_fixed_decimal.h"
#include "recordlib/field_num.h"
#include "recordlib/field_string.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

Tstr<WChar> Decimal(long long v) {
  return Tstr<WChar>(v);
}

// The field classes that live beside the layout's own: FixedDecimal and the
// date and time fields. Each is built here and only here.
SmartPointerRefObj<FieldBase> MakeFixedDecimal(const WStringNoCase& name, int precision,
                                               int scale) {
  return SmartPointerRefObj<FieldBase>(new Field_FixedDecimal(name, precision, scale));
}

// The default branch stands for DateTime, as AddField passes only the three date and time types.
SmartPointerRefObj<FieldBase> MakeDateTime(const WStringNoCase& name, E_FieldType type) {
  switch (type) {
    case E_FT_Date:
      return SmartPointerRefObj<FieldBase>(new Field_Date(name));
    case E_FT_Time:
      return SmartPointerRefObj<FieldBase>(new Field_Time(name));
    default:
      return SmartPointerRefObj<FieldBase>(new Field_DateTime(name));
  }
}

[[noreturn]] void ThrowZeroLength(const WStringNoCase& name) {
  throw Error(MSG_NoXL("Field: \"@1\" is 0 length.", name.c_str()));
}

}  // namespace

// ---- copying ----

void RecordInfo::CopyFrom(const RecordInfo& other) {
  fixedSize_ = other.fixedSize_;
  hasVarData_ = other.hasVarData_;
  lockIn_ = other.lockIn_;
  legalNames_ = other.legalNames_;
  engine_ = other.engine_;
  requestedNames_ = other.requestedNames_;
  // The index maps names to positions, not to field objects, so it can be copied as it is and
  // still fits the cloned fields.
  nameIndex_ = other.nameIndex_;
  maxFieldNameLength_ = other.maxFieldNameLength_;
  fields_.clear();
  fields_.reserve(other.fields_.size());
  for (const auto& f : other.fields_) {
    // Fields are cloned rather than shared, because a layout changes the name, the engine and the
    // number inside its field objects.
    SmartPointerRefObj<FieldBase> clone = f->Copy();
    clone->engine_ = engine_;
    clone->fieldNum_ = static_cast<int32_t>(fields_.size());
    fields_.push_back(std::move(clone));
  }
}

RecordInfo::RecordInfo(const RecordInfo& other) {
  CopyFrom(other);
}

RecordInfo& RecordInfo::operator=(const RecordInfo& other) {
  // Clearing our own fields first would destroy what is being copied.
  if (this != &other) CopyFrom(other);
  return *this;
}

RecordInfo::RecordInfo(RecordInfo&& other) noexcept {
  *this = std::move(other);
}

RecordInfo& RecordInfo::operator=(RecordInfo&& other) noexcept {
  if (this == &other) return *this;
  fixedSize_ = other.fixedSize_;
  hasVarData_ = other.hasVarData_;
  lockIn_ = other.lockIn_;
  legalNames_ = other.legalNames_;
  // Only the smart pointers move. The field objects stay where they are, so pointers handed out by
  // AddField remain good and now belong to this layout.
  fields_ = std::move(other.fields_);
  requestedNames_ = std::move(other.requestedNames_);
  nameIndex_ = std::move(other.nameIndex_);
  maxFieldNameLength_ = other.maxFieldNameLength_;
  engine_ = other.engine_;
  // A moved-from container is valid but its content is unspecified, so the source is emptied
  // explicitly and ends up as a layout with no fields and size 0.
  other.fields_.clear();
  other.requestedNames_.clear();
  other.nameIndex_.clear();
  other.fixedSize_ = 0;
  other.hasVarData_ = false;
  other.engine_ = nullptr;
  return *this;
}

// ---- lookup ----

int RecordInfo::GetFieldNum(const WStringNoCase& name, bool throwIfMissing) const {
  // The lookup must use the same FieldNameUniquify key under which ValidateFieldName stores names,
  // or a stored name would not be found.
  auto it = nameIndex_.find(FieldNameUniquify(name));
  if (it != nameIndex_.end()) return static_cast<int>(it->second);
  if (throwIfMissing)
    throw Error(MSG_NoXL("The field \"@1\" is not contained in the record.", name.c_str()));
  return -1;
}

// ---- building ----

void RecordInfo::SendMessage(int type, const Tstr<WChar>& text) const {
  // Without an engine the message is dropped. Sending one does not end the caller's work; only a
  // thrown Error does.
  if (engine_) engine_->OutputMessage(type, text.c_str());
}

void RecordInfo::CheckRoomFor(long long rawSize, const Tstr<WChar>& name) const {
  // The sum is taken in 64 bits. With fixedSize_ at 2147483640 a field of 7 bytes still fits
  // exactly, while one of 8 is refused.
  const long long total = static_cast<long long>(fixedSize_) + rawSize;
  if (rawSize < 0 || total > kMaxRecordBytes) ThrowFieldTooBig(total, name);
}

const FieldBase* RecordInfo::AddField(WStringNoCase name, E_FieldType type, int size, int scale,
                                      Tstr<WChar> source, Tstr<WChar> description) {
  // Raw sizes are computed in 64 bits and checked against the record limit
  // before any field is built, so that no size wraps into a small one.
  SmartPointerRefObj<FieldBase> field;
  switch (type) {
    case E_FT_Bool:
      field = new Field_Bool(name);
      break;
    case E_FT_Byte:
      field = new Field_Byte(name, -1);
      break;
    case E_FT_Int16:
      field = new Field_Int16(name, -1);
      break;
    case E_FT_Int32:
      field = new Field_Int32(name, -1);
      break;
    case E_FT_Int64:
      field = new Field_Int64(name, -1);
      break;
    case E_FT_Float:
      field = new Field_Float(name, -1);
      break;
    case E_FT_Double:
      field = new Field_Double(name, -1);
      break;
    case E_FT_FixedDecimal:
      // The cast turns a negative size into a huge one, so such a size gets this message too
      // before the next check throws.
      if (static_cast<unsigned>(size) > 350u)
        SendMessage(MT_Error,
                    MSG_NoXL("Fixed Decimal fields are limited to a precision of @1 characters "
                             "including the sign and decimal point.",
                             u"350"));
      if (size < 1) ThrowZeroLength(name);
      // One digit and the decimal point must fit beside the decimals: with size 6 a scale of 4
      // passes and 5 throws. Scale 0 needs no point, so size 1 is allowed with it.
      if (scale > 0 && scale >= size - 1)
        throw Error(MSG_NoXL("Field: \"@1\" has too large a scale (@2) for the precision (@3).",
                             name.c_str(), Decimal(scale).c_str(), Decimal(size).c_str()));
      CheckRoomFor(static_cast<long long>(size) + 1, name);
      field = MakeFixedDecimal(name, size, scale);
      break;
    case E_FT_String:
    case E_FT_WString: {
      if (size <= 0) ThrowZeroLength(name);
      // A WString of size 10 takes 2 * 10 + 1 = 21 bytes. The long long factor keeps the product
      // from overflowing for sizes near the int limit.
      const long long raw = (type == E_FT_String ? 1LL : 2LL) * size + 1;
      // This only warns; the field is still built with the size asked for.
      if (size > 16384)
        SendMessage(MT_Warning,
                    MSG_NoXL(type == E_FT_String
                                 ? "String fields are limited to @1 bytes.  Use a V_String field "
                                   "instead."
                                 : "WString fields are limited to @1 bytes.  Use a V_WString field "
                                   "instead.",
                             u"16384"));
      CheckRoomFor(raw, name);
      if (type == E_FT_String) {
        field = new Field_String(name, size, -1, type);
      } else {
        field = new Field_WString(name, size, -1, type);
      }
      break;
    }
    case E_FT_V_String:
      if (size <= 0) ThrowZeroLength(name);
      // Sizes above 250000000 are raised to the largest value size, so 250000001 becomes
      // 2147483647 while 250000000 stays.
      if (size >= 250000001) size = 2147483647;
      field = new Field_V_String(name, size, -1, type);
      break;
    case E_FT_V_WString:
      if (size <= 0) ThrowZeroLength(name);
      // The size counts 2-byte units here, so 1073741823 units are 2147483646 bytes, just within
      // the largest value size.
      if (size >= 125000001) size = 1073741823;
      field = new Field_V_WString(name, size, -1, type);
      break;
    case E_FT_Date:
    case E_FT_Time:
    case E_FT_DateTime:
      field = MakeDateTime(name, type);
      break;
    case E_FT_Blob:
    case E_FT_SpatialObj:
      field = new Field_Blob(name, type == E_FT_SpatialObj);
      break;
    default:
      throw Error(MSG_NoXL("Internal Error in RecordInfo::AddField: unknown field type @1.",
                           Decimal(static_cast<int>(type)).c_str()));
  }
  field->source_ = std::move(source);
  field->description_ = std::move(description);
  return AddField(std::move(field));
}

const FieldBase* RecordInfo::AddField(SmartPointerRefObj<FieldBase> field) {
  // Checked before anything changes, so that a refused field leaves the
  // layout whole.
  CheckRoomFor(field->rawSize_, field->name_);
  const unsigned p = NumFields();
  // The name is settled before offset, size and list change, because this call may throw. It
  // relies on p being the position the field is about to take.
  field->name_ = ValidateFieldName(field->name_, p, true);
  // Fields lie end to end: with fixedSize_ at 10, a field of 5 raw bytes gets offset 10 and the
  // next one starts at 15.
  field->offset_ = fixedSize_;
  field->engine_ = engine_;
  field->fieldNum_ = static_cast<int32_t>(p);
  fixedSize_ += field->rawSize_;
  if (field->isVarData_) hasVarData_ = true;
  fields_.push_back(field);
  // The address is that of the field object, not of the list element, so it survives later growth
  // of the list.
  return fields_.back().get();
}

// Works out the final name for position p and enters it in nameIndex_; the caller stores the
// result in the field. An old entry of the same field must be gone or reassigned beforehand,
// otherwise the field would collide with itself. On a clash the new field may take a name over
// from another field, which is then renamed by a recursive call, or it tries numbered variants
// until one is free.
WStringNoCase RecordInfo::ValidateFieldName(WStringNoCase name, unsigned p, bool warnOnDuplicate) {
  const WStringNoCase given = name;
  const size_t maxLen = maxFieldNameLength_ > 0 ? static_cast<size_t>(maxFieldNameLength_) : 0;
  // 1. An empty name gets a number.
  if (name.IsEmpty()) name = WStringNoCase(Tstr<WChar>(u"Field_") + Decimal(NumFields() + 1LL));
  // 2. Legal names start with a letter or '_'.
  if (legalNames_ && !(IsAlphaUnit(name[0]) || name[0] == u'_'))
    name = WStringNoCase(Tstr<WChar>(u"_") + name);
  // 3. Length.
  if (name.Length() > maxLen) name = WStringNoCase(Tstr<WChar>(name.c_str(), maxLen));
  // 4. Legal names hold ASCII letters, digits and '_' only.
  if (legalNames_) {
    const size_t n = WLenBounded(name.c_str(), name.Length());
    Tstr<WChar> legal;
    WChar* out = legal.Lock(static_cast<int64_t>(n));
    // Each unit is replaced one for one, so the length stays: "Net (kg)" becomes "Net__kg_".
    for (size_t i = 0; i < n; ++i) {
      const WChar c = name[i];
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      out[i] = alnum ? c : u'_';
    }
    legal.Unlock(static_cast<int64_t>(n));
    name = WStringNoCase(legal);
  }
  // 5. Remember what was asked for.
  if (requestedNames_.size() < p + 1) requestedNames_.resize(p + 1);
  // This is the cleaned name before any numbering. A later clash compares it with the name in use
  // to tell whether a field got what it asked for.
  requestedNames_[p] = name;

  // 6.-9. Make it unique.
  WStringNoCase c = name;
  int attempts = 0, j = 1;
  Tstr<WChar> base;
  bool digitCut = false, underscoreAdded = false;
  for (;;) {
    auto it = nameIndex_.find(FieldNameUniquify(c));
    if (it == nameIndex_.end()) break;
    const unsigned g = it->second;
    // A takeover is considered only for the name asked for, not for the numbered variants
    // generated below.
    if (attempts == 0) {
      if (g < requestedNames_.size() && WStringNoCase::CompareNoCase(requestedNames_[g], c) != 0 &&
          g < fields_.size()) {
        // c was given to g only because g's own request had to change: the
        // new field takes it over and g is named again.
        it->second = p;
        try {
          fields_[g]->name_ = ValidateFieldName(requestedNames_[g], g, false);
        } catch (...) {
          // g could not be named again: it keeps c, and the layout stays whole.
          nameIndex_[FieldNameUniquify(c)] = g;
          throw;
        }
        // The entry already points to p, so the insertion at the end is not needed.
        return c;
      }
      base = c;
      const size_t L = c.Length();
      const WChar last = L ? c[L - 1] : 0;
      // The ending of the name decides how a number is attached, so that the new digits do not run
      // into old ones: "Q10" goes on as "Q10_2", while "A1b" becomes "A1b2".
      if (L >= 2 && IsDigitUnit(c[L - 2])) {
        if (IsDigitUnit(last)) {
          base += u'_';
          underscoreAdded = true;
        } else {
          digitCut = true;
        }
      } else if (L >= 2) {
        // A single final digit from 2 to 8 is taken as a counter and continued: "Name3" gives base
        // "Name" and j = 3, so the next try is "Name4". A final 1 or 9 gets an underscore instead,
        // as in "Name9_2".
        if (last >= '2' && last <= '8') {
          j = last - '0';
          base = Tstr<WChar>(c.c_str(), L - 1);
          digitCut = true;
        } else if (IsDigitUnit(last)) {
          base += u'_';
          underscoreAdded = true;
        } else {
          digitCut = true;
        }
      } else if (IsDigitUnit(last)) {
        base += u'_';
        underscoreAdded = true;
      } else {
        digitCut = true;
      }
    }
    if (++attempts >= 999)
      throw Error(MSG_NoXL(
          "Could not generate a unique name for field <@1>, number @2, after attempting @3 "
          "generated names",
          given.c_str(), Decimal(p + 1LL).c_str(), u"999"));
    // After "Name9" the base becomes "Name9_" and counting restarts, so the next try is "Name9_2".
    // Once the underscore is there, j simply runs on past 9.
    if (++j == 10 && !underscoreAdded) {
      if (digitCut) base += u'9';
      base += u'_';
      underscoreAdded = true;
      j = 2;
    }
    const Tstr<WChar> suffix = Decimal(j);
    // The base is cut, never the number, so variants stay distinct at the length limit: with a
    // limit of 5, "Total" becomes "Tota2".
    const size_t room = maxLen > suffix.Length() ? maxLen - suffix.Length() : 0;
    Tstr<WChar> stem = base.Length() > room ? Tstr<WChar>(base.c_str(), room) : base;
    c = WStringNoCase(stem + suffix);
  }
  // 10. Tell the user.
  if (warnOnDuplicate && attempts > 0)
    SendMessage(MT_Warning,
                MSG_NoXL("There were multiple fields named \"@1\".  The duplicate was renamed.",
                         given.c_str()));
  // 11.
  nameIndex_.emplace(FieldNameUniquify(c), p);
  return c;
}

const FieldBase* RecordInfo::RenameField(unsigned position, WStringNoCase newName) {
  FieldBase* f = fields_.at(position).get();
  const WStringNoCase requested = requestedNames_.at(position);
  // The old entry goes first, so that a field given its own name again does not clash with itself
  // and get a number.
  nameIndex_.erase(FieldNameUniquify(f->name_));
  try {
    f->name_ = ValidateFieldName(std::move(newName), position, true);
  } catch (...) {
    // A refused rename leaves the field as it was, still found by its name.
    nameIndex_.emplace(FieldNameUniquify(f->name_), position);
    requestedNames_[position] = requested;
    throw;
  }
  return f;
}

const FieldBase* RecordInfo::RenameField(const WStringNoCase& oldName, WStringNoCase newName) {
  // A missing name throws here, so -1 never reaches the cast to unsigned.
  return RenameField(static_cast<unsigned>(GetFieldNum(oldName, true)), std::move(newName));
}

void RecordInfo::SetGenericEngine(GenericEngineBase* engine) {
  engine_ = engine;
  // Each field holds its own copy of the engine pointer, so changing engine_ alone would leave the
  // fields with the old one.
  for (auto& f : fields_) f->engine_ = engine;
}

// ---- records ----

SmartPointerRefObj<Record> RecordInfo::CreateRecord() const {
  if (fields_.empty())
    throw Error("RecordInfo::CreateRecord:  A record was created with no fields.");
  // The record's constructor checks F + 4 against the limit and allocates.
  return SmartPointerRefObj<Record>(new Record(fixedSize_, hasVarData_));
}

void RecordInfo::CheckReadRecord(const Record* record) const {
  // This compares the fixed size and the variable-data flag, not the fields themselves.
  if (record->FixedSize() != fixedSize_ || record->HasVarData() != hasVarData_)
    throw Error("Internal Error in RecordInfo::Read: the record belongs to another layout.");
}

int32_t RecordInfo::CheckReadVarDataLength(int32_t length, int fixedSize) {
  if (length < 0)
    throw Error(MSG_NoXL("Record damaged: its variable data length @1 is negative.",
                         Decimal(length).c_str()));
  // The addition runs in 64 bits, because the fixed size plus a large length word could overflow
  // an int.
  if (static_cast<long long>(fixedSize) + 4 + length > kMaxRecordBytes)
    throw Error(MSG_NoXL("Record too big:  Records are limited to @1 bytes.",
                         Decimal(kMaxRecordBytes).c_str()));
  return length;
}

// ---- operations for tools and tests ----

int RecordInfo::GetNumFieldsByType(E_FieldType type) const {
  int n = 0;
  for (const auto& f : fields_)
    if (f->type_ == type) ++n;
  return n;
}

std::pair<int, const FieldBase*> RecordInfo::GetFieldAndIndexByType(E_FieldType type,
                                                                    bool throwIfMissing,
                                                                    unsigned start) const {
  for (unsigned i = start; i < fields_.size(); ++i)
    if (fields_[i]->type_ == type) return {static_cast<int>(i), fields_[i].get()};
  if (throwIfMissing) throw Error("Field not found by wanted FieldType");
  // The null pointer marks the miss; index 0 is also a valid position. To find the next match,
  // call again with start one past the index returned.
  return {0, nullptr};
}

std::vector<const FieldBase*> RecordInfo::GetFieldsByType(E_FieldType type) const {
  std::vector<const FieldBase*> out;
  for (const auto& f : fields_)
    if (f->type_ == type) out.push_back(f.get());
  return out;
}

void RecordInfo::SwapFieldNames(int a, int b) {
  std::swap(fields_.at(a)->name_, fields_.at(b)->name_);
}

bool RecordInfo::operator==(const RecordInfo& other) const {
  if (fields_.size() != other.fields_.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldBase& a = *fields_[i];
    const FieldBase& b = *other.fields_[i];
    // Offsets need no comparison of their own: they follow from the raw sizes in field order.
    // Source and description texts do not count.
    if (a.type_ != b.type_ || a.name_ != b.name_ || a.size_ != b.size_ || a.scale_ != b.scale_ ||
        a.rawSize_ != b.rawSize_ || a.isVarData_ != b.isVarData_)
      return false;
  }
  return true;
}

bool RecordInfo::EqualTypes(const RecordInfo& other, bool sameCount) const {
  // With sameCount false the other layout may have extra fields at its end, so 3 fields can match
  // the first 3 of 5. Names are ignored.
  if (sameCount ? other.fields_.size() != fields_.size() : other.fields_.size() < fields_.size())
    return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldBase& a = *fields_[i];
    const FieldBase& b = *other.fields_[i];
    if (a.size_ != b.size_ || a.type_ != b.type_ || a.scale_ != b.scale_) return false;
  }
  return true;
}

bool RecordInfo::HasWholeRecord(const void* bytes, unsigned long long n) const {
  const unsigned long long F = static_cast<unsigned long long>(fixedSize_);
  if (!hasVarData_) return n >= F;
  // The length word may be read only once all 4 of its bytes are known to be there. With F = 10
  // and a length of 6, at least 20 bytes are needed.
  if (n < F + 4) return false;
  const long long length = LoadInt32(static_cast<const uint8_t*>(bytes) + F);
  return static_cast<long long>(n) >= static_cast<long long>(F) + 4 + length;
}

// Follows each slot the way ReadVarDataSlot does, but tests every position against n before
// reading there. A field that passes goes on with continue; anything else reaches the throw, which
// names the field.
void RecordInfo::CheckVarDataBounds(const void* bytes, unsigned long long n) const {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  for (const auto& f : fields_) {
    if (!f->isVarData_) continue;
    const unsigned long long slotAt = static_cast<unsigned long long>(f->offset_);
    bool inside = slotAt + 4 <= n;
    if (inside) {
      const int32_t s = LoadInt32(b + slotAt);
      // Empty, null and inline values have no item to follow, so the slot itself is all that must
      // be inside.
      if (s == 0 || s == 1 || (s >= 0 && (s & 0x30000000) != 0)) continue;
      // With n = 20 and a slot at 6 holding 8, the item is at 14. A prefix byte of 11 gives start
      // 15 and length 5, which ends exactly at 20 and passes; with n = 19 it would throw.
      const unsigned long long item = slotAt + (static_cast<uint32_t>(s) & 0x7FFFFFFFu);
      unsigned long long start = 0, length = 0;
      if (item >= n) {
        inside = false;
      } else if (b[item] & 1) {
        start = item + 1;
        // An odd first byte is the whole prefix, so one byte inside the record is enough to read
        // it; an even one needs all 4 prefix bytes inside first.
        length = b[item] >> 1;
      } else if (item + 4 > n) {
        inside = false;
      } else {
        start = item + 4;
        length = static_cast<uint32_t>(LoadInt32(b + item)) >> 1;
      }
      if (inside && start + length <= n) continue;
    }
    throw Error(MSG_NoXL("Record damaged: the value of the field \"@1\" lies outside the record.",
                         f->name_.c_str()));
  }
}

}  // namespace KBT
