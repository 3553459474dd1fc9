/*
 * Collects the distinct texts of a field and turns them into sorted, 1-based codes. A record's
 * value is cut to a view, hashed and looked up; the resulting Probe carries the hash on to Insert,
 * so a new value is hashed once. Narrow and wide texts have separate stores, and wide_ selects the
 * one that is filled. NumberLevels then ranks the arrival ids, and a value inserted after it has
 * no code until it runs again.
 */
#include "plugin/factor_level_tracker.h"

#include <algorithm>
#include <numeric>

namespace KBT {

namespace {

template <typename C>
std::basic_string_view<C> UpToNul(const C* text, size_t n) {
  // A null pointer gives the empty view, so it shares one level with the empty text.
  if (!text) return {};
  size_t len = 0;
  while (len < n && text[len] != 0) ++len;
  return std::basic_string_view<C>(text, len);
}

template <typename C>
size_t HashOf(std::basic_string_view<C> value) {
  return std::hash<std::basic_string_view<C>>()(value);
}

// The table is kept at most half full.
constexpr size_t kFirstSlots = 64;

}  // namespace

template <typename C>
size_t FactorLevelTracker::Levels<C>::SlotOf(View value, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t low = static_cast<uint32_t>(hash);
  // Linear probing needs a non-empty table and stops at the first empty slot, which the half-full
  // limit guarantees. The stored hash bits are compared first to spare most text comparisons.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = slots_[slot];
    if (entry == 0) return slot;
    const uint32_t id = entry - 1;
    if (hashes_[id] == low && At(id) == value) return slot;
  }
}

template <typename C>
FactorLevelTracker::Probe FactorLevelTracker::Levels<C>::Find(View value) const {
  const size_t hash = HashOf(value);
  if (!slots_.empty()) {
    const uint32_t entry = slots_[SlotOf(value, hash)];
    if (entry != 0) return {entry - 1, false, hash};
  }
  return {static_cast<uint32_t>(Count()), true, hash};
}

template <typename C>
void FactorLevelTracker::Levels<C>::Grow() {
  std::vector<uint32_t> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t entry : slots_) {
    if (entry == 0) continue;
    // Entries are placed again from their stored hash bits, without reading the texts; all are
    // distinct, so only a free slot is sought.
    size_t slot = hashes_[entry - 1] & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }
  slots_.swap(slots);
}

template <typename C>
void FactorLevelTracker::Levels<C>::Insert(View value, size_t hash) {
  // Growing comes before SlotOf, which cannot work on an empty table and whose slot would be stale
  // after a move. With 64 slots, the 33rd value gives 66 > 64 and doubles the table to 128.
  if ((Count() + 1) * 2 > slots_.size()) Grow();
  const size_t slot = SlotOf(value, hash);
  if (slots_[slot] != 0) return;  // there already
  units_.append(value.data(), value.size());
  starts_.push_back(units_.size());
  hashes_.push_back(static_cast<uint32_t>(hash));
  slots_[slot] = static_cast<uint32_t>(Count());  // the new id + 1
}

// Unit by unit, unsigned, a prefix first: the order of basic_string_view for
// char (compared as unsigned bytes) and char16_t (unsigned units).
template <typename C>
std::vector<uint32_t> FactorLevelTracker::Levels<C>::SortedIds() const {
  std::vector<uint32_t> ids(Count());
  std::iota(ids.begin(), ids.end(), 0u);
  std::sort(ids.begin(), ids.end(), [this](uint32_t a, uint32_t b) { return At(a) < At(b); });
  return ids;
}

bool FactorLevelTracker::TracksType(E_FieldType type) {
  switch (type) {
    case E_FT_String:
    case E_FT_WString:
    case E_FT_V_String:
    case E_FT_V_WString:
    case E_FT_Date:
    case E_FT_Time:
    case E_FT_DateTime:
      return true;
    default:
      return false;
  }
}

std::string_view FactorLevelTracker::NarrowValue(const RecordData* record) const {
  AStringVal v = field_->GetAsAString(record);
  return UpToNul(v.value.data, v.value.length);
}

std::u16string_view FactorLevelTracker::WideValue(const RecordData* record) const {
  WStringVal v = field_->GetAsWString(record);
  return UpToNul(v.value.data, v.value.length);
}

FactorLevelTracker::Probe FactorLevelTracker::Find(const RecordData* record) const {
  return wide_ ? wideLevels_.Find(WideValue(record)) : narrow_.Find(NarrowValue(record));
}

bool FactorLevelTracker::Insert(const RecordData* record, const Probe& probe) {
  if (!probe.isNew) return false;
  if (wide_)
    wideLevels_.Insert(WideValue(record), probe.hash);
  else
    narrow_.Insert(NarrowValue(record), probe.hash);
  // The value is already stored when this turns true, first at 100001 levels.
  return LevelCount() > kMaxLevels;
}

void FactorLevelTracker::NumberLevels() {
  sorted_ = wide_ ? wideLevels_.SortedIds() : narrow_.SortedIds();
  codes_.assign(sorted_.size(), 0);
  // Inverts the sorted ids: arrivals "b", "a", "c" give sorted_ {1, 0, 2} and codes_ {2, 1, 3}.
  for (size_t rank = 0; rank < sorted_.size(); ++rank)
    codes_[sorted_[rank]] = static_cast<uint32_t>(rank + 1);
}

uint32_t FactorLevelTracker::CodeOf(std::string_view value) const {
  // The argument is cut like the stored values, or a text with an embedded NUL would never match
  // its level.
  Probe p = narrow_.Find(UpToNul(value.data(), value.size()));
  return p.isNew ? 0 : CodeOfId(p.id);
}

uint32_t FactorLevelTracker::CodeOf(std::u16string_view value) const {
  Probe p = wideLevels_.Find(UpToNul(value.data(), value.size()));
  return p.isNew ? 0 : CodeOfId(p.id);
}

void FactorLevelTracker::ForEachLevel(const std::function<void(std::string_view)>& narrow,
                                      const std::function<void(std::u16string_view)>& wide) const {
  // Numbered trackers walk their codes' order; others sort for the walk.
  std::vector<uint32_t> unnumbered;
  const std::vector<uint32_t>* order = &sorted_;
  // Differing sizes mean sorted_ is missing or older than the last insert, so it cannot be used
  // for the walk.
  if (sorted_.size() != LevelCount()) {
    unnumbered = wide_ ? wideLevels_.SortedIds() : narrow_.SortedIds();
    order = &unnumbered;
  }
  for (uint32_t id : *order) {
    if (wide_)
      wide(wideLevels_.At(id));
    else
      narrow(narrow_.At(id));
  }
}

}  // namespace KBT
