/*
 * Turns the raw R values of a .Call into C++ ones, checking type and length before an element is
 * read and throwing when a value does not fit.
 */
#include "rbridge/entry_arguments.h"

#include <cmath>
#include <stdexcept>

#include "recordlib/error.h"
#include "recordlib/latin1.h"

namespace Vorlent::RBridge {

std::string StreamNameArgument(SEXP name) {
  if (TYPEOF(name) != STRSXP || Rf_xlength(name) != 1) {
    throw std::invalid_argument("Expecting a single string value for the stream name.");
  }
  SEXP text = STRING_ELT(name, 0);
  if (text == NA_STRING) throw std::invalid_argument("The stream name is NA.");
  // LENGTH of a CHARSXP counts bytes, not characters, and the bytes are copied without
  // translation.
  return std::string(CHAR(text), static_cast<size_t>(LENGTH(text)));
}

KBT::Tstr<KBT::WChar> WidenBytes(const std::string& bytes) {
  return KBT::ConvertToWString(bytes.data(), static_cast<long long>(bytes.size()));
}

long long ChunkArgument(SEXP chunk) {
  if (Rf_xlength(chunk) != 1)
    throw std::invalid_argument("Expecting a single value for the chunk.");
  double value;
  switch (TYPEOF(chunk)) {
    case LGLSXP:
      // NA becomes NaN, so the one range check below refuses it whatever the vector's type; TRUE
      // gives 1.
      value = LOGICAL(chunk)[0] == NA_LOGICAL ? NAN : LOGICAL(chunk)[0];
      break;
    case INTSXP:
      value = INTEGER(chunk)[0] == NA_INTEGER ? NAN : INTEGER(chunk)[0];
      break;
    case REALSXP:
      value = REAL(chunk)[0];
      break;
    default:
      throw std::invalid_argument("The chunk is not compatible with requested type (a number).");
  }
  // NaN fails both tests; a chunk of 2^63 and above has no int64 value.
  if (!(value >= 0) || !(value < 9223372036854775808.0)) {
    throw KBT::Error("The chunk size must be a number of records from 0 up (0 reads all).");
  }
  // The range was tested before truncation, so -0.5 is refused, while 0.5 becomes 0 and asks for
  // all records.
  return static_cast<long long>(std::trunc(value));
}

}  // namespace Vorlent::RBridge
