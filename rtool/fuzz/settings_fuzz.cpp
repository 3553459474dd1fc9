// ReadSettingsFile on a file of arbitrary bytes.
//
// Holds: a readable file always reads (true); the map holds exactly what the
// file's lines say: each line cut at its first "=" (a line is taken up to its
// first NUL), lines without one or with nothing before or after it skipped,
// key and value trimmed, keys without case, a later line replacing an earlier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "recordlib/fuzz/fuzz_support.h"
#include "rtool/settings_file.h"
#include "rtool/text_line_reader.h"

namespace {

using FuzzSupport::Require;
using KBT::SettingsMap;
using KBT::Tstr;
using KBT::WChar;

// The map the lines describe, built without the tokenizer.
SettingsMap Expected(const Tstr<WChar>& path) {
  SettingsMap map;
  KBT::TextLineReader reader(path.c_str());
  while (!reader.AtEnd()) {
    Tstr<WChar> line = reader.ReadLine();
    std::u16string text(line.c_str());  // up to the first NUL
    size_t eq = text.find(u'=');
    if (eq == std::u16string::npos || eq == 0 || eq + 1 == text.size()) continue;
    Tstr<WChar> key(text.data(), eq), value(text.data() + eq + 1, text.size() - eq - 1);
    key.Trim();
    value.Trim();
    map[KBT::WStringNoCase(key)] = value;
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzSupport::ScratchPath("settings");
  FuzzSupport::WriteScratch(path, data, size);
  Tstr<WChar> wide(path.c_str());
  SettingsMap got;
  Require(KBT::ReadSettingsFile(wide.c_str(), got), "a readable settings file failed");
  SettingsMap expected = Expected(wide);
  Require(got.size() == expected.size(), "the key count differs");
  for (auto g = got.begin(), e = expected.begin(); g != got.end(); ++g, ++e) {
    // Keys exactly (the first spelling stays), values exactly.
    Require(static_cast<const Tstr<WChar>&>(g->first) == static_cast<const Tstr<WChar>&>(e->first),
            "a key differs");
    Require(g->second == e->second, "a value differs");
  }
  return 0;
}
