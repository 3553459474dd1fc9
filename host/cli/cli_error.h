// Errors of the command: the record library's Error, from UTF-8 text taken as
// it stands (file names and cell values may hold any character, "@" included).
#pragma once

#include <string>

#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

inline KBT::Error Utf8Error(const std::string& text) {
  return KBT::Error(KBT::Utf8ToWide(text.data(), text.size()));
}

}  // namespace VorlentCli
