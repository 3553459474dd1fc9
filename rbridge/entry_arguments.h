// The entry points' arguments from R, converted as Rcpp would (a failure is
// an exception the entry point's guard reports), with the values R's code
// must never pass refused rather than cast.
#pragma once

#include <string>

#include "rbridge/r_guard.h"
#include "recordlib/tstr.h"

namespace Vorlent::RBridge {

// A character vector of length 1, not NA: its bytes.
std::string StreamNameArgument(SEXP name);
// The bytes, each widened to one UTF-16 unit of the same value.
KBT::Tstr<KBT::WChar> WidenBytes(const std::string& bytes);
// A number of length 1, truncated toward zero: a count of records from 0 up.
long long ChunkArgument(SEXP chunk);

}  // namespace Vorlent::RBridge
