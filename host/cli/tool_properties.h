// The tool's XML properties, as the engine hands them to the plug-in's entry
// point: either a whole tool XML read from a file, or an R script wrapped into
// the tool's configuration:
//
//   <Properties>
//     <Configuration>
//       <RScript>the script, XML-escaped</RScript>
//       <UseFullUpdate value="True"/>        only when asked for
//     </Configuration>
//   </Properties>
#pragma once

#include <string>

namespace VorlentCli {

// The properties around a script's text (UTF-8).
std::u16string WrapScriptInProperties(const std::string& script, bool fullUpdate);

// The text of a UTF-8 file (a byte order mark is dropped). Throws Error
// "<file>: <reason>" when it cannot be read or is not UTF-8, naming the line
// and column of the first bad byte. It is opened as an input is
// (input_source.h): a FIFO or pipe through a copy in `tempFolder` (empty:
// the default temp folder), so that a cancel ends the wait for its writer:
// then RunCancelled is thrown.
std::string ReadUtf8File(const std::string& path, const std::string& tempFolder = std::string());

// Widens UTF-8 text into UTF-16.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace VorlentCli
