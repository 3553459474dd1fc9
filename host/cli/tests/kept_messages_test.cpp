/*
 * Checks which of a run's messages are kept when there are too many or they are too long. Messages
 * fill a first side until one does not fit, and from then on go to a last side that drops its
 * oldest, with the dropped ones counted. The tests lower one bound at a time and leave the others
 * wide where they can, so that each result has one cause.
 */
#include "host/cli/kept_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VorlentCli::KeptMessages;

// Widens byte by byte without decoding, so it is right for ASCII only.
std::u16string Text(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Flattens both sides into one list with "|" at the border, so a message kept on the wrong side
// fails the comparison too.
std::vector<std::string> Texts(const KeptMessages& kept) {
  std::vector<std::string> out;
  for (const auto& m : kept.First()) out.emplace_back(m.text.begin(), m.text.end());
  out.push_back("|");
  for (const auto& m : kept.Last()) out.emplace_back(m.text.begin(), m.text.end());
  return out;
}

// Messages "m1", "m2", ... through bounds of 3 first, 2 last and 10 units of
// text a side.
TEST(KeptMessages, TheFirstAndTheLastAreKeptInOrderAndTheRestCounted) {
  const struct {
    int count;
    std::vector<std::string> kept;
    uint64_t leftOut;
  } cases[] = {
      {0, {"|"}, 0},
      {3, {"m1", "m2", "m3", "|"}, 0},
      {4, {"m1", "m2", "m3", "|", "m4"}, 0},
      {5, {"m1", "m2", "m3", "|", "m4", "m5"}, 0},
      {6, {"m1", "m2", "m3", "|", "m5", "m6"}, 1},
      {1000, {"m1", "m2", "m3", "|", "m999", "m1000"}, 995},
  };
  for (const auto& c : cases) {
    KeptMessages kept(3, 2, 10, 100);
    for (int i = 1; i <= c.count; ++i) kept.Add({1, 1, Text("m" + std::to_string(i))});
    EXPECT_EQ(Texts(kept), c.kept) << c.count;
    EXPECT_EQ(kept.LeftOut(), c.leftOut) << c.count;
    // No message may vanish uncounted: with 1000 added, 3 + 2 + 995.
    EXPECT_EQ(kept.First().size() + kept.Last().size() + kept.LeftOut(),
              static_cast<uint64_t>(c.count));
  }
}

TEST(KeptMessages, TextIsBoundedToo) {
  KeptMessages kept(3, 2, 10, 100);
  // 5 + 4 units fit the first side, 2 more do not; the last side drops its
  // oldest while over its units.
  for (const char* t : {"aaaaa", "bbbb", "cc", "ddd", "eeeeeeee", "f"}) kept.Add({1, 1, Text(t)});
  // "cc" would make 11 units, so it opens the last side. "eeeeeeee" then pushes out "cc" and also
  // "ddd", as 3 + 8 is over 10. "f" would still fit the first side (9 + 1), but goes last: once
  // closed, that side stays closed, which keeps the order.
  EXPECT_EQ(Texts(kept), (std::vector<std::string>{"aaaaa", "bbbb", "|", "eeeeeeee", "f"}));
  EXPECT_EQ(kept.LeftOut(), 2u);
}

TEST(KeptMessages, ALongTextIsCutWithANote) {
  KeptMessages kept(3, 2, 1000, 10);
  kept.Add({1, 2, Text(std::string(25, 'x'))});
  kept.Add({1, 2, Text(std::string(10, 'y'))});
  ASSERT_EQ(kept.First().size(), 2u);
  // The note comes on top of the limit of 10, and counts what was cut: 25 - 10 = 15. A text of
  // exactly 10 units is left alone.
  EXPECT_EQ(kept.First()[0].text, Text(std::string(10, 'x') + " [15 more characters]"));
  EXPECT_EQ(kept.First()[0].status, 2);
  EXPECT_EQ(kept.First()[1].text, Text(std::string(10, 'y')));
}

// A cut at the limit keeps whole characters: a pair cut in half loses its
// high surrogate as well.
TEST(KeptMessages, ACutNeverSplitsASurrogatePair) {
  // The pair takes two UTF-16 units, and the note counts units. In the first row a cut at 4 would
  // leave the high surrogate alone, so 3 of 12 units stay and 9 are counted.
  const std::u16string pair = u"\U0001F600", low(1, u'\xDC00');
  const struct {
    const char* why;
    std::u16string text;
    std::u16string kept;
  } cases[] = {
      {"the pair cut in half", u"abc" + pair + u"defghij", u"abc [9 more characters]"},
      {"the pair just kept", u"ab" + pair + u"defghij", u"ab" + pair + u" [7 more characters]"},
      {"the pair just cut", u"abcd" + pair + u"efghij", u"abcd [8 more characters]"},
      {"a lone low surrogate last", u"abc" + low + u"efghij",
       u"abc" + low + u" [6 more characters]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    KeptMessages kept(3, 2, 1000, 4);
    kept.Add({1, 1, c.text});
    ASSERT_EQ(kept.First().size(), 1u);
    EXPECT_EQ(kept.First()[0].text, c.kept);
  }
}

TEST(KeptMessages, OnlyWhatPeopleReadIsKept) {
  KeptMessages kept(10, 10, 100, 100);
  // The last status is 3 with high bits set: it is kept as a 3 would be, and stored with those
  // bits intact. The bounds are wide enough that only the status can drop a message.
  for (int status : {1, 2, 3, 5, 6, 4, 10, 50, 3 | 0x30000000}) kept.Add({1, status, u"x"});
  std::vector<int> statuses;
  for (const auto& m : kept.First()) statuses.push_back(m.status);
  for (const auto& m : kept.Last()) statuses.push_back(m.status);
  EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3, 5, 6, 3 | 0x30000000}));
}

}  // namespace
