#include "host/cli/kept_messages.h"

#include <string>

namespace VorlentCli {

bool IsReadByPeople(int status) {
  const int kind = status & 0x0FFFFFFF;
  return kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 6;
}

void KeptMessages::Add(VorlentHost::EngineMessage kept) {
  if (!IsReadByPeople(kept.status)) return;
  if (kept.text.size() > textUnits_) {
    const std::string note =
        " [" + std::to_string(kept.text.size() - textUnits_) + " more characters]";
    kept.text.resize(textUnits_);
    kept.text.append(note.begin(), note.end());
    kept.text.shrink_to_fit();
  }
  const size_t units = kept.text.size();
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
