// FactorLevelTracker: the distinct values of one text, date or time field of
// an input, so that the field can reach R as a factor.
//
// While records arrive, Add collects every distinct value; a field that passes
// kMaxLevels distinct values is given up (Add says so) and travels as text.
// Before the input is streamed, NumberLevels gives the values their codes
// 1..n in sort order, and from then on the tracker is only read: CodeOfId
// gives each record's code at every serve, and the levels go out in code
// order as the field's factor levels.
//
// Order: unit by unit, unsigned (bytes of the Latin-1 text for the narrow
// types, UTF-16 units for WString and V_WString); a text sorts before every
// longer text that begins with it, so "" is first. Values are cut at their
// first NUL. A null value counts as the empty text.
//
// Each value gets an arrival id (0 for the first distinct value, 1 for the
// next, ...) when it first comes; the input stores each record's ids beside
// the record (the cache's side words), so that a serve finds a code by one
// array lookup, CodeOfId, and never searches the levels again. The values
// are kept back to back in one store per character type and found through an
// open-addressing hash table over their units.
//
// Threads: Add and NumberLevels on the engine thread, before the input's
// writer thread starts; afterwards any number of threads may read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recordlib/field_base.h"
#include "recordlib/record.h"

namespace KBT {

class FactorLevelTracker {
 public:
  static constexpr size_t kMaxLevels = 100000;

  // wide: the field's values are read as UTF-16 text (WString, V_WString);
  // otherwise as narrow text (String, V_String, Date, Time, DateTime).
  // sideWord: where the input keeps this field's id among a record's side
  // words.
  FactorLevelTracker(const FieldBase* field, bool wide, uint32_t sideWord = 0)
      : field_(field), wide_(wide), sideWord_(sideWord) {}

  // Whether a field of this type can travel as a factor (and gets a tracker).
  static bool TracksType(E_FieldType type);
  static bool IsWideType(E_FieldType type) {
    return type == E_FT_WString || type == E_FT_V_WString;
  }

  // Takes the record's value into the levels; true when the tracker now holds
  // more than kMaxLevels values and must be dropped.
  bool Add(const RecordData* record) {
    Probe p = Find(record);
    return p.isNew && Insert(record, p);
  }

  // Add in two steps, so that a caller can store the id before the value
  // counts: Find gives the value's id (for a new value, the id Insert will
  // give it); Insert, with the Probe of the same record, adds a new value and
  // says whether the tracker must be dropped.
  struct Probe {
    uint32_t id;
    bool isNew;
    size_t hash;
  };
  Probe Find(const RecordData* record) const;
  bool Insert(const RecordData* record, const Probe& probe);

  // Codes 1, 2, 3, ... in sort order.
  void NumberLevels();

  // The code of the value with this arrival id (numbered trackers only).
  uint32_t CodeOfId(uint32_t id) const { return id < codes_.size() ? codes_[id] : 0; }
  // The code of a value (0 when it is not a level, which a numbered tracker
  // never meets for the records it was given).
  uint32_t CodeOf(std::string_view value) const;
  uint32_t CodeOf(std::u16string_view value) const;

  const FieldBase* Field() const { return field_; }
  bool IsWide() const { return wide_; }
  uint32_t SideWord() const { return sideWord_; }
  size_t LevelCount() const { return wide_ ? wideLevels_.Count() : narrow_.Count(); }
  // Walks the levels in sort order (the order of their codes).
  void ForEachLevel(const std::function<void(std::string_view)>& narrow,
                    const std::function<void(std::u16string_view)>& wide) const;

 private:
  // The distinct texts of one character type, in arrival order, with a hash
  // table over them.
  template <typename C>
  class Levels {
   public:
    using View = std::basic_string_view<C>;
    size_t Count() const { return starts_.size() - 1; }
    View At(uint32_t id) const {
      return View(units_.data() + starts_[id], starts_[id + 1] - starts_[id]);
    }
    // The id of the value, or Count() with isNew when it is not there.
    Probe Find(View value) const;
    void Insert(View value, size_t hash);
    std::vector<uint32_t> SortedIds() const;

   private:
    size_t SlotOf(View value, size_t hash) const;
    void Grow();

    std::basic_string<C> units_;     // the texts back to back
    std::vector<size_t> starts_{0};  // text id is [starts_[id], starts_[id + 1])
    std::vector<uint32_t> hashes_;   // per id, the low bits of its hash
    std::vector<uint32_t> slots_;    // id + 1, 0 for an empty slot; a power of two long
  };

  std::string_view NarrowValue(const RecordData* record) const;
  std::u16string_view WideValue(const RecordData* record) const;

  const FieldBase* field_;
  bool wide_;
  uint32_t sideWord_;
  Levels<char> narrow_;
  Levels<char16_t> wideLevels_;
  std::vector<uint32_t> sorted_;  // ids in sort order (after NumberLevels)
  std::vector<uint32_t> codes_;   // per id, its code (after NumberLevels)
};

}  // namespace KBT
