// Case-insensitive ordering of wide names and keys.
//
// The order is the record library's CompareNoCase over the one case fold
// (FoldCase): units are compared folded, and on a common prefix the shorter
// text orders first. It is a consistent total order on the folded texts, so
// maps keyed through it never see two keys that are "equal" to a third but
// not to each other. A null pointer is the empty text.
#pragma once

#include "recordlib/tstr.h"
#include "recordlib/wide_text.h"

namespace KBT {

struct CompareNoCaseUnicode {
  static int CompareNoCaseUTF16(const WChar* a, const WChar* b) {
    return CompareNoCase(a ? a : u"", WLen(a), b ? b : u"", WLen(b));
  }
};

// Less-than over wide texts for ordered maps.
struct LessNoCaseUTF16 {
  bool operator()(const Tstr<WChar>& a, const Tstr<WChar>& b) const {
    return CompareNoCase(a.c_str(), a.Length(), b.c_str(), b.Length()) < 0;
  }
};

}  // namespace KBT
