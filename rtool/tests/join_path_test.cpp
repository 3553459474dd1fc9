/*
 * Checks the text that joining a directory and a name gives, for each mix of separators at the
 * seam and for an empty side.
 */
#include "rtool/join_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JoinPath, ExactlyOneSeparator) {
  struct Case {
    const char16_t* dir;
    const char16_t* name;
    const char16_t* joined;
  };
  // When both sides bring a separator the directory's is kept, so the mixed case stays a
  // backslash. An empty side adds none: "bin" must not turn into "/bin".
  const Case cases[] = {
      {u"/usr/lib/R", u"bin/R", u"/usr/lib/R/bin/R"},    // neither side: '/' inserted
      {u"/usr/lib/R/", u"bin/R", u"/usr/lib/R/bin/R"},   // directory has it
      {u"/usr/lib/R", u"/bin/R", u"/usr/lib/R/bin/R"},   // name has it
      {u"/usr/lib/R/", u"/bin/R", u"/usr/lib/R/bin/R"},  // both: one dropped
      {u"C:\\R\\", u"bin", u"C:\\R\\bin"},               // backslash recognised
      {u"C:\\R", u"\\bin", u"C:\\R\\bin"},
      {u"C:\\R\\", u"/bin", u"C:\\R\\bin"},  // mixed: one dropped
      {u"", u"bin", u"bin"},
      {u"dir", u"", u"dir"},
  };
  for (const auto& c : cases) {
    KBT::Tstr<KBT::WChar> r = KBT::JoinPath(KBT::Tstr<KBT::WChar>(c.dir), c.name);
    EXPECT_EQ(std::u16string(r.c_str(), r.Length()), std::u16string(c.joined));
  }
}

}  // namespace
