/*
 * Settles the conversion error limit once, at construction, from an R global variable, then
 * gathers the conversion texts in UTF-8 as they arrive and copies them into a fresh R vector on
 * request.
 */
#include "rbridge/conversion_messages.h"

#include <climits>
#include <cmath>

#include "rbridge/utf8_names.h"
#include "recordlib/wide_text.h"

namespace Vorlent::RBridge {

namespace {

// The tool's value, or 0 when it has none that counts.
int ToolLimit() {
  SEXP value =
      RGuarded([] { return Rf_findVarInFrame(R_GlobalEnv, Rf_install("VorlentConvErrorLimit")); });
  if (Rf_xlength(value) != 1) return 0;
  double v = 0;
  switch (TYPEOF(value)) {
    case INTSXP:
      // NA_INTEGER is the smallest int; untested, it would count as below 1 and give -1.
      if (INTEGER(value)[0] == NA_INTEGER) return 0;
      v = INTEGER(value)[0];
      break;
    case REALSXP:
      v = REAL(value)[0];
      if (std::isnan(v)) return 0;
      break;
    default:
      return 0;
  }
  // Tested before the cast, which is undefined for a double beyond int's range.
  if (v >= INT_MAX) return INT_MAX;
  // 2.9 gives 2; 0, 0.5 and -3 give -1, as 0 already means no usable value.
  return v < 1 ? -1 : static_cast<int>(v);
}

}  // namespace

ConversionMessages::ConversionMessages() {
  const int limit = ToolLimit();
  if (limit != 0) ConvErrorLimit = limit;
}

int ConversionMessages::OutputMessage(int type, const KBT::WChar* text) {
  if (type != KBT::MT_FieldConversionError && type != KBT::MT_FieldConversionLimitReached) return 0;
  texts_.push_back(EncodeUtf8Name(text, KBT::WLen(text)));
  return 0;
}

SEXP ConversionMessages::AsRStrings() const {
  return RGuarded([this] {
    // Rf_mkCharLenCE allocates and may start a collection, so the vector stays protected while it
    // fills.
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(texts_.size())));
    for (size_t i = 0; i < texts_.size(); ++i) {
      SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                     Rf_mkCharLenCE(texts_[i].data(), static_cast<int>(texts_[i].size()), CE_UTF8));
    }
    UNPROTECT(1);
    return out;
  });
}

}  // namespace Vorlent::RBridge
