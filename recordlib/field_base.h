// The field model: field types, the description of a field (FieldSchema), the
// abstract field (FieldBase) with its typed getters and setters on record
// bytes, the value wrappers every getter returns, and the per-field reporting
// and limiting of conversion messages.
//
// Getters never throw for bad data: a value that does not convert gives a null
// result (or keeps what converted) and, when the field has an engine, a field
// conversion message. Texts and byte blocks a getter returns point into the
// record or into a buffer of the field and stay valid until the next getter
// call on the same field object, so one field object serves one thread at a
// time.
#pragma once

#include <cstdint>

#include "recordlib/generic_engine_base.h"
#include "recordlib/record.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "recordlib/wstring_nocase.h"

namespace KBT {

enum E_FieldType : uint8_t {
  E_FT_Unknown = 0,
  E_FT_Bool = 1,
  E_FT_Byte = 2,
  E_FT_Int16 = 3,
  E_FT_Int32 = 4,
  E_FT_Int64 = 5,
  E_FT_FixedDecimal = 6,
  E_FT_Float = 7,
  E_FT_Double = 8,
  E_FT_String = 9,
  E_FT_WString = 10,
  E_FT_V_String = 11,
  E_FT_V_WString = 12,
  E_FT_Date = 13,
  E_FT_Time = 14,
  E_FT_DateTime = 15,
  E_FT_Blob = 16,
  E_FT_SpatialObj = 17,
};

// The type's name ("Bool", "V_WString", ...); "Unknown" for 0 and for any
// value above 17.
const Tstr<WChar>& GetNameFromFieldType(E_FieldType type);
// The type a name stands for, judged by its leading letters without case; 0
// when no rule matches (also for the empty text or null).
E_FieldType GetFieldTypeFromName(const WChar* name);
// Characters the text of any value of the type needs.
int GetMinimumStringSize(E_FieldType type, int defaultSize);

template <typename T>
struct TFieldVal {
  bool isNull;
  T value;
};

template <typename T>
struct TBlobVal {
  uint32_t length;  // characters for char and WChar, bytes for void
  const T* data;
};

using BoolVal = TFieldVal<bool>;
using Int32Val = TFieldVal<int>;
using Int64Val = TFieldVal<long long>;
using DoubleVal = TFieldVal<double>;
using AStringVal = TFieldVal<TBlobVal<char>>;
using WStringVal = TFieldVal<TBlobVal<WChar>>;
using BlobVal = TFieldVal<TBlobVal<void>>;

class RecordInfo;
class FieldBase;

// The description of one field.
class FieldSchema : public SmartPointerRefObj_Base {
 public:
  FieldSchema(WStringNoCase name, E_FieldType type, int size, int scale)
      : name_(std::move(name)), size_(size), type_(type), scale_(static_cast<int16_t>(scale)) {}

  int GetFieldNum() const { return fieldNum_; }
  // Shares the name's text block.
  WStringNoCase GetFieldName() const { return name_; }
  const WStringNoCase& GetFieldNameRef() const { return name_; }
  const Tstr<WChar>& GetSource() const { return source_; }
  const Tstr<WChar>& GetDescription() const { return description_; }
  int GetSize() const { return size_; }
  E_FieldType GetFieldType() const { return type_; }
  int16_t GetScale() const { return scale_; }

  void SetSource(Tstr<WChar> source) { source_ = std::move(source); }
  void SetDescription(Tstr<WChar> description) { description_ = std::move(description); }

 protected:
  int32_t fieldNum_ = -1;
  WStringNoCase name_;
  Tstr<WChar> source_;
  Tstr<WChar> description_;
  int32_t size_;
  E_FieldType type_;
  int16_t scale_;

  friend class RecordInfo;
};

class FieldBase : public FieldSchema {
 public:
  // rawSize is taken in 64 bits so that no caller's size arithmetic wraps: a
  // raw size beyond the record limit throws the record-too-big Error.
  FieldBase(WStringNoCase name, E_FieldType type, long long rawSize, bool isVarData, int size,
            int scale);
  virtual ~FieldBase() = default;
  FieldBase(const FieldBase&) = delete;
  FieldBase& operator=(const FieldBase&) = delete;

