/*
 * Recognises marker lines in R's console output and turns their arguments into numbers and text.
 * ClassifyConsoleLine names the kind of a line; the same line then goes to the matching Parse
 * function, which relies on that and does not check the prefix again. Arguments are found at fixed
 * columns or, for the metainfo markers, by splitting the decoded line at BEL characters. A refused
 * line ends in an exception, either an Error with translated text or std::out_of_range for a
 * message without its separator. No state is kept between calls.
 */
#include "plugin/console_markers.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/glot.h"
#include "plugin/console_text.h"
#include "recordlib/error.h"
#include "recordlib/wide_text.h"
#include "rtool/string_tokenizer.h"

namespace KBT {

namespace {

// Used both by the range checks and for the number shown in their error texts, so the two agree.
constexpr int kOutputs = 5;

// Folds A to Z only, whatever the locale, and so leaves the bytes of multi-byte UTF-8 characters
// alone.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both arguments must hold at least n bytes; the callers compare lengths first.
bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithNoCase(const char* line, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && EqualNoCase(line, prefix, n);
}

bool IsNoCase(const char* line, size_t length, const char* whole) {
  return length == std::strlen(whole) && EqualNoCase(line, whole, length);
}

// The bytes from column `from` on (empty when the line is shorter).
std::string Tail(const char* line, size_t length, size_t from) {
  return from < length ? std::string(line + from, length - from) : std::string();
}

Tstr<WChar> OutputCount() {
  return Tstr<WChar>(kOutputs);
}

// The count of outputs takes the place of @1 in the message.
[[noreturn]] void ThrowOutputRange(const char* message) {
  throw Error(Glot::s_pOneLang->XL(message, OutputCount().c_str()));
}

int32_t WideAtoi(const Tstr<WChar>& text) {
  bool overflow = false;
  return ParseLong32(text.c_str(), nullptr, &overflow);
}

}  // namespace

// The copy adds the NUL that ends the parse, since the text need not be terminated at `length`.
// The overflow flag is not passed on.
int32_t AtoiBounded(const char* text, size_t length) {
  std::string s(text, length);
  bool overflow = false;
  return ParseLong32(s.c_str(), nullptr, &overflow);
}

double AtofBounded(const char* text, size_t length) {
  std::string s(text, length);
  bool overflow = false;
  return ParseDouble(s.c_str(), nullptr, &overflow);
}

// The blank at the end of most prefixes is part of the match, so a bare "__VorlentPNG" is ordinary
// output. The two metainfo prefixes have none because a BEL follows them.
ConsoleMarker ClassifyConsoleLine(const char* line, size_t length) {
  if (StartsWithNoCase(line, length, "__VorlentProgress ")) return ConsoleMarker::kProgress;
  if (StartsWithNoCase(line, length, "__VorlentMessage ")) return ConsoleMarker::kMessage;
  if (StartsWithNoCase(line, length, "__VorlentDataRows ")) return ConsoleMarker::kDataRows;
  if (StartsWithNoCase(line, length, "__VorlentPNG ")) return ConsoleMarker::kPng;
  if (StartsWithNoCase(line, length, "__VorlentAddFieldMetainfo"))
    return ConsoleMarker::kAddFieldMetainfo;
  if (StartsWithNoCase(line, length, "__VorlentGraphMetainfo"))
    return ConsoleMarker::kGraphMetainfo;
  if (StartsWithNoCase(line, length, "__VorlentStop ")) return ConsoleMarker::kStop;
  if (length == 13 && std::memcmp(line, "__VorlentExit", 13) == 0) return ConsoleMarker::kExit;
  if (IsNoCase(line, length, "Warning message:")) return ConsoleMarker::kWarningMessage;
  return ConsoleMarker::kNone;
}

MessageMarker ParseMessageMarker(const char* line, size_t length) {
  const std::string rest = Tail(line, length, kMessageArgs);
  // The first separator ends the text, so the text itself cannot contain ";:;".
  const size_t sep = rest.find(";:;");
  if (sep == std::string::npos) throw std::out_of_range("message marker without \";:;\"");
  MessageMarker m;
  m.text = DecodeConsoleText(rest.data(), sep);
  std::vector<std::string> pieces;
  std::string piece;
  // Runs one step past the end so that the last piece is stored too. Empty pieces are skipped: "2,
  // 3 1" gives 2, 3 and 1 although a comma and a blank stand together.
  for (size_t i = sep + 3; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == ' ' || rest[i] == ',') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += rest[i];
    }
  }
  // The text is already set here, so only the three numbers fall back to their defaults.
  if (pieces.size() != 3) {
    m.wrongCount = true;
    return m;
  }
  m.type = AtoiBounded(pieces[0].data(), pieces[0].size());
  m.priority = AtoiBounded(pieces[1].data(), pieces[1].size());
  m.flag = AtoiBounded(pieces[2].data(), pieces[2].size());
  return m;
}

