// Splits arbitrary field-metadata marker lines: every piece must be non-empty
// and free of the separator, the pieces must be the line's own text in order,
// and the reader may refuse a line only with the run's errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/console_markers.h"
#include "plugin/console_text.h"
#include "recordlib/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line =
      "__VorlentAddFieldMetainfo\a" + std::string(reinterpret_cast<const char*>(data), size);
  const std::vector<KBT::Tstr<KBT::WChar>> pieces =
      KBT::SplitMarkerFields(line.data(), line.size());
  const KBT::Tstr<KBT::WChar> whole = KBT::DecodeConsoleText(line.data(), line.size());
  size_t at = 0;
  for (const auto& p : pieces) {
    if (p.IsEmpty()) __builtin_trap();
    for (size_t i = 0; i < p.Length(); ++i)
      if (p[i] == u'\a') __builtin_trap();
    // Each piece is the next run of the decoded line between separators.
    while (at < whole.Length() && whole[at] == u'\a') ++at;
    for (size_t i = 0; i < p.Length(); ++i, ++at)
      if (at >= whole.Length() || whole[at] != p[i]) __builtin_trap();
  }
  try {
    KBT::FieldMetainfoMarker m = KBT::ParseFieldMetainfoMarker(line.data(), line.size());
    if (m.output < 1 || m.output > 5 || m.name.IsEmpty() || m.type.IsEmpty()) __builtin_trap();
  } catch (const KBT::Error&) {
  }
  try {
    const std::string graph = "__VorlentGraphMetainfo" + line.substr(25);
    const int output = KBT::ParseGraphMetainfoMarker(graph.data(), graph.size());
    if (output < 1 || output > 5) __builtin_trap();
  } catch (const KBT::Error&) {
  }
  return 0;
}