  // A new field of the same class, name, type, size, scale, source,
  // description and offset; no engine, message count 0, fieldNum -1.
  virtual SmartPointerRefObj<FieldBase> Copy() const = 0;
  virtual int GetMaxBytes() const { return size_; }

  virtual BoolVal GetAsBool(const RecordData* record) const;
  virtual Int32Val GetAsInt32(const RecordData* record) const = 0;
  virtual Int64Val GetAsInt64(const RecordData* record) const;
  virtual DoubleVal GetAsDouble(const RecordData* record) const;
  virtual AStringVal GetAsAString(const RecordData* record) const = 0;
  virtual WStringVal GetAsWString(const RecordData* record) const = 0;
  virtual BlobVal GetAsBlob(const RecordData* record) const;
  virtual BlobVal GetAsSpatialBlob(const RecordData* record) const;

  virtual void SetFromBool(Record* record, bool value) const;
  virtual void SetFromInt32(Record* record, int value) const = 0;
  virtual void SetFromInt64(Record* record, long long value) const = 0;
  virtual void SetFromDouble(Record* record, double value) const = 0;
  // Latin-1 text of `length` bytes; nothing past length is read.
  virtual void SetFromString(Record* record, const char* text, unsigned long long length) const = 0;
  // UTF-16 text of `length` units; nothing past length is read.
  virtual void SetFromString(Record* record, const WChar* text,
                             unsigned long long length) const = 0;
  virtual void SetFromBlob(Record* record, const TBlobVal<void>& value) const;
  virtual void SetFromSpatialBlob(Record* record, const TBlobVal<void>& value) const;
  // NUL-terminated wide text; must not be null.
  virtual void SetFromString(Record* record, const WChar* text) const;

  virtual bool GetNull(const RecordData* record) const = 0;
  virtual void SetNull(Record* record) const = 0;

  // Sends "<name>: <text>" as a field conversion message and counts it; at the
  // engine's limit sends the limit message and drops the engine.
  void ReportFieldConversionError(const WChar* text) const;
  // Builds the message from a template only when it can go anywhere.
  void ReportFieldConversionError(const char* templ, const WChar* a1, const WChar* a2 = nullptr,
                                  const WChar* a3 = nullptr) const;
  bool HasEngine() const { return engine_ != nullptr; }

  int GetOffset() const { return offset_; }
  int GetRawSize() const { return rawSize_; }
  bool IsVarData() const { return isVarData_; }
  GenericEngineBase* GetEngine() const { return engine_; }
  // The engine that receives this field's messages (null: dropped). A layout
  // sets it; the record copier may clear it.
  void SetEngine(GenericEngineBase* engine) const { engine_ = engine; }
  int GetMessageCount() const { return messageCount_; }
  // Places the field in a record without a layout (tests, tools that lay
  // fields out by hand).
  void SetOffset(int offset) { offset_ = offset; }

 protected:
  // Copies what Copy carries over besides the constructor's arguments.
  void CopySchemaTo(FieldBase& copy) const {
    copy.offset_ = offset_;
    copy.source_ = source_;
    copy.description_ = description_;
  }
  // Result helpers: fill a result string without a new block when the old
  // one is large enough.
  static void SetResult(Tstr<char>& out, const char* text, size_t n);
  static void SetResult(Tstr<WChar>& out, const WChar* text, size_t n);
  static void SetResultAscii(Tstr<WChar>& out, const char* text, size_t n);

  int32_t offset_ = 0;
  mutable Tstr<char> narrowResult_;
  mutable Tstr<WChar> wideResult_;
  mutable GenericEngineBase* engine_ = nullptr;
  mutable int32_t messageCount_ = 0;
  int32_t rawSize_;
  bool isVarData_;

  friend class RecordInfo;
};

// Record size limit errors shared by the layout and the field constructors.
[[noreturn]] void ThrowFieldTooBig(long long totalBytes, const Tstr<WChar>& fieldName);

}  // namespace KBT
