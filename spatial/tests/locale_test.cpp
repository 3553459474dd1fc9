// Numbers in WKT and GeoJSON must read and print the same under a locale whose
// decimal separator is a comma (the host or R may set one).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recordlib/tests/comma_locale.h"
#include "spatial/geojson_exports.h"
#include "spatial/tests/spatial_test_support.h"
#include "spatial/wkt.h"

namespace KBT {
namespace {

using namespace testing_support;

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
