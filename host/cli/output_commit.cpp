/*
 * Takes the outputs through finishing, checking, replacing and dropping in separate passes over
 * the list. A KBT::Error in one of the first three becomes text in the result, and one while
 * replacing also sends the loop back over the outputs already in place. The outcome stays Failed
 * unless a later step sets it.
 */
#include "host/cli/output_commit.h"

#include "host/cli/run_cancel.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

std::function<void(const OutputFile&)>& AfterReplace() {
  static std::function<void(const OutputFile&)> step;
  return step;
}

std::string Message(const KBT::Error& e) {
  return KBT::WideToUtf8(e.GetMessage());
}

}  // namespace

void SetAfterReplaceForTesting(std::function<void(const OutputFile&)> step) {
  AfterReplace() = std::move(step);
}

CommitResult CommitOutputs(const std::vector<OutputFile*>& outputs, RunContext context) {
  CommitResult result;
  result.written.assign(outputs.size(), false);
  try {
    for (OutputFile* out : outputs) {
      // Outputs after the break stay unfinished; BeginCommit below settles whether the run counts
      // as cancelled.
      if (g_cancelRequested != 0) break;
      context.outputName = out->OutputName();
      out->Finish(context);
    }
  } catch (const KBT::Error& e) {
    result.errors.push_back(Message(e));
    return result;
  }
  if (!BeginCommit()) {
    result.outcome = CommitResult::Outcome::Cancelled;
    return result;
  }
  try {
    for (OutputFile* out : outputs) out->CheckDestination();
  } catch (const KBT::Error& e) {
    result.errors.push_back(Message(e));
    return result;
  }
  // Declared outside the try so that the handler knows how far the loop got: if the third Replace
  // throws, replaced is 2, and indexes 1 and 0 are restored.
  size_t replaced = 0;
  try {
    for (; replaced < outputs.size(); ++replaced) {
      outputs[replaced]->Replace();
      result.written[replaced] = true;
      if (AfterReplace()) AfterReplace()(*outputs[replaced]);
    }
  } catch (const KBT::Error& e) {
    result.errors.push_back(Message(e));
    // The last replaced first, so that each destination gets back what it held.
    while (replaced-- > 0) {
      try {
        outputs[replaced]->Restore();
        // Not reached when Restore throws, so a failed undo leaves true here, and the loop still
        // goes on to the others.
        result.written[replaced] = false;
      } catch (const KBT::Error& undo) {
        result.errors.push_back(Message(undo));
      }
    }
    return result;
  }
  // Restore must not be called after this: with no kept path it would delete the output itself.
  for (OutputFile* out : outputs) out->DropReplaced();
  result.outcome = CommitResult::Outcome::Written;
  return result;
}

}  // namespace VorlentCli
