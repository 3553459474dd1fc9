/*
 * Turns pairs of fields into a sorted list of copy steps and runs that list for each record. Add
 * only queues a pair; Compile, reached from DoneAdding or from the next Copy, classifies the
 * queued pairs through DoAdd, sorts all steps and merges neighbours. Copy then sends each step to
 * a memcpy, to CopyVarData or to Convert. The queue, the steps and the text buffer of
 * ConvertDecimalSep are mutable, so the const methods change them too.
 */
#include "recordlib/record_copier.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "recordlib/field_string.h"

namespace KBT {

namespace {

bool IsTextType(E_FieldType t) {
  return t == E_FT_String || t == E_FT_WString || t == E_FT_V_String || t == E_FT_V_WString;
}

// Source types whose text can hold a decimal separator; when such a value becomes text and the
// separator is ',', the text is swapped. Integer sources take the unswapped path.
bool IsDecimalNumberType(E_FieldType t) {
  return t == E_FT_FixedDecimal || t == E_FT_Float || t == E_FT_Double;
}

// A present value always reaches a setter with a pointer, so that an empty
// text stays the empty text and never turns into null.
const char* TextOf(const AStringVal& v) {
  return v.value.data ? v.value.data : "";
}
const WChar* TextOf(const WStringVal& v) {
  return v.value.data ? v.value.data : u"";
}
// The static byte outlives the call, so the returned pointer stays good while the setter reads it.
TBlobVal<void> BytesOf(const BlobVal& v) {
  static const uint8_t kNoBytes = 0;
  return TBlobVal<void>{v.value.length, v.value.data ? v.value.data : &kNoBytes};
}

}  // namespace

RecordCopier::RecordCopier(const RecordInfo* source, const RecordInfo* destination, bool quiet,
                           char decimalSeparator)
    : source_(source),
      destination_(destination),
      quiet_(quiet),
      decimalSeparator_(decimalSeparator) {}

void RecordCopier::Add(int destinationField, int sourceField) {
  pending_.emplace_back(destinationField, sourceField);
}

void RecordCopier::DoneAdding() {
  Compile();
}

void RecordCopier::DoAdd(int destinationField, int sourceField) const {
  const FieldBase* s = source_->GetField(static_cast<unsigned>(sourceField));
  const FieldBase* d = destination_->GetField(static_cast<unsigned>(destinationField));
  CopyCmd step;
  step.sourceFieldNum = sourceField;
  step.destFieldNum = destinationField;
  // Offsets are kept for conversion steps too: they are the sort key that
  // makes the step order (and so the order of var-data items) depend on the
  // fields alone.
  step.sourceOffset = s->GetOffset();
  step.destOffset = d->GetOffset();
  // Any difference in type, raw size, size or scale forces a conversion, because raw bytes mean
  // the same on both sides only when all of these agree. Scale is compared for FixedDecimal alone.
  const bool same = s->GetFieldType() == d->GetFieldType() && s->GetRawSize() == d->GetRawSize() &&
                    s->GetSize() == d->GetSize() &&
                    (s->GetFieldType() != E_FT_FixedDecimal || s->GetScale() == d->GetScale());
  if (same) {
    step.rawSize = s->GetRawSize();
    step.varData = d->IsVarData();
    if (step.varData) step.destMaxBytes = d->GetMaxBytes();
  } else {
    step.convert = true;
  }
  steps_.push_back(step);
}

void RecordCopier::Compile() const {
  // Steps from an earlier compile stay in steps_ and are sorted and merged again with the new
  // ones. That works because a merged step still begins at its first field's offsets and covers
  // one unbroken run of bytes.
  for (const auto& pair : pending_) DoAdd(pair.first, pair.second);
  pending_.clear();

  std::stable_sort(steps_.begin(), steps_.end(), [](const CopyCmd& a, const CopyCmd& b) {
    if (a.sourceOffset != b.sourceOffset) return a.sourceOffset < b.sourceOffset;
    if (a.destOffset != b.destOffset) return a.destOffset < b.destOffset;
    return a.destFieldNum < b.destFieldNum;
  });

  // Merge raw steps that continue each other on both sides.
  size_t current = 0;
  for (size_t i = 1; i < steps_.size(); ++i) {
    CopyCmd& cur = steps_[current];
    const CopyCmd& next = steps_[i];
    // Only raw steps can merge: the other kinds look up their own field or slot, while a raw step
    // needs nothing but offsets and a byte count.
    const bool raw = !cur.convert && !cur.varData && !next.convert && !next.varData;
    // A step from 0 to 10 with 5 bytes, followed by one from 5 to 15 with 9 bytes, becomes one
    // step from 0 to 10 with 14 bytes. A gap on either side keeps them apart.
    if (raw && cur.sourceOffset + cur.rawSize == next.sourceOffset &&
        cur.destOffset + cur.rawSize == next.destOffset) {
      cur.rawSize += next.rawSize;
    } else {
      // The list is compacted in place: current never passes i, so no step is overwritten before
      // it has been looked at.
      steps_[++current] = next;
    }
  }
  if (!steps_.empty()) steps_.resize(current + 1);
}

void RecordCopier::Copy(Record* destination, const RecordData* source) const {
  if (!pending_.empty()) Compile();
  // The destination is not reset here: items are appended behind the variable data it already
  // holds. A caller that reuses one record has to call Reset between copies, or the old items stay
  // in it.
  for (const CopyCmd& step : steps_) {
    if (step.convert) {
      Convert(step, destination, source);
    } else if (step.varData) {
      CopyVarData(step, destination, source);
    } else {
      // The buffer is asked for again at each step, since an earlier step may have appended an
      // item and moved it.
      std::memcpy(destination->GetWritableRecord() + step.destOffset,
                  RecordBytes(source) + step.sourceOffset, static_cast<size_t>(step.rawSize));
    }
  }
}

void RecordCopier::CopyVarData(const CopyCmd& step, Record* destination,
                               const RecordData* source) const {
  // The slot cannot be copied as raw bytes: its distance counts from the slot to an item in the
  // source record, and the item lands elsewhere in the destination.
  const VarDataValue value = ReadVarDataSlot(source, step.sourceOffset);
  if (value.isNull) {
    WriteVarDataSlot(destination, step.destOffset, nullptr, 0);
    return;
  }
  if (value.length > static_cast<uint32_t>(step.destMaxBytes)) {
    // Longer than the destination allows: the conversion path cuts it and
    // reports the truncation, as a conversion between the two fields would.
    Convert(step, destination, source);
    return;
  }
  static const uint8_t kEmpty = 0;
  // WriteVarDataSlot takes a null pointer with length 0 as null, so a present value needs a real
  // address even when it is empty.
  WriteVarDataSlot(destination, step.destOffset, value.data ? value.data : &kEmpty, value.length);
}

void RecordCopier::Convert(const CopyCmd& step, Record* destination,
                           const RecordData* source) const {
  const FieldBase* s = source_->GetField(static_cast<unsigned>(step.sourceFieldNum));
  const FieldBase* d = destination_->GetField(static_cast<unsigned>(step.destFieldNum));
  const E_FieldType st = s->GetFieldType();
  const E_FieldType dt = d->GetFieldType();
  // Quiet applies only between fields of one type, for example a String cut to a shorter String. A
  // conversion between types leaves the engine in place.
  const bool silence = quiet_ && st == dt;
  if (silence) d->SetEngine(nullptr);
  const bool comma = decimalSeparator_ == ',';

  auto setText = [&](const AStringVal& v) {
    if (v.isNull) {
      d->SetNull(destination);
    } else {
      d->SetFromString(destination, TextOf(v), v.value.length);
    }
  };
  auto setSwappedText = [&](const AStringVal& v) {
    if (v.isNull) {
      d->SetNull(destination);
      return;
    }
    // The reference points at separatorText_, so the text must be used up before the next swap
    // overwrites it.
    const Tstr<char>& swapped = ConvertDecimalSep(v);
    d->SetFromString(destination, swapped.c_str(), swapped.Length());
  };
  auto setDouble = [&](const DoubleVal& v) {
    if (v.isNull) {
      d->SetNull(destination);
    } else {
      d->SetFromDouble(destination, v.value);
    }
  };
  auto setInt32 = [&](const Int32Val& v) {
    if (v.isNull) {
      d->SetNull(destination);
    } else {
      d->SetFromInt32(destination, v.value);
    }
  };
  auto setInt64 = [&](const Int64Val& v) {
    if (v.isNull) {
      d->SetNull(destination);
    } else {
      d->SetFromInt64(destination, v.value);
    }
  };
  auto setBool = [&](const BoolVal& v) {
    if (v.isNull) {
      d->SetNull(destination);
    } else {
      d->SetFromBool(destination, v.value);
    }
  };

  // The destination type picks the getter, so the source field does the first half of the
  // conversion and the destination's setter the second. Each branch tests for null before it
  // passes a value on.
  switch (dt) {
    case E_FT_Bool:
      setBool(s->GetAsBool(source));
      break;
    case E_FT_Byte:
    case E_FT_Int16:
    case E_FT_Int32:
      setInt32(s->GetAsInt32(source));
      break;
    case E_FT_Int64:
      setInt64(s->GetAsInt64(source));
      break;
    // Numbers reach a FixedDecimal as numbers; the remaining source types go through their text.
    // That text is swapped only when it comes from a text field, so one FixedDecimal copied to
    // another of a different scale keeps its '.'.
    case E_FT_FixedDecimal:
      switch (st) {
        case E_FT_Bool:
          // The value, not the text "True": a FixedDecimal stores it as 1 or 0.
          setBool(s->GetAsBool(source));
          break;
        case E_FT_Byte:
        case E_FT_Int16:
        case E_FT_Int32:
          setInt32(s->GetAsInt32(source));
          break;
        case E_FT_Int64:
          setInt64(s->GetAsInt64(source));
          break;
        case E_FT_Float:
        case E_FT_Double:
          setDouble(s->GetAsDouble(source));
          break;
        default:
          if (comma && IsTextType(st)) {
            setSwappedText(s->GetAsAString(source));
          } else {
            setText(s->GetAsAString(source));
          }
          break;
      }
      break;
    case E_FT_Float:
    case E_FT_Double:
      // Text written with a decimal comma is parsed here with ',' given explicitly, because
      // GetAsDouble is called without a separator.
      if (comma && IsTextType(st)) {
        const AStringVal text = s->GetAsAString(source);
        if (text.isNull) {
          d->SetNull(destination);
        } else {
          setDouble(ConvertStringToDoubleWithConversionErrors(text, s, ','));
        }
      } else {
        setDouble(s->GetAsDouble(source));
      }
      break;
    case E_FT_String:
    case E_FT_V_String:
    case E_FT_WString:
    case E_FT_V_WString:
      // With ',' chosen, a number whose text is "1234.5" is stored as "1234,5". Wide destinations
      // take this narrow path as well.
      if (comma && IsDecimalNumberType(st)) {
        setSwappedText(s->GetAsAString(source));
      } else if (dt == E_FT_String || dt == E_FT_V_String) {
        setText(s->GetAsAString(source));
      } else {
        // Other values bound for a wide field use the wide getter, so wide text is not narrowed on
        // the way.
        const WStringVal v = s->GetAsWString(source);
        if (v.isNull) {
          d->SetNull(destination);
        } else {
          d->SetFromString(destination, TextOf(v), v.value.length);
        }
      }
      break;
    case E_FT_Date:
    case E_FT_Time:
    case E_FT_DateTime:
      setText(s->GetAsAString(source));
      break;
    case E_FT_Blob: {
      const BlobVal v = s->GetAsBlob(source);
      if (v.isNull) {
        d->SetNull(destination);
      } else {
        d->SetFromBlob(destination, BytesOf(v));
      }
      break;
    }
    case E_FT_SpatialObj: {
      const BlobVal v = s->GetAsSpatialBlob(source);
      if (v.isNull) {
        d->SetNull(destination);
      } else {
        d->SetFromSpatialBlob(destination, BytesOf(v));
      }
      break;
    }
    default:
      break;  // Unknown: nothing is written
  }
  if (silence) d->SetEngine(nullptr);
}

// Covers the fields that no pair names as well, which Copy leaves untouched.
void RecordCopier::SetDestToNull(Record* destination) const {
  for (unsigned i = 0; i < destination_->NumFields(); ++i) {
    destination_->GetField(i)->SetNull(destination);
  }
}

const Tstr<char>& RecordCopier::ConvertDecimalSep(const AStringVal& text) const {
  const size_t n = text.isNull || !text.value.data ? 0 : text.value.length;
  std::string swapped(text.value.data ? text.value.data : "", n);
  for (char& c : swapped) {
    // Units behind the first NUL are left as they are, but the length passed on is still n. Before
    // it both signs change at once: "1.234,5" becomes "1,234.5".
    if (c == 0) break;
    if (c == '.') {
      c = ',';
    } else if (c == ',') {
      c = '.';
    }
  }
  separatorText_ = Tstr<char>(swapped.data(), swapped.size());
  return separatorText_;
}

}  // namespace KBT
