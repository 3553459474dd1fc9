#include "host/cli/tool_properties.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
  KBT::Tstr<KBT::WChar> escaped =
      KBT::EscapeAttributeOld(KBT::Tstr<KBT::WChar>(wide.c_str(), wide.size()));
  std::u16string xml = u"<Properties>\n  <Configuration>\n    <RScript>";
  xml.append(escaped.c_str(), escaped.Length());
  xml += u"</RScript>\n";
  if (fullUpdate) xml += u"    <UseFullUpdate value=\"True\"/>\n";
  xml += u"  </Configuration>\n</Properties>\n";
  return xml;
}

namespace {

// The bytes of a stream, copied as an input is while the cancel is watched.
std::string ReadStream(const std::string& path, const std::string& tempFolder) {
  InputSource source(path, TempParentFolder(tempFolder));
  std::string bytes(source.Size(), '\0');
  bytes.resize(source.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

std::string ReadUtf8File(const std::string& path, const std::string& tempFolder) {
  std::string text;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    text = ReadStream(path, tempFolder);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Utf8Error(path + ": " + std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw Utf8Error(path + ": " + std::strerror(errno));
    text = buf.str();
  }
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // Each line on its own, so the fault can be placed.
  size_t line = 1, start = 0;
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
