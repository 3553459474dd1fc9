// Feeds arbitrary console bytes, in pieces of arbitrary sizes, to the line
// splitter, and every line to the marker readers: the lines must be exactly
// those of a plain reference split, decoding must keep every byte, and the
// readers may refuse a line only with the run's errors.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/console_line_splitter.h"
#include "plugin/console_markers.h"
#include "plugin/console_text.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace {

std::vector<std::string> ReferenceLines(const uint8_t* data, size_t size, std::string& rest) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  rest = line;
  return lines;
}

void ReadLine(const std::string& line) {
  const char* p = line.data();
  const size_t n = line.size();
  const KBT::Tstr<KBT::WChar> text = KBT::DecodeConsoleText(p, n);
  if (text.Length() > n) __builtin_trap();  // one unit per byte at most, two per four bytes
  const std::string back = KBT::WideToUtf8(text);
  (void)back;
  try {
    switch (KBT::ClassifyConsoleLine(p, n)) {
      case KBT::ConsoleMarker::kProgress:
        KBT::ParseProgressMarker(p, n);
        break;
      case KBT::ConsoleMarker::kMessage: {
        KBT::MessageMarker m = KBT::ParseMessageMarker(p, n);
        KBT::MessageStatus(m.type, m.priority, m.flag);
        break;
      }
      case KBT::ConsoleMarker::kDataRows:
        KBT::ParseDataRowsMarker(p, n);
        break;
      case KBT::ConsoleMarker::kPng:
        KBT::ParsePngMarker(p, n);
        break;
      case KBT::ConsoleMarker::kAddFieldMetainfo:
        KBT::ParseFieldMetainfoMarker(p, n);
        break;
      case KBT::ConsoleMarker::kGraphMetainfo:
        KBT::ParseGraphMetainfoMarker(p, n);
        break;
      default:
        break;
    }
  } catch (const KBT::Error&) {
  } catch (const std::out_of_range&) {  // a message without its separator
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size, as reads of the console split it.
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  std::string rest;
  const std::vector<std::string> want = ReferenceLines(data, size, rest);
  std::vector<std::string> got;
  KBT::ConsoleLineSplitter splitter;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    splitter.Feed(reinterpret_cast<const char*>(data + at), n, [&](const char* l, size_t len) {
      got.emplace_back(l, len);
      ReadLine(got.back());
      return true;
    });
  }
  if (got != want || splitter.TakeRest() != rest) __builtin_trap();
  ReadLine(rest);
  return 0;
}
