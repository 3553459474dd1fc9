// ConversionMessages: what the record library says of the values a write
// could not store as they were, gathered for R.
//
// Attached to a chunk's layout as its engine, it keeps each field conversion
// message and each field's limit message (the record library's own texts,
// "name: text" and "name: Field Conversion Error Limit Reached"), in the
// order they came, so that R can give them to the user as warnings once the
// chunk is written. The limit is the tool's VorlentConvErrorLimit when R has
// it (0 or less: none), else the record library's default.
#pragma once

#include <string>
#include <vector>

#include "rbridge/r_guard.h"
#include "recordlib/generic_engine_base.h"

namespace Vorlent::RBridge {

class ConversionMessages : public KBT::GenericEngineBase {
 public:
  // Takes the limit from R's global environment; a missing, non-numeric or
  // NA value leaves the record library's default.
  ConversionMessages();

  int OutputMessage(int type, const KBT::WChar* text) override;
  void RunOnWorkerThread(void (*function)(void*), void* argument) override { function(argument); }
  bool IsCanceled() override { return false; }

  const std::vector<std::string>& Texts() const { return texts_; }
  // The texts as an R character vector in UTF-8 (unprotected).
  SEXP AsRStrings() const;

 private:
  std::vector<std::string> texts_;
};

}  // namespace Vorlent::RBridge
