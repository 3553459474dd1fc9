/*
 * Turns UTF-8 text into the UTF-16 properties a tool is started with. A file is read whole,
 * stripped of its byte order mark and checked line by line, and its text is then either widened as
 * it stands or escaped and set inside the configuration element.
 */
#include "host/cli/tool_properties.h"

#include <cerrno>
#include <cstring>

#include "host/cli/cli_error.h"
#include "host/cli/field_text.h"
#include "host/cli/input_source.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

std::u16string Utf8ToUtf16(const std::string& text) {
  KBT::Tstr<KBT::WChar> w = KBT::Utf8ToWide(text.data(), text.size());
  return std::u16string(w.c_str(), w.Length());
}

std::u16string WrapScriptInProperties(const std::string& script, bool fullUpdate) {
  std::u16string wide = Utf8ToUtf16(script);
  // Escaped before it is joined to the markup, so a < or & in the script stays text and cannot end
  // the RScript element early.
  KBT::Tstr<KBT::WChar> escaped =
      KBT::EscapeAttributeOld(KBT::Tstr<KBT::WChar>(wide.c_str(), wide.size()));
  std::u16string xml = u"<Properties>\n  <Configuration>\n    <RScript>";
  xml.append(escaped.c_str(), escaped.Length());
  xml += u"</RScript>\n";
  if (fullUpdate) xml += u"    <UseFullUpdate value=\"True\"/>\n";
  xml += u"  </Configuration>\n</Properties>\n";
  return xml;
}

std::string ReadUtf8File(const std::string& path, const std::string& tempFolder) {
  // Read as an input is: a pipe or FIFO through a copy, while the cancel is
  // watched.
  InputSource source(path, TempParentFolder(tempFolder));
  std::string text(source.Size(), '\0');
  // Cut to the count ReadAt returns, so a shorter read leaves no zero bytes at the end.
  text.resize(source.ReadAt(0, text.data(), text.size()));
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // Each line on its own, so the fault can be placed.
  size_t line = 1, start = 0;
  // With "a\n" the second pass starts at 2, the text's size, finds no further newline and leaves
  // through the break.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view piece(text.data() + start, end - start);
    if (!TextIsOfType(KBT::E_FT_V_WString, piece)) {
      size_t column = 1;
      while (column <= piece.size() && TextIsOfType(KBT::E_FT_V_WString, piece.substr(0, column)))
        ++column;
      throw Utf8Error(path + ":" + std::to_string(line) + ":" + std::to_string(column) +
                      ": the text is not UTF-8");
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
    ++line;
  }
  return text;
}

}  // namespace VorlentCli
