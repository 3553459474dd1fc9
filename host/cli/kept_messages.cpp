/*
 * Sorts each message it accepts into a head list that fills once or a tail list that drops its
 * oldest entries when over its bounds, cutting long texts first.
 */
#include "host/cli/kept_messages.h"

#include <string>

namespace VorlentCli {

bool IsReadByPeople(int status) {
  const int kind = VorlentHost::StatusKind(status);
  return kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 6;
}

void KeptMessages::Add(int toolId, int status, const std::u16string& text) {
  if (!IsReadByPeople(status)) return;
  VorlentHost::EngineMessage kept{toolId, status, {}};
  if (text.size() > textUnits_) {
    size_t keep = textUnits_;
    // At a limit of 16384, a text of 20000 units keeps 16384 and notes 3616 more, or 16383 and
    // 3617 if the cut would split a pair.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    const std::string note = " [" + std::to_string(text.size() - keep) + " more characters]";
    kept.text.reserve(keep + note.size());
    kept.text.assign(text, 0, keep);
    kept.text.append(note.begin(), note.end());
  } else {
    kept.text = text;
  }
  const size_t units = kept.text.size();
  // Once a message has gone to the tail, the head stays closed even to one that would fit, or the
  // order would break. leftOut_ covers a tail that was emptied again.
  if (leftOut_ == 0 && last_.empty() && first_.size() < firstCount_ &&
      firstUnits_ + units <= sideUnits_) {
    firstUnits_ += units;
    first_.push_back(std::move(kept));
    return;
  }
  lastUnits_ += units;
  last_.push_back(std::move(kept));
  while (!last_.empty() && (last_.size() > lastCount_ || lastUnits_ > sideUnits_)) {
    lastUnits_ -= last_.front().text.size();
    last_.pop_front();
    ++leftOut_;
  }
}

}  // namespace VorlentCli
