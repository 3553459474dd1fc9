// How the bridge's C++ meets R's error handling.
//
// R reports errors and interrupts with longjmp, which would skip the
// destructors of every C++ frame it crosses. So each R API call that can
// fail (allocation, coercion, attribute setting) runs inside RGuarded: its
// callable holds no C++ object with a destructor, and an R error inside it
// comes out as a C++ exception (Rcpp's unwind protection). R code that is
// evaluated (as.character, as.list, as.data.frame) goes through Rcpp_eval,
// which catches R's condition and throws its message.
//
// GuardedEntry is the error convention of every .Call entry point: nothing
// leaves it as an exception. A failure prints the entry point's line, the
// message and a line feed, and the call answers FALSE. A longjmp caught on
// its way (memory exhaustion inside R's allocator) is passed on to R once
// every C++ frame is gone, so R reports its own error as usual; an interrupt
// is passed on the same way.
#pragma once

#include "recordlib/error.h"
#include "recordlib/latin1.h"

// Rcpp after the record library, so that R's macros cannot reach its headers.
#include <Rcpp.h>

#include <exception>

namespace Vorlent::RBridge {

template <typename F>
SEXP RGuarded(F&& f) {
  using Fn = std::remove_reference_t<F>;
  return Rcpp::unwindProtect([](void* data) -> SEXP { return (*static_cast<Fn*>(data))(); },
                             const_cast<void*>(static_cast<const void*>(&f)));
}

// Prints one failure under the convention: the line naming the entry point,
// then the message, then a line feed. The texts are never format strings.
void PrintEntryFailure(const char* entryLine, const char* message);
void PrintEntryFailure(const char* entryLine, const KBT::Error& error);

template <typename Body>
SEXP GuardedEntry(const char* entryLine, Body&& body) {
  SEXP result = R_NilValue;
  bool failed = false;
  bool interrupted = false;
  SEXP jumpToken = nullptr;
  try {
    result = body();
  } catch (const KBT::Error& e) {
    PrintEntryFailure(entryLine, e);
    failed = true;
  } catch (const Rcpp::LongjumpException& e) {
    PrintEntryFailure(entryLine, "R raised an error while the call ran.");
    jumpToken = e.token;
  } catch (const Rcpp::internal::InterruptedException&) {
    interrupted = true;
  } catch (const std::bad_alloc&) {
    PrintEntryFailure(entryLine, "Not enough memory.");
    failed = true;
  } catch (const std::exception& e) {
    PrintEntryFailure(entryLine, e.what());
    failed = true;
  } catch (...) {
    PrintEntryFailure(entryLine, "An unknown error occurred.");
    failed = true;
  }
  if (jumpToken) Rcpp::internal::resumeJump(jumpToken);
  if (interrupted) Rf_onintr();
  if (failed) return Rf_ScalarLogical(FALSE);
  return result;
}

}  // namespace Vorlent::RBridge
