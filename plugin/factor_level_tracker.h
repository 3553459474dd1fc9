// FactorLevelTracker: the distinct values of one text, date or time field of
// an input, so that the field can reach R as a factor.
//
// While records arrive, Add collects every distinct value; a field that passes
// kMaxLevels distinct values is given up (Add says so) and travels as text.
// Before the input is streamed, NumberLevels gives the values their codes
// 1..n in sort order, and from then on the tracker is only read: CodeOf finds a
// value's code for every record of every serve, and the levels go out in code
// order as the field's factor levels.
//
// Order: unit by unit, unsigned (bytes of the Latin-1 text for the narrow
// types, UTF-16 units for WString and V_WString); a text sorts before every
// longer text that begins with it, so "" is first. Values are cut at their
// first NUL. A null value counts as the empty text.
//
// Threads: Add and NumberLevels on the engine thread, before the input's
// writer thread starts; afterwards any number of threads may read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "recordlib/field_base.h"
#include "recordlib/record.h"

namespace KBT {

class FactorLevelTracker {
 public:
  static constexpr size_t kMaxLevels = 100000;

  // wide: the field's values are read as UTF-16 text (WString, V_WString);
  // otherwise as narrow text (String, V_String, Date, Time, DateTime).
  FactorLevelTracker(const FieldBase* field, bool wide) : field_(field), wide_(wide) {}

  // Whether a field of this type can travel as a factor (and gets a tracker).
  static bool TracksType(E_FieldType type);
  static bool IsWideType(E_FieldType type) {
    return type == E_FT_WString || type == E_FT_V_WString;
  }

  // Takes the record's value into the levels; true when the tracker now holds
  // more than kMaxLevels values and must be dropped.
  bool Add(const RecordData* record);
  // Codes 1, 2, 3, ... in sort order.
  void NumberLevels();

  // The code of a value (0 when it is not a level, which a numbered tracker
  // never meets for the records it was given).
  uint32_t CodeOf(std::string_view value) const;
  uint32_t CodeOf(std::u16string_view value) const;

  const FieldBase* Field() const { return field_; }
  bool IsWide() const { return wide_; }
  size_t LevelCount() const { return wide_ ? wideLevels_.size() : narrowLevels_.size(); }
  // Walks the levels in sort order (the order of their codes).
  void ForEachLevel(const std::function<void(std::string_view)>& narrow,
                    const std::function<void(std::u16string_view)>& wide) const;

 private:
  const FieldBase* field_;
  bool wide_;
  std::map<std::string, uint32_t, std::less<>> narrowLevels_;
  std::map<std::u16string, uint32_t, std::less<>> wideLevels_;
};

}  // namespace KBT
