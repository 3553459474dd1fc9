// Console markers: the lines through which the R package's code talks to the
// tool, and how each one is read. Lines are R's console bytes (UTF-8).
//
//   marker                       match                  arguments
//   "__VorlentProgress "         prefix, any case       fraction from column 18
//   "__VorlentMessage "          prefix, any case       text ";:;" type priority flag
//   "__VorlentDataRows "         prefix, any case       output (column 18), rows (column 20)
//   "__VorlentPNG "              prefix, any case       output from column 13
//   "__VorlentAddFieldMetainfo"  prefix, any case       BEL-separated: marker, output, name,
//                                                       type, size, scale[, source[, description]]
//   "__VorlentGraphMetainfo"     prefix, any case       BEL-separated: marker, output
//   "__VorlentStop "             prefix, any case       stop text from column 14
//   "__VorlentExit"              whole line, exact      none
//   "Warning message:"           whole line, any case   none
//
// Markers are tested in this order; any other line is ordinary console
// output. Numbers are read as C's atoi/atof read them (leading blanks, an
// optional sign, as many digits as there are; nothing read is 0), in the "C"
// locale and clamped to 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recordlib/tstr.h"

namespace KBT {

enum class ConsoleMarker {
  kNone,
  kProgress,
  kMessage,
  kDataRows,
  kPng,
  kAddFieldMetainfo,
  kGraphMetainfo,
  kStop,
  kExit,
  kWarningMessage,
};

ConsoleMarker ClassifyConsoleLine(const char* line, size_t length);

// Column where each prefix marker's arguments start.
constexpr size_t kProgressArgs = 18;
constexpr size_t kMessageArgs = 17;
constexpr size_t kDataRowsArgs = 18;
constexpr size_t kDataRowsCountColumn = 20;
constexpr size_t kPngArgs = 13;
constexpr size_t kStopArgs = 14;

// A message from R: text, then ";:;", then type, priority and flag separated
// by blanks or commas. Any other count of those gives the defaults 1, 1, 0
// and sets wrongCount. No separator at all throws std::out_of_range.
struct MessageMarker {
  Tstr<WChar> text;
  int type = 1;
  int priority = 1;
  int flag = 0;
  bool wrongCount = false;
};
MessageMarker ParseMessageMarker(const char* line, size_t length);

// The engine status of a message from R: the type, bit 28 for priority 2,
// bits 28 and 29 for priority 3, bit 30 for flag 1. Throws Error "Invalid
// message type or priority value" for a type outside 1 to 5, type 4, or a
// priority outside 1 to 3.
int MessageStatus(int type, int priority, int flag);

// "__VorlentDataRows N R": the output number (1 to 5 is the caller's check)
// and the row count. A line too short to hold a row count throws Error.
struct DataRowsMarker {
  int output = 0;
  int32_t rows = 0;
};
DataRowsMarker ParseDataRowsMarker(const char* line, size_t length);

double ParseProgressMarker(const char* line, size_t length);
int ParsePngMarker(const char* line, size_t length);

// The pieces of a BEL-separated marker, decoded from UTF-8; empty pieces are
// dropped, so later ones move up.
std::vector<Tstr<WChar>> SplitMarkerFields(const char* line, size_t length);

// "__VorlentAddFieldMetainfo": size and scale are -1 when the script gave
// none. Throws Error with the texts of the refusals (too few pieces, an
// output outside 1 to 5, an empty name or type).
struct FieldMetainfoMarker {
  int output = 0;
  Tstr<WChar> name;
  Tstr<WChar> type;
  int size = 0;
  int scale = 0;
  Tstr<WChar> source;
  Tstr<WChar> description;
};
FieldMetainfoMarker ParseFieldMetainfoMarker(const char* line, size_t length);

// "__VorlentGraphMetainfo": the output number, checked to be 1 to 5.
int ParseGraphMetainfoMarker(const char* line, size_t length);

// C's atoi and atof over at most `length` bytes, locale-independent; 32-bit.
int32_t AtoiBounded(const char* text, size_t length);
double AtofBounded(const char* text, size_t length);

}  // namespace KBT
