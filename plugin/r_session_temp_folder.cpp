/*
 * Makes a uniquely named folder and later deletes its whole tree.
 */
#include "plugin/r_session_temp_folder.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>

#include "recordlib/utf8_text.h"

namespace KBT {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

}  // namespace

RSessionTempFolder::RSessionTempFolder(const Tstr<WChar>& parent) {
  const std::string base = WideToUtf8(parent);
  if (base.empty()) return;
  std::string pattern = base + "/vorlent-r-XXXXXX";
  if (::mkdtemp(&pattern[0])) path_ = pattern;
}

RSessionTempFolder::~RSessionTempFolder() {
  // FTW_DEPTH visits contents before their folder, because remove deletes only empty folders;
  // FTW_PHYS reports a link itself, so its target stays.
  if (!path_.empty()) ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace KBT