// Type 2 with priority 3 and flag 1 gives 0x70000002. A flag other than 1 adds nothing and is not
// refused.
int MessageStatus(int type, int priority, int flag) {
  if (type < 1 || type > 5 || type == 4 || priority < 1 || priority > 3)
    throw Error(Glot::s_pOneLang->XL("Invalid message type or priority value"));
  int status = type;
  if (priority == 2) status |= 0x10000000;
  if (priority == 3) status |= 0x30000000;
  if (flag == 1) status |= 0x40000000;
  return status;
}

DataRowsMarker ParseDataRowsMarker(const char* line, size_t length) {
  DataRowsMarker m;
  const std::string args = Tail(line, length, kDataRowsArgs);
  // Reading stops at the first byte that is no digit, so "3 250" gives output 3.
  m.output = AtoiBounded(args.data(), args.size());
  if (m.output < 1 || m.output > kOutputs)
    ThrowOutputRange("Error in __VorlentDataRows:  Output # must be between 1 and @1");
  // The row count stands at a fixed column behind a one-digit output number.
  if (length <= kDataRowsCountColumn)
    throw Error(Glot::s_pOneLang->XL("Error in __VorlentDataRows:  The row count is missing"));
  // In "__VorlentDataRows 3 250" the 3 stands at column 18 and the count 250 starts at column 20.
  m.rows = AtoiBounded(line + kDataRowsCountColumn, length - kDataRowsCountColumn);
  return m;
}

double ParseProgressMarker(const char* line, size_t length) {
  const std::string args = Tail(line, length, kProgressArgs);
  return AtofBounded(args.data(), args.size());
}

int ParsePngMarker(const char* line, size_t length) {
  const std::string args = Tail(line, length, kPngArgs);
  const int output = AtoiBounded(args.data(), args.size());
  if (output < 1 || output > kOutputs)
    ThrowOutputRange("Error in __VorlentPNG:  Output # must be between 1 and @1");
  return output;
}

std::vector<Tstr<WChar>> SplitMarkerFields(const char* line, size_t length) {
  return SplitString(DecodeConsoleText(line, length), u"\a");
}

FieldMetainfoMarker ParseFieldMetainfoMarker(const char* line, size_t length) {
  const std::vector<Tstr<WChar>> f = SplitMarkerFields(line, length);
  // The marker itself is piece 0, so six pieces are the marker and its five required arguments.
  if (f.size() < 6)
    throw Error(Glot::s_pOneLang->XL(
        "Insufficient number of arguments passed to\"__VorlentAddFieldMetainfo\"."));
  FieldMetainfoMarker m;
  m.output = WideAtoi(f[1]);
  m.name = f[2];
  m.type = f[3];
  m.size = WideAtoi(f[4]);
  m.scale = WideAtoi(f[5]);
  if (f.size() >= 7 && !f[6].IsEmpty()) m.source = f[6];
  if (f.size() == 8 && !f[7].IsEmpty()) m.description = f[7];
  if (m.output < 1 || m.output > kOutputs)
    ThrowOutputRange("Error in __VorlentAddFieldMetainfo:  Output # must be between 1 and @1");
  if (m.name.IsEmpty() || m.type.IsEmpty())
    throw Error(Glot::s_pOneLang->XL(
        "Error in __VorlentAddFieldMetainfo: Either the field name string or the field type "
        "string is empty"));
  return m;
}

int ParseGraphMetainfoMarker(const char* line, size_t length) {
  const std::vector<Tstr<WChar>> f = SplitMarkerFields(line, length);
  // Piece 0 is the marker and piece 1 the output; further pieces are ignored.
  if (f.size() < 2)
    throw Error(Glot::s_pOneLang->XL(
        "Insufficient number of arguments passed to\"__VorlentGraphMetainfo\"."));
  const int output = WideAtoi(f[1]);
  if (output < 1 || output > kOutputs)
    ThrowOutputRange("Error in __VorlentGraphMetainfo:  Output # must be between 1 and @1");
  return output;
}

}  // namespace KBT
