// Error: the one exception type of the library, carrying one wide message.
// Thrown and caught by value; derived classes add no state of their own
// unless the Part that throws them says so.
#pragma once

#include "recordlib/message.h"
#include "recordlib/tstr.h"

namespace KBT {

class Error {
 public:
  // The template with no arguments: "@@" becomes "@", placeholders their
  // missing-argument text.
  explicit Error(const WChar* message) : message_(MSG_NoXL(message)) {}
  explicit Error(const char* message) : message_(MSG_NoXL(message)) {}
  // The text as it stands (usually built with MSG_NoXL first).
  explicit Error(const Tstr<WChar>& message) : message_(message.c_str(), message.Length()) {}
  Error(const Error& other) : message_(other.message_.c_str(), other.message_.Length()) {}
  Error& operator=(const Error& other) {
    if (this != &other) message_ = Tstr<WChar>(other.message_.c_str(), other.message_.Length());
    return *this;
  }

  Tstr<WChar> GetMessage() const { return message_; }

 private:
  Tstr<WChar> message_;
};

}  // namespace KBT
