// RecordCopier: copies chosen fields from records of one layout (the source)
// into records of another (the destination), record after record.
//
// The field pairs are named once and compiled into copy steps:
//   raw step        the fields agree (type, raw size, size, and the scale of a
//                   FixedDecimal): their fixed bytes are copied, null byte
//                   included; neighbouring raw steps merge into one memcpy;
//   var-data step   the same for fields whose value lives in the variable
//                   data: the value is re-encoded into the destination's slot;
//   conversion step the fields differ: the value goes through the source's
//                   getter and the destination's setter, with their messages.
// Steps run in the order of their source field's offset (then the
// destination's), whatever order the pairs were added in, so the items of the
// destination's variable data always come out in the same order.
//
// A var-data value longer than the destination allows is copied the way the
// conversion path copies it, so its truncation is reported alike.
//
// The layouts are referenced, not copied: they must outlive the copier and
// stay unchanged. A copier, its two layouts and their fields serve one thread
// at a time (Copy writes the fields' scratch buffers and the copier's own).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "recordlib/field_base.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/tstr.h"

namespace KBT {

class RecordCopier {
 public:
  // One compiled copy step.
  struct CopyCmd {
    int32_t sourceOffset = 0;  // the sort key
    int32_t destOffset = 0;
    int32_t rawSize = 0;  // after merging: the bytes of all merged fields
    int32_t sourceFieldNum = 0;
    int32_t destFieldNum = 0;
    bool convert = false;      // through getter and setter
    bool varData = false;      // re-encode the var-data slot
    int32_t destMaxBytes = 0;  // var-data steps: the destination's GetMaxBytes
  };

  // quiet: conversion steps between fields of the same type take the
  // destination field's engine away, so it reports nothing. decimalSeparator
  // ',' turns '.' and ',' around where numbers and text meet.
  RecordCopier(const RecordInfo* source, const RecordInfo* destination, bool quiet = false,
               char decimalSeparator = '.');

  // Queues one pair, destination field number first. Not checked: both must
  // be valid positions of their layouts.
  void Add(int destinationField, int sourceField);
  // Compiles the queued pairs; may be called again after more Add calls.
  void DoneAdding();
  // Copies one record; compiles queued pairs first. The destination must be a
  // record of the destination layout, the source bytes of the source layout.
  void Copy(Record* destination, const RecordData* source) const;
  // Sets every destination field null, in layout order.
  void SetDestToNull(Record* destination) const;
  // The text with '.' and ',' exchanged (up to its first NUL); the result
  // lives in the copier until the next call.
  const Tstr<char>& ConvertDecimalSep(const AStringVal& text) const;

 private:
  void DoAdd(int destinationField, int sourceField) const;
  void Compile() const;
  void Convert(const CopyCmd& step, Record* destination, const RecordData* source) const;
  void CopyVarData(const CopyCmd& step, Record* destination, const RecordData* source) const;

  const RecordInfo* source_;
  const RecordInfo* destination_;
  bool quiet_;
  mutable std::vector<std::pair<int, int>> pending_;  // (destination, source)
  mutable std::vector<CopyCmd> steps_;
  mutable Tstr<char> separatorText_;
  char decimalSeparator_;
};

}  // namespace KBT
