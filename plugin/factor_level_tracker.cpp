/*
 * Collects a field's distinct values in a sorted map, then numbers them for lookup. Add fills
 * either the narrow or the wide map, as wide_ selects, leaving each code 0 until NumberLevels
 * runs. Adding a new value after that would leave it without a code, so all records must come
 * first.
 */
#include "plugin/factor_level_tracker.h"

namespace KBT {

namespace {

// The view points into the caller's text, so it lives no longer than that; "ab", NUL, "c" with n =
// 4 gives "ab".
template <typename C>
std::basic_string_view<C> UpToNul(const C* text, size_t n) {
  if (!text) return {};
  size_t len = 0;
  while (len < n && text[len] != 0) ++len;
  return std::basic_string_view<C>(text, len);
}

// 0 can stand for "not found" because Number hands out codes from 1.
template <typename Map, typename View>
uint32_t Find(const Map& levels, View value) {
  auto found = levels.find(value);
  return found == levels.end() ? 0 : found->second;
}

// Map iteration follows key order, so "", "a" and "b" get 1, 2 and 3 whatever order they arrived
// in.
template <typename Map>
void Number(Map& levels) {
  uint32_t code = 0;
  for (auto& level : levels) level.second = ++code;
}

}  // namespace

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

bool FactorLevelTracker::Add(const RecordData* record) {
  if (wide_) {
    WStringVal v = field_->GetAsWString(record);
    std::u16string_view text = UpToNul(v.value.data, v.value.length);
    if (wideLevels_.find(text) == wideLevels_.end()) wideLevels_.emplace(text, 0);
  } else {
    AStringVal v = field_->GetAsAString(record);
    std::string_view text = UpToNul(v.value.data, v.value.length);
    if (narrowLevels_.find(text) == narrowLevels_.end()) narrowLevels_.emplace(text, 0);
  }
  // Exactly 100000 levels still returns false; the next distinct value returns true.
  return LevelCount() > kMaxLevels;
}

void FactorLevelTracker::NumberLevels() {
  if (wide_)
    Number(wideLevels_);
  else
    Number(narrowLevels_);
}

uint32_t FactorLevelTracker::CodeOf(std::string_view value) const {
  return Find(narrowLevels_, UpToNul(value.data(), value.size()));
}

uint32_t FactorLevelTracker::CodeOf(std::u16string_view value) const {
  return Find(wideLevels_, UpToNul(value.data(), value.size()));
}

void FactorLevelTracker::ForEachLevel(const std::function<void(std::string_view)>& narrow,
                                      const std::function<void(std::u16string_view)>& wide) const {
  if (wide_) {
    for (const auto& level : wideLevels_) wide(level.first);
  } else {
    for (const auto& level : narrowLevels_) narrow(level.first);
  }
}

}  // namespace KBT
