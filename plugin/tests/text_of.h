// Small helpers of the plug-in's tests: texts as std::u16string, and the
// text of the Error a call throws.
#pragma once

#include <functional>
#include <string>

#include "recordlib/error.h"
#include "recordlib/tstr.h"

namespace plugin_test {

inline std::u16string U(const KBT::Tstr<KBT::WChar>& t) {
  return std::u16string(t.c_str(), t.Length());
}

inline std::string S(const KBT::Tstr<char>& t) {
  return std::string(t.c_str(), t.Length());
}

// The message of the Error f throws, or "<no error>".
inline std::u16string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const KBT::Error& e) {
    return U(e.GetMessage());
  }
  return u"<no error>";
}

}  // namespace plugin_test
