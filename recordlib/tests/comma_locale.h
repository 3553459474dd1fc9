// A locale whose decimal separator is a comma, for tests that numbers are read
// and printed the same whatever locale the host or R has set.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

// glibc keeps the LOCPATH list it parses for the life of the process; that is
// its state, not a leak of ours.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
  return "leak:argz_add_sep\n";
}

namespace KBT::testing_support {

// Compiles a German locale into a private folder and switches LC_NUMERIC to it
// for the life of the object; active() is false when the machine cannot build one.
class CommaLocale {
 public:
  CommaLocale() {
    char pattern[] = "/tmp/vorlent-locale-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string command = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 &&
        !std::filesystem::exists(dir_ + "/de_DE.UTF-8/LC_NUMERIC"))
      return;
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    previous_ = old ? old : "C";
    setenv("LOCPATH", dir_.c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() {
    if (active_) std::setlocale(LC_NUMERIC, previous_.c_str());
    unsetenv("LOCPATH");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string dir_;
  std::string previous_;
  bool active_ = false;
};

}  // namespace KBT::testing_support
