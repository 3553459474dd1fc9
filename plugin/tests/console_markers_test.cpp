// How console bytes become lines, and how each marker line is read.
#include "plugin/console_markers.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/console_line_splitter.h"
#include "plugin/console_text.h"
#include "plugin/tests/text_of.h"
#include "recordlib/error.h"

namespace {

using namespace KBT;
using plugin_test::ErrorText;
using plugin_test::S;
using plugin_test::U;

// Three ways of matching are pinned here: a prefix in any case, as for progress and PNG lines; the
// whole line in exact case for __VorlentExit; and the whole line in any case for "Warning
// message:". The near misses matter as much as the hits, because a line classified kNone is
// ordinary output.
TEST(ConsoleMarkers, LinesAreClassifiedInTheTablesOrder) {
  struct Case {
    std::string line;
    ConsoleMarker marker;
    const char* why;
  } cases[] = {
      {"__VorlentProgress 0.5", ConsoleMarker::kProgress, "prefix"},
      {"__vorlentprogress 0.5", ConsoleMarker::kProgress, "any case"},
      {"__VorlentProgress", ConsoleMarker::kNone, "the blank belongs to the prefix"},
      {"__VorlentMessage hi;:;1 1 0", ConsoleMarker::kMessage, "prefix"},
      {"__VorlentDataRows 1 10", ConsoleMarker::kDataRows, "prefix"},
      {"__VORLENTPNG 2", ConsoleMarker::kPng, "any case"},
      {"__VorlentAddFieldMetainfo\a1\ax\anumeric\a-1\a-1", ConsoleMarker::kAddFieldMetainfo, ""},
      {"__VorlentAddFieldMetainfoX", ConsoleMarker::kAddFieldMetainfo, "prefix without separator"},
      {"__VorlentGraphMetainfo\a2", ConsoleMarker::kGraphMetainfo, ""},
      {"__VorlentStop enough", ConsoleMarker::kStop, ""},
      {"__VorlentExit", ConsoleMarker::kExit, "whole line"},
      {"__vorlentexit", ConsoleMarker::kNone, "exact case only"},
      {"__VorlentExit ", ConsoleMarker::kNone, "whole line only"},
      {"Warning message:", ConsoleMarker::kWarningMessage, ""},
      {"WARNING MESSAGE:", ConsoleMarker::kWarningMessage, "any case"},
      {"Warning messages:", ConsoleMarker::kNone, "whole line only"},
      {"hello", ConsoleMarker::kNone, "ordinary"},
      {"", ConsoleMarker::kNone, "empty"},
  };
  // The failing line and its reason are printed, since the table's cases share one assertion.
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyConsoleLine(c.line.data(), c.line.size()), c.marker)
        << c.line << " " << c.why;
}

