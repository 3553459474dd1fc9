// RecordInfo: a record layout.
//
// The ordered fields of one kind of record, each field's byte offset in the
// fixed part (the sum of the raw sizes of the fields before it), the fixed
// size F, whether records carry variable data, and a case-insensitive index
// from field name to position. The layout is the only creator of fields (its
// field factory), keeps field names valid and unique, creates records for
// itself and reads them from files and streams, and hands its engine to its
// fields so that their conversion messages reach the host.
//
// Invariants: field i has fieldNum i and offset = sum of raw sizes of fields
// 0..i-1; no two fields have the same name without regard to case. A field
// that would pass the record limit is refused before anything changes.
//
// A layout is built by one thread; its fields are not safe for concurrent
// reading (getters write the fields' result buffers).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "recordlib/field_base.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record.h"
#include "recordlib/wstring_nocase.h"

namespace KBT {

class RecordInfo {
 public:
  // The key of the name index: the name's hash, then the name itself, both
  // without regard to case (one case fold for both).
  struct FieldNameUniquify {
    explicit FieldNameUniquify(WStringNoCase n) : hash(n.Hash()), name(std::move(n)) {}
    uint32_t hash;
    WStringNoCase name;
    bool operator<(const FieldNameUniquify& other) const {
      if (hash != other.hash) return hash < other.hash;
      return WStringNoCase::CompareNoCase(name, other.name) < 0;
    }
  };

  RecordInfo() = default;
  // Deep copies: every field is cloned, given this layout's engine and its
  // position. Self-assignment leaves the layout as it is.
  RecordInfo(const RecordInfo& other);
  RecordInfo& operator=(const RecordInfo& other);
  // The source is left with no fields, names or index, F 0, no var data and
  // no engine.
  RecordInfo(RecordInfo&& other) noexcept;
  RecordInfo& operator=(RecordInfo&& other) noexcept;
  ~RecordInfo() = default;

  unsigned NumFields() const { return static_cast<unsigned>(fields_.size()); }
  const FieldBase* GetField(unsigned i) const { return fields_[i].get(); }
  const FieldBase* operator[](unsigned i) const { return fields_[i].get(); }
  int GetFixedRecordSize() const { return fixedSize_; }
  bool HasVarData() const { return hasVarData_; }
  // The position of a name; -1 when missing, or with throwIfMissing an Error.
  int GetFieldNum(const WStringNoCase& name, bool throwIfMissing = false) const;

  bool GetLockIn() const { return lockIn_; }
  void SetLockIn(bool lockIn) { lockIn_ = lockIn; }
  bool GetLegalNames() const { return legalNames_; }
  void SetLegalNames(bool legalNames) { legalNames_ = legalNames; }
  int GetMaxFieldNameLength() const { return maxFieldNameLength_; }
  GenericEngineBase* GetGenericEngine() const { return engine_; }
  // The name each field asked for, before it was made unique.
  const std::vector<WStringNoCase>& GetRequestedNames() const { return requestedNames_; }

  // The field factory: builds a field of the type (with the size and scale
  // rules of each type) and adds it. Throws Error for a refused field, which
  // then leaves the layout unchanged.
  const FieldBase* AddField(WStringNoCase name, E_FieldType type, int size = 0, int scale = 0,
                            Tstr<WChar> source = Tstr<WChar>(),
                            Tstr<WChar> description = Tstr<WChar>());
  // Adds a built field at the end: unique name, offset F, engine, fieldNum.
  const FieldBase* AddField(SmartPointerRefObj<FieldBase> field);
  // The name the field at position will carry, entered in the name index.
  WStringNoCase ValidateFieldName(WStringNoCase name, unsigned position, bool warnOnDuplicate);
  const FieldBase* RenameField(unsigned position, WStringNoCase newName);
  const FieldBase* RenameField(const WStringNoCase& oldName, WStringNoCase newName);
  // The layout's engine and every field's (message counts stay).
  void SetGenericEngine(GenericEngineBase* engine);

