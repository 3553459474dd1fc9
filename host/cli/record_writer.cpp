/*
 * Maps a path's extension to an output format, and the format to a writer. FormatOf is the single
 * place where extensions are recognised; both name checks and MakeRecordWriter go through it, so
 * they agree on what is accepted.
 */
#include "host/cli/record_writer.h"

#include <cctype>

#include "host/cli/cli_error.h"
#include "host/cli/csv_writer.h"
#include "host/cli/report_page.h"
#include "host/cli/vqdb_writer.h"
#include "recordlib/error.h"

namespace VorlentCli {

namespace {

enum class Format { kUnknown, kCsv, kHtml, kVqdb };

Format FormatOf(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "out.d/result" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return Format::kUnknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "csv") return Format::kCsv;
  if (ext == "html" || ext == "htm") return Format::kHtml;
  if (ext == "vqdb") return Format::kVqdb;
  return Format::kUnknown;
}

}  // namespace

bool IsKnownOutputFormat(const std::string& path) {
  return FormatOf(path) != Format::kUnknown;
}

bool IsReportPageName(const std::string& path) {
  return FormatOf(path) == Format::kHtml;
}

std::unique_ptr<RecordWriter> MakeRecordWriter(const std::string& path, FILE* file,
                                               const std::string& filePath, bool typedCsvHeader) {
  switch (FormatOf(path)) {
    case Format::kCsv:
      return std::make_unique<CsvWriter>(file, typedCsvHeader);
    case Format::kHtml:
      return std::make_unique<ReportPageWriter>(file);
    case Format::kVqdb:
      // This writer works from the file's name, not from the open stream.
      return std::make_unique<VqdbWriter>(filePath);
    default:
      throw Utf8Error(path + ": the file name should end in .csv, .html or .vqdb");
  }
}

}  // namespace VorlentCli
