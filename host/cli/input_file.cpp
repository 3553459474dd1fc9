/*
 * Picks the reader by the path's last five characters, case ignored, so "A.VQDB" opens as a
 * database and anything else as CSV.
 */
#include "host/cli/input_file.h"

#include <cctype>

#include "host/cli/csv_input.h"
#include "host/cli/vqdb_input.h"

namespace VorlentCli {

bool IsDatabaseFileName(const std::string& path) {
  if (path.size() < 5) return false;
  std::string ext = path.substr(path.size() - 5);
  // std::tolower is undefined for negative values, which a plain char may hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".vqdb";
}

std::unique_ptr<InputFile> OpenInputFile(const std::string& path, const std::string& tempFolder) {
  if (IsDatabaseFileName(path)) return std::make_unique<VqdbInput>(path, tempFolder);
  return std::make_unique<CsvInput>(path, tempFolder);
}

}  // namespace VorlentCli