  // A record for this layout, held once.
  SmartPointerRefObj<Record> CreateRecord() const;
  // Reads one record of this layout from file, which offers
  // Read(void* buffer, unsigned count) delivering exactly count bytes or
  // throwing. A damaged length word (negative, or past the record limit) is
  // an Error before anything is allocated; one larger than what follows costs
  // at most one piece of memory beyond the bytes that came (ReadVarData).
  template <typename TFile>
  void Read(TFile& file, Record* record) const;

  // Operations for tools and tests.
  int GetNumFieldsByType(E_FieldType type) const;
  std::pair<int, const FieldBase*> GetFieldAndIndexByType(E_FieldType type, bool throwIfMissing,
                                                          unsigned start = 0) const;
  std::vector<const FieldBase*> GetFieldsByType(E_FieldType type) const;
  // Exchanges two fields' names; the requested names and the index stay.
  void SwapFieldNames(int a, int b);
  bool operator==(const RecordInfo& other) const;
  bool operator!=(const RecordInfo& other) const { return !(*this == other); }
  bool EqualTypes(const RecordInfo& other, bool sameCount) const;
  // Whether n bytes hold a complete record of this layout.
  bool HasWholeRecord(const void* bytes, unsigned long long n) const;
  // Throws Error when a var-data value of the record (complete bytes, n of
  // them) would lie outside those bytes: getters trust the slots, so records
  // from files and streams are checked once here (Read does it).
  void CheckVarDataBounds(const void* bytes, unsigned long long n) const;

  // ---- RecordInfo XML (defined with the XML reader and writer) ----
  Tstr<WChar> GetRecordXmlMetaData(bool includeSources = true) const;
  static Tstr<WChar> GetFieldXml(const FieldSchema& field, const WChar* namePrefix,
                                 const WChar* nameSuffix, bool includeSource);
  static Tstr<WChar> CreateFieldXml(Tstr<WChar> name, E_FieldType type, uint32_t size, int scale,
                                    Tstr<WChar> source, Tstr<WChar> description);
  void InitFromXml(const MiniXmlParser::TagInfo& text, const WChar* namePrefix = nullptr,
                   bool skipLockInCheck = false);
  const FieldBase* AddField(const MiniXmlParser::TagInfo& field, const WChar* namePrefix);

 private:
  // Throws the record-too-big Error unless F + rawSize stays within the limit.
  void CheckRoomFor(long long rawSize, const Tstr<WChar>& name) const;
  void CheckReadRecord(const Record* record) const;
  static int32_t CheckReadVarDataLength(int32_t length, int fixedSize);
  void CopyFrom(const RecordInfo& other);
  void SendMessage(int type, const Tstr<WChar>& text) const;

  int32_t fixedSize_ = 0;
  bool hasVarData_ = false;
  bool lockIn_ = false;
  bool legalNames_ = false;
  std::vector<SmartPointerRefObj<FieldBase>> fields_;
  std::vector<WStringNoCase> requestedNames_;
  std::map<FieldNameUniquify, uint32_t> nameIndex_;
  int32_t maxFieldNameLength_ = 255;
  GenericEngineBase* engine_ = nullptr;
};

template <typename TFile>
void RecordInfo::Read(TFile& file, Record* record) const {
  CheckReadRecord(record);
  record->Reset();
  const unsigned F = static_cast<unsigned>(fixedSize_);
  if (!hasVarData_) {
    file.Read(record->RawBuffer(), F);
    record->SetReadVarDataLength(0);
    return;
  }
  record->Allocate(0);
  file.Read(record->RawBuffer(), F + 4);
  const int32_t length = CheckReadVarDataLength(LoadInt32(record->RawBuffer() + F), fixedSize_);
  record->ReadVarData(file, static_cast<uint32_t>(length));
  CheckVarDataBounds(record->RawBuffer(), static_cast<unsigned long long>(F) + 4 + length);
  record->SetReadVarDataLength(length);
}

}  // namespace KBT