// A message line is text, the separator ";:;", then type, priority and flag divided by blanks or
// commas, where a run of them counts as one. In "a;:;b;:;2 1 0" the text ends at the first
// separator, and the rest splits into "b;:;2", "1" and "0"; the first piece is no number and reads
// as 0, yet the count of three is right. With only two numbers, wrongCount is set and the values
// fall back to 1, 1, 0, so the 2 and 3 given are dropped.
TEST(ConsoleMarkers, MessagesSplitAtTheFirstSeparator) {
  struct Case {
    std::string line;
    std::u16string text;
    int type, priority, flag;
    bool wrongCount;
  } cases[] = {
      {"__VorlentMessage hi;:;2 3 1", u"hi", 2, 3, 1, false},
      {"__VorlentMessage hi;:;2,3,1", u"hi", 2, 3, 1, false},
      {"__VorlentMessage hi;:; 2 ,, 3  1 ", u"hi", 2, 3, 1, false},
      {"__VorlentMessage a;:;b;:;2 1 0", u"a", 0, 1, 0, false},  // "b;:;2" reads as 0
      {"__VorlentMessage two;:;2 3", u"two", 1, 1, 0, true},
      {"__VorlentMessage ;:;5 1 0", u"", 5, 1, 0, false},
      {"__VorlentMessage caf\xc3\xa9;:;1 1 0", u"caf\u00e9", 1, 1, 0, false},
      {"__VorlentMessage caf\xe9;:;1 1 0", u"caf\u00e9", 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    MessageMarker m = ParseMessageMarker(c.line.data(), c.line.size());
    EXPECT_EQ(U(m.text), c.text) << c.line;
    EXPECT_EQ(m.type, c.type) << c.line;
    EXPECT_EQ(m.priority, c.priority) << c.line;
    EXPECT_EQ(m.flag, c.flag) << c.line;
    EXPECT_EQ(m.wrongCount, c.wrongCount) << c.line;
  }
  // A line without the separator surfaces as std::out_of_range, not as a message with wrongCount
  // set, so a caller has to be ready for that exception type.
  const std::string none = "__VorlentMessage no separator";
  EXPECT_THROW(ParseMessageMarker(none.data(), none.size()), std::out_of_range);
}

// The type sits in the low bits, priority in bits 28 and 29, and flag 1 in bit 30. Priorities 1, 2
// and 3 become 0, 0x10000000 and 0x30000000, so the top one sets both bits and is not simply
// priority minus 1. Type 2, priority 3, flag 1 gives 0x40000000 + 0x30000000 + 2 = 0x70000002.
TEST(ConsoleMarkers, MessageStatusCarriesPriorityAndFlagInItsHighBits) {
  EXPECT_EQ(MessageStatus(1, 1, 0), 1);
  EXPECT_EQ(MessageStatus(2, 3, 1), 0x70000002);
  EXPECT_EQ(MessageStatus(3, 2, 0), 0x10000003);
  EXPECT_EQ(MessageStatus(5, 1, 2), 5) << "only flag 1 sets bit 30";
  // The first three entries break the type and the last two the priority. Type 4 is refused
  // although 3 and 5 are accepted above, so the check cannot be a plain range.
  for (auto bad : {std::vector<int>{4, 1, 0}, {0, 1, 0}, {6, 1, 0}, {1, 0, 0}, {1, 4, 0}})
    EXPECT_EQ(ErrorText([&] { MessageStatus(bad[0], bad[1], bad[2]); }),
              u"Invalid message type or priority value");
}

// The row count is taken from a fixed column. "__VorlentDataRows " is 18 characters, so the output
// number is at index 18, a blank at 19 and the count starts at index 20.
TEST(ConsoleMarkers, DataRowsReadTheRowCountAtItsColumn) {
  auto parse = [](const std::string& line) {
    return ParseDataRowsMarker(line.data(), line.size());
  };
  EXPECT_EQ(parse("__VorlentDataRows 1 250").output, 1);
  EXPECT_EQ(parse("__VorlentDataRows 1 250").rows, 250);
  EXPECT_EQ(parse("__VorlentDataRows 5 0").rows, 0);
  EXPECT_EQ(parse("__VorlentDataRows 3 99999999999").rows, 2147483647) << "clamped to 32 bits";
  // Refusing 12 shows that the output is read as a whole number; its first digit alone would be a
  // valid output.
  EXPECT_EQ(ErrorText([&] { parse("__VorlentDataRows 12 5"); }),
            u"Error in __VorlentDataRows:  Output # must be between 1 and 5");
  EXPECT_EQ(ErrorText([&] { parse("__VorlentDataRows 0 5"); }),
            u"Error in __VorlentDataRows:  Output # must be between 1 and 5");
  // Lines too short to hold a row count are refused rather than read past.
  for (const char* shortLine : {"__VorlentDataRows 1", "__VorlentDataRows 1 "}) {
    const std::string exact(shortLine);
    EXPECT_EQ(ErrorText([&] { ParseDataRowsMarker(exact.data(), exact.size()); }),
              u"Error in __VorlentDataRows:  The row count is missing")
        << shortLine;
  }
}

// The two markers treat bad arguments differently: progress that is no number reads as 0.0 without
// an error, while a PNG output outside 1 to 5 throws.
TEST(ConsoleMarkers, ProgressAndPngArguments) {
  const std::string p = "__VorlentProgress 0.25";
  EXPECT_DOUBLE_EQ(ParseProgressMarker(p.data(), p.size()), 0.25);
  const std::string q = "__VorlentProgress x";
  EXPECT_DOUBLE_EQ(ParseProgressMarker(q.data(), q.size()), 0.0);
  const std::string png = "__VorlentPNG 2";
  EXPECT_EQ(ParsePngMarker(png.data(), png.size()), 2);
  const std::string bad = "__VorlentPNG 6";
  EXPECT_EQ(ErrorText([&] { ParsePngMarker(bad.data(), bad.size()); }),
            u"Error in __VorlentPNG:  Output # must be between 1 and 5");
}

// Pieces are divided by the BEL character, and the marker itself counts as the first. Six are
// required: marker, output, name, type, size and scale. A seventh is the source and an eighth the
// description. In these literals \a is a complete escape, so "\a2" is BEL followed by the digit 2.
TEST(ConsoleMarkers, FieldMetainfoPieces) {
  auto parse = [](const std::string& line) {
    return ParseFieldMetainfoMarker(line.data(), line.size());
  };
  FieldMetainfoMarker m = parse("__VorlentAddFieldMetainfo\a2\ax\anumeric\a-1\a-1");
  EXPECT_EQ(m.output, 2);
  EXPECT_EQ(U(m.name), u"x");
  EXPECT_EQ(U(m.type), u"numeric");
  EXPECT_EQ(m.size, -1);
  EXPECT_EQ(m.scale, -1);
  EXPECT_TRUE(m.source.IsEmpty());
  EXPECT_TRUE(m.description.IsEmpty());

  m = parse("__VorlentAddFieldMetainfo\a1\aamt\aFixedDecimal\a19\a2\asrc\amoney");
  EXPECT_EQ(m.size, 19);
  EXPECT_EQ(m.scale, 2);
  EXPECT_EQ(U(m.source), u"src");
  EXPECT_EQ(U(m.description), u"money");

  m = parse("__VorlentAddFieldMetainfo\a1\an\aV_WString\a10\a0\ar\xc3\xa9sum\xc3\xa9");
  EXPECT_EQ(U(m.source), u"r\u00e9sum\u00e9") << "decoded from UTF-8";

  // The line has two empty pieces, before "x" and before "numeric". Once they are dropped it has
  // the six required pieces, in the usual places.
  m = parse("__VorlentAddFieldMetainfo\a1\a\ax\a\anumeric\a-1\a-1");
  EXPECT_EQ(U(m.name), u"x") << "empty pieces are dropped, later ones move up";

  // Nine pieces in all: the source is still taken, but "d" is not, because the count is no longer
  // eight.
  m = parse("__VorlentAddFieldMetainfo\a1\ax\anumeric\a1\a0\as\ad\aextra");
  EXPECT_EQ(U(m.source), u"s");
  EXPECT_TRUE(m.description.IsEmpty()) << "a description only with exactly eight pieces";

  // One piece short: five with the marker, the scale missing.
  EXPECT_EQ(ErrorText([&] { parse("__VorlentAddFieldMetainfo\a1\ax\anumeric\a-1"); }),
            u"Insufficient number of arguments passed to\"__VorlentAddFieldMetainfo\".");
  EXPECT_EQ(ErrorText([&] { parse("__VorlentAddFieldMetainfo\a6\ax\anumeric\a-1\a-1"); }),
            u"Error in __VorlentAddFieldMetainfo:  Output # must be between 1 and 5");

  const std::string graph = "__VorlentGraphMetainfo\a4";
  EXPECT_EQ(ParseGraphMetainfoMarker(graph.data(), graph.size()), 4);
  // The graph marker needs two pieces, and the marker alone is one.
  const std::string few = "__VorlentGraphMetainfo";
  EXPECT_EQ(ErrorText([&] { ParseGraphMetainfoMarker(few.data(), few.size()); }),
            u"Insufficient number of arguments passed to\"__VorlentGraphMetainfo\".");
  const std::string zero = "__VorlentGraphMetainfo\a0";
  EXPECT_EQ(ErrorText([&] { ParseGraphMetainfoMarker(zero.data(), zero.size()); }),
            u"Error in __VorlentGraphMetainfo:  Output # must be between 1 and 5");
}

// Bytes that do not form valid UTF-8 are taken one at a time as the character of the same value.
// Overlong C0 AF would spell "/", ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000; none
// of them is allowed, so each byte stands for itself. The last case's literal is split because
// "\xfe" directly followed by "b" would be read as one longer hex escape.
TEST(ConsoleText, DecodesUtf8AndTakesOtherBytesAsLatin1) {
  struct Case {
    std::string bytes;
    std::u16string text;
    const char* why;
  } cases[] = {
      {"plain", u"plain", "ASCII"},
      {"caf\xc3\xa9", u"caf\u00e9", "two bytes"},
      {"\xe6\x97\xa5", u"\u65e5", "three bytes"},
      {"\xf0\x9f\x98\x80", u"\U0001F600", "four bytes: a surrogate pair"},
      {"caf\xe9!", u"caf\u00e9!", "a Latin-1 byte"},
      {"\xc3", u"\u00c3", "a sequence cut short"},
      {"\xc0\xaf", u"\u00c0\u00af", "overlong"},
      {"\xed\xa0\x80", u"\u00ed\u00a0\u0080", "a surrogate's encoding"},
      {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080", "beyond U+10FFFF"},
      {"\xe6\x97", u"\u00e6\u0097", "three bytes cut short"},
      {"a\xff\xfe"
       "b",
       u"a\u00ff\u00feb", "bytes that never start a sequence"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U(DecodeConsoleText(c.bytes.data(), c.bytes.size())), c.text) << c.why;
}

// Feed passes on each finished line without its line end and keeps an unfinished one for the next
// piece or for TakeRest. In "a\r\n\r\nb\r" the second line is empty once its carriage return is
// dropped, so it is skipped, and the rest is "b". The NUL case gives its lengths explicitly, since
// a string built from a plain literal would end at the NUL.
TEST(ConsoleLineSplitter, CutsLinesAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string rest;
    const char* why;
  } cases[] = {
      {{"a\nb\n"}, {"a", "b"}, "", "one piece"},
      {{"ab", "c\nd", "e\n"}, {"abc", "de"}, "", "lines across pieces"},
      {{"a\r\n\r\nb\r"}, {"a"}, "b", "carriage returns dropped, empty lines skipped"},
      {{"\n\n\n"}, {}, "", "only line ends"},
      {{"last"}, {}, "last", "an unterminated last line"},
      {{std::string("x\0y\n", 4)}, {std::string("x\0y", 3)}, "", "a NUL belongs to the line"},
      {{std::string(300, 'l') + "\n", "short\n"},
       {std::string(300, 'l'), "short"},
       "",
       "longer than the buffer"},
      {{std::string(256, 'a'), std::string(256, 'b'), "\n"},
       {std::string(256, 'a') + std::string(256, 'b')},
       "",
       "the buffer full, exactly"},
      {{std::string(700, 'r')}, {}, std::string(700, 'r'), "a long rest"},
  };
  for (const Case& c : cases) {
    // A new splitter for each case, so that no rest carries over from the one before.
    ConsoleLineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string& piece : c.pieces)
      EXPECT_TRUE(splitter.Feed(piece.data(), piece.size(), [&](const char* l, size_t n) {
        // The line is copied by pointer and length, which keeps an embedded NUL; returning true
        // asks for the next line.
        lines.emplace_back(l, n);
        return true;
      }));
    EXPECT_EQ(lines, c.lines) << c.why;
    EXPECT_EQ(splitter.TakeRest(), c.rest) << c.why;
    // TakeRest empties the splitter, so a last line without a line end cannot be handled twice.
    EXPECT_EQ(splitter.TakeRest(), "") << "taken once";
  }
}

// When the handler returns false, Feed returns false too and drops the remaining lines of the
// piece. The handler has already seen the line it stops at, so "stop" is in the list and "never"
// is not.
TEST(ConsoleLineSplitter, AHandlerStopsTheSplittingAtOnce) {
  ConsoleLineSplitter splitter;
  std::vector<std::string> lines;
  const std::string piece = "one\nstop\nnever\n";
  EXPECT_FALSE(splitter.Feed(piece.data(), piece.size(), [&](const char* l, size_t n) {
    lines.emplace_back(l, n);
    return lines.back() != "stop";
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "stop"}));
}

}  // namespace
