// StartThread: starts a thread of the plug-in, or throws Error naming what the
// thread was for and why the system refused it ("Could not start a thread to
// write the input "a" to R: Resource temporarily unavailable"), so that a
// process out of threads or memory is not reported as a failing pipe.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/glot.h"
#include "platform/win32_error.h"
#include "recordlib/error.h"
#include "recordlib/tstr.h"

namespace KBT {

// Fills the message's reason from a refused thread start.
[[noreturn]] inline void ThrowThreadNotStarted(const Tstr<WChar>& purpose,
                                               const std::system_error& e) {
  throw Error(Glot::s_pOneLang->XL("Could not start a thread to @1: @2", purpose.c_str(),
                                   SystemErrorText(e.code().value()).c_str()));
}

// purpose: what the thread does, as it completes "Could not start a thread to ...".
template <class Function>
std::thread StartThread(const Tstr<WChar>& purpose, Function&& function) {
  try {
    return std::thread(std::forward<Function>(function));
  } catch (const std::system_error& e) {
    ThrowThreadNotStarted(purpose, e);
  }
}

}  // namespace KBT
