// WStringNoCase: a wide text compared without regard to case (field names).
//
// It shares its buffer exactly as Tstr does and converts to and from
// Tstr<WChar> by sharing the block. Comparison and hashing use the library's
// one case fold (FoldCase), so the name index and name comparison agree.
#pragma once

#include <cstddef>
#include <functional>

#include "recordlib/tstr.h"
#include "recordlib/wide_text.h"

namespace KBT {

class WStringNoCase : public Tstr<WChar> {
 public:
  WStringNoCase() = default;
  WStringNoCase(const WChar* text) : Tstr<WChar>(text) {}              // NOLINT: implicit by design
  WStringNoCase(const Tstr<WChar>& text) : Tstr<WChar>(text) {}        // NOLINT
  WStringNoCase(Tstr<WChar>&& text) : Tstr<WChar>(std::move(text)) {}  // NOLINT

  // <0, 0 or >0; folded units over the shorter length, then the shorter first.
  static int CompareNoCase(const Tstr<WChar>& a, const Tstr<WChar>& b) {
    return KBT::CompareNoCase(a.c_str(), a.Length(), b.c_str(), b.Length());
  }
  int Compare(const Tstr<WChar>& other) const { return CompareNoCase(*this, other); }
  uint32_t Hash() const { return HashNoCase(c_str(), Length()); }

  friend bool operator==(const WStringNoCase& a, const WStringNoCase& b) {
    return CompareNoCase(a, b) == 0;
  }
  friend bool operator!=(const WStringNoCase& a, const WStringNoCase& b) { return !(a == b); }
  friend bool operator<(const WStringNoCase& a, const WStringNoCase& b) {
    return CompareNoCase(a, b) < 0;
  }
};

struct WStringNoCaseHash {
  size_t operator()(const WStringNoCase& s) const { return s.Hash(); }
};

}  // namespace KBT
