/*
 * Reads a text file line by line and stores its trimmed key=value pairs in the caller's map.
 */
#include "rtool/settings_file.h"

#include "rtool/string_tokenizer.h"
#include "rtool/text_line_reader.h"

namespace KBT {

bool ReadSettingsFile(const WChar* path, SettingsMap& out) {
  try {
    TextLineReader reader(path);
    while (!reader.AtEnd()) {
      Tstr<WChar> line = reader.ReadLine();
      if (line.IsEmpty()) continue;
      WChar* text = line.Lock(-1);
      StringTokenizer tokens(text, StringTokenizer::kBorrow);
      WChar* key = tokens.Next(u"=");
      // Next() cut the line at "=", so the key then ends before the line does: in "a=b" after 1 of
      // 3 characters.
      bool hadEquals = key && key + WLen(key) < text + line.Length();
      WChar* value = tokens.Rest();
      if (!hadEquals || *key == 0 || *value == 0) continue;
      Tstr<WChar> k(key), v(value);
      k.Trim();
      v.Trim();
      out[WStringNoCase(k)] = v;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace KBT
