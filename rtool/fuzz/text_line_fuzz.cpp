// TextLineReader on a file of arbitrary bytes.
//
// Holds: the reader ends; the encoding is the one the byte-order mark names;
// the lines are the file's text cut at each line feed, carriage returns
// dropped, with no empty line invented after a final line feed: exactly so
// for Latin-1 and UTF-16 (a plain split of the bytes says which units), and
// for UTF-8 the split bytes decoded one line at a time. An odd last byte of a
// UTF-16 file ends the final line and adds nothing to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "recordlib/utf8_text.h"
#include "rtool/text_line_reader.h"

namespace {

using FuzzSupport::Fail;
using FuzzSupport::Require;
using KBT::TextLineReader;
using KBT::Tstr;
using KBT::WChar;

// The units of the file after its mark, and the expected encoding. An odd
// last byte of a UTF-16 file is no unit, but it ends the final line (so after
// a line feed it makes one empty line): `oddByte` tells.
std::u16string Units(const uint8_t* d, size_t n, int& encoding, size_t& start, bool& oddByte) {
  std::u16string units;
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) {
    encoding = TextLineReader::kUtf16LE;
    oddByte = n % 2 == 1;
    for (size_t i = 2; i + 1 < n; i += 2)
      units.push_back(static_cast<char16_t>(d[i] | d[i + 1] << 8));
  } else if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) {
    encoding = TextLineReader::kUtf16BE;
    oddByte = n % 2 == 1;
    for (size_t i = 2; i + 1 < n; i += 2)
      units.push_back(static_cast<char16_t>(d[i] << 8 | d[i + 1]));
  } else {
    encoding = n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF ? TextLineReader::kUtf8
                                                                      : TextLineReader::kLatin1;
    start = encoding == TextLineReader::kUtf8 ? 3 : 0;
    for (size_t i = start; i < n; ++i) units.push_back(d[i]);
  }
  return units;
}

// Cut at line feeds, carriage returns dropped; a final line feed ends the
// last line and starts none.
std::vector<std::u16string> Split(const std::u16string& units, bool oddByte) {
  std::vector<std::u16string> lines;
  std::u16string line;
  bool open = false;
  for (char16_t u : units) {
    open = true;
    if (u == u'\n') {
      lines.push_back(line);
      line.clear();
      open = false;
    } else if (u != u'\r') {
      line.push_back(u);
    }
  }
  if (open || oddByte) lines.push_back(line);
  return lines;
}

std::u16string Text(const Tstr<WChar>& t) {
  return std::u16string(t.c_str(), t.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzSupport::ScratchPath("text-line");
  FuzzSupport::WriteScratch(path, data, size);
  int encoding = 0;
  size_t start = 0;
  bool oddByte = false;
  std::vector<std::u16string> expected =
      Split(Units(data, size, encoding, start, oddByte), oddByte);

  std::vector<std::u16string> lines;
  try {
    TextLineReader reader(Tstr<WChar>(path.c_str()).c_str());
    Require(reader.GetEncoding() == encoding, "the encoding differs from the mark");
    while (!reader.AtEnd()) {
      Require(lines.size() <= size, "more lines than bytes");
      lines.push_back(Text(reader.ReadLine()));
    }
  } catch (const KBT::Error& e) {
    FuzzSupport::PrintMessage(e);
    Fail("a readable file failed");
  }
  Require(lines.size() == expected.size(), "the line count differs");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (encoding == TextLineReader::kUtf8) {
      std::string bytes(expected[i].begin(), expected[i].end());
      expected[i] = Text(KBT::Utf8ToWide(bytes.data(), bytes.size()));
    } else if (!expected[i].empty() && expected[i].back() == 0) {
      // Tstr's rule for a text that ends in NUL: it ends at its first NUL.
      expected[i].resize(expected[i].find(u'\0'));
    }
    Require(lines[i] == expected[i], "a line differs");
  }
  return 0;
}
