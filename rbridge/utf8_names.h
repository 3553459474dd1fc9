// Field names between R's strings (UTF-8) and the layout's UTF-16 names.
//
// R on this platform keeps its strings in UTF-8; a layout's names are UTF-16.
// Names are decoded and encoded as the values are, so that "größe" or a Greek
// name keeps its characters on both ways. Bad input takes the Latin-1 reading
// (KBT::BadUnits::kLatin1): bytes that are not UTF-8 (a name of another
// encoding R could not translate) each become the UTF-16 unit of the same
// value, so a name of one byte per character keeps its characters; a UTF-16
// unit that has no UTF-8 form (a lone surrogate) becomes '?'.
#pragma once

#include <cstddef>
#include <string>

#include "recordlib/tstr.h"

namespace Vorlent::RBridge {

KBT::Tstr<KBT::WChar> DecodeUtf8Name(const char* bytes, size_t n);
std::string EncodeUtf8Name(const KBT::WChar* units, size_t n);

}  // namespace Vorlent::RBridge
