// Names as R sees them: data frame columns, output fields, and input names in
// the run's command line.
#include "plugin/r_names.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/tests/text_of.h"

namespace {

using namespace KBT;
using plugin_test::ErrorText;
using plugin_test::S;
using plugin_test::U;

TEST(RNames, FieldNamesFollowRsRule) {
  struct Case {
    std::u16string name;
    std::string r;
  } cases[] = {
      {u"a b", "a.b"},        {u"a.b", "a.b"}, {u"1x", "X1x"},  {u".5", "X.5"},
      {u".", "X."},           {u".a", ".a"},   {u"_x", "X_x"},  {u"ok_1", "ok_1"},
      {u"caf\u00e9", "caf."}, {u"", "X"},      {u"a-b", "a.b"}, {u"..1", "..1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(RFieldName(Tstr<WChar>(c.name.c_str()))), c.r)
        << S(RFieldName(Tstr<WChar>(c.name.c_str())));
}

TEST(RNames, ValidFieldNamesForTheOutputs) {
  for (const char16_t* ok : {u"x", u"a.b", u"a_1", u".a", u"A9"})
    EXPECT_TRUE(IsValidVorlentFieldName(Tstr<WChar>(ok)));
  for (const char16_t* bad : {u"", u"1x", u".5", u".", u"_x", u"a b", u"caf\u00e9", u"a-b"})
    EXPECT_FALSE(IsValidVorlentFieldName(Tstr<WChar>(bad)));
}

// Every character that could end the R literal, run code, split R's command
// line at a blank or expand as a file pattern is escaped; the visible mapping
// of blanks, double quotes and apostrophes stays.
TEST(RNames, InputNamesCannotBreakOutOfTheirLiteral) {
  struct Case {
    std::u16string name;
    std::string literal;
    const char* why;
  } cases[] = {
      {u"plain", "plain", "unchanged"},
      {u"a b", "a_b", "a blank becomes _"},
      {u"say \"hi\"", "say__hi_", "double quotes become _"},
      {u"it's", "it\\'s", "an apostrophe is escaped"},
      {u"a\\b", "a\\u005cb", "a backslash cannot escape the closing apostrophe"},
      {u"x\\'); system('id'); ('", "x\\u005c\\');_system(\\'id\\');_(\\'", "code stays text"},
      {u"*?[]", "\\u002a\\u003f\\u005b\\u005d", "glob characters"},
      {u"tab\there", "tab\\u0009here", "control characters"},
      {u"new\nline", "new\\u000aline", "a line end"},
      {u"caf\u00e9", "caf\\u00e9", "Latin-1"},
      {u"\u65e5\u672c", "\\u65e5\\u672c", "beyond Latin-1"},
      {u"\U0001F600", "\\U{01f600}", "beyond the BMP"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\\ufffdx", "an unpaired surrogate"},
      {u"del\x7f", "del\\u007f", "DEL"},
      {u"$(id)`x`;|&<>{}~#%=,", "$(id)`x`;|&<>{}~#%=,", "no meaning in an R literal or a word"},
  };
  for (const Case& c : cases) {
    const std::string got = S(RInputNameLiteral(Tstr<WChar>(c.name.data(), c.name.size())));
    EXPECT_EQ(got, c.literal) << c.why;
    for (char ch : got) {
      EXPECT_TRUE(ch > 0x20 && ch < 0x7f) << c.why << ": printable ASCII only";
      EXPECT_EQ(std::string("*?[]\"").find(ch), std::string::npos) << c.why;
    }
  }
}

}  // namespace

namespace {

// The string R holds for an input's name: only what its literal cannot keep
// changes, so that equal R names mean a real collision.
TEST(RNames, InputNamesAsRHoldsThem) {
  const std::u16string lone(1, char16_t(0xDC00));
  struct Case {
    std::u16string name, rName;
  } cases[] = {
      {u"a b", u"a_b"},
      {u"say \"hi\"", u"say__hi_"},
      {u"it's a\\b", u"it's_a\\b"},
      {u"Caf\u00e9", u"Caf\u00e9"},
      {u"\U0001F600!", u"\U0001F600!"},
      {lone + u"x" + std::u16string(1, char16_t(0xD83D)), u"\uFFFDx\uFFFD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U(RInputName(Tstr<WChar>(c.name.data(), c.name.size()))), c.rName);
}

}  // namespace
