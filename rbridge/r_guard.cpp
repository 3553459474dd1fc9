/*
 * Prints failures through Rprintf; the Error overload narrows its wide message and hands it to the
 * text overload.
 */
#include "rbridge/r_guard.h"

namespace Vorlent::RBridge {

void PrintEntryFailure(const char* entryLine, const char* message) {
  Rprintf("%s", entryLine);
  Rprintf("%s", message);
  Rprintf("%s", "\n");
}

void PrintEntryFailure(const char* entryLine, const KBT::Error& error) {
  KBT::Tstr<KBT::WChar> message = error.GetMessage();
  KBT::Tstr<char> narrow = KBT::ConvertToAString(message.c_str(), message.Length());
  // The pointer is borrowed from narrow, which lives until this call returns.
  PrintEntryFailure(entryLine, narrow.c_str());
}

}  // namespace Vorlent::RBridge
