// KeptMessages: the run's messages that the command keeps for its report
// pages, in bounded memory however much the script prints.
//
// It keeps the first messages, up to kFirstCount of them or kSideUnits UTF-16
// units of text, and the last ones, up to as many, in the order they came;
// those between are counted, not kept. A text longer than kTextUnits is kept
// cut to that length, followed by a note of how many characters were cut.
// Only the messages a person reads are kept (not the engine's bookkeeping:
// done, layouts, record counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/engine.h"

namespace VorlentCli {

class KeptMessages {
 public:
  static constexpr size_t kFirstCount = 2000;
  static constexpr size_t kLastCount = 2000;
  static constexpr size_t kSideUnits = size_t{2} << 20;
  static constexpr size_t kTextUnits = 16384;

  KeptMessages() = default;
  // Smaller bounds, for tests.
  KeptMessages(size_t firstCount, size_t lastCount, size_t sideUnits, size_t textUnits)
      : firstCount_(firstCount),
        lastCount_(lastCount),
        sideUnits_(sideUnits),
        textUnits_(textUnits) {}

  // Keeps a copy of what it keeps of the text (at most kTextUnits units and
  // the note), never of the whole text. A cut never splits a surrogate pair:
  // it keeps one unit fewer rather than half of a character.
  void Add(int toolId, int status, const std::u16string& text);
  void Add(const VorlentHost::EngineMessage& message) {
    Add(message.toolId, message.status, message.text);
  }

  // The first messages kept, then the last ones; LeftOut() messages came
  // between them.
  const std::vector<VorlentHost::EngineMessage>& First() const { return first_; }
  const std::deque<VorlentHost::EngineMessage>& Last() const { return last_; }
  uint64_t LeftOut() const { return leftOut_; }

 private:
  size_t firstCount_ = kFirstCount;
  size_t lastCount_ = kLastCount;
  size_t sideUnits_ = kSideUnits;
  size_t textUnits_ = kTextUnits;
  std::vector<VorlentHost::EngineMessage> first_;
  size_t firstUnits_ = 0;
  std::deque<VorlentHost::EngineMessage> last_;
  size_t lastUnits_ = 0;
  uint64_t leftOut_ = 0;
};

// Whether a message is one a person reads (information, warnings, errors,
// field conversion errors), not the engine's bookkeeping.
bool IsReadByPeople(int status);

}  // namespace VorlentCli
