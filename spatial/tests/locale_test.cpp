// Numbers in WKT and GeoJSON must read and print the same under a locale whose
// decimal separator is a comma (the host or R may set one).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "spatial/geojson_exports.h"
#include "spatial/tests/spatial_test_support.h"
#include "spatial/wkt.h"

// glibc keeps the LOCPATH list it parses for the life of the process; that is
// its state, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace KBT {
namespace {

using namespace testing_support;

// Compiles a German locale into a private folder and switches LC_NUMERIC to it
// for the life of the object; skips when the machine cannot build one.
class CommaLocale {
 public:
  CommaLocale() {
    char pattern[] = "/tmp/spatial-locale-XXXXXX";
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
  bool active() const { return active_; }

 private:
  std::string dir_;
  std::string previous_;
  bool active_ = false;
};

TEST(Locale, WktAndGeoJsonNumbersIgnoreTheDecimalComma) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma can be built here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale really is in force

  Tstr<char> wkt;
  ConvertToWKT(PointValue(1.5, -2.25), wkt);
  EXPECT_STREQ(wkt.c_str(), "POINT (1.500000 -2.250000)");

  DataMapObjectValue v;
  Tstr<WChar> error;
  ASSERT_TRUE(ConvertFromWKT(v, Tstr<char>("POINT (1.5 -2.25)"), error));
  EXPECT_EQ(v.point.x, 1.5);
  EXPECT_EQ(v.point.y, -2.25);

  void* blob = nullptr;
  unsigned length = 0;
  ConvertFromGeoJSON(R"({"type":"Point","coordinates":[1.5,-2.25]})", &blob, &length);
  ASSERT_NE(blob, nullptr);
  const char* json = ConvertToGeoJSON(blob, static_cast<int>(length));
  EXPECT_STREQ(json, R"({ "type": "Point", "coordinates": [ 1.500000, -2.250000 ] })");
  std::free(blob);
  std::free(const_cast<char*>(json));
}

}  // namespace
}  // namespace KBT
