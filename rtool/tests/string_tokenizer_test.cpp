/*
 * Checks how StringTokenizer cuts text at delimiters under its flags, and how SplitString differs
 * from it. The table test collects tokens through Tokens; the others look at whose buffer gets
 * changed and at the dropping of empty tokens.
 */
#include "rtool/string_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using KBT::StringTokenizer;
using KBT::Tstr;
using KBT::WChar;

namespace {

// Takes the text by value because the tokenizer is given a writable pointer, and copies each token
// out before the next call.
std::vector<std::u16string> Tokens(std::u16string text, int flags, const WChar* delimiters) {
  StringTokenizer t(&text[0], flags);
  std::vector<std::u16string> out;
  // Null alone ends the loop. An empty token is a non-null pointer to an empty string, so
  // \",a,,b,\" runs through to b.
  for (WChar* p = t.Next(delimiters); p; p = t.Next(delimiters)) out.emplace_back(p);
  return out;
}

struct TokenCase {
  const char* why;
  std::u16string text;
  int flags;
  const WChar* delimiters;
  std::vector<std::u16string> tokens;
};

TEST(StringTokenizer, CutsAsFlagsAsk) {
  // The flags are bits that combine: 0x01 double quotes, 0x02 parentheses, 0x08 apostrophes, 0x10
  // skipping of leading delimiters, 0x20 brackets. In f(a,(b,c)),g the depth goes 1, 2, 1, 0, so
  // only the last comma cuts.
  const std::vector<TokenCase> cases = {
      {"plain", u"a,b,c", 0, u",", {u"a", u"b", u"c"}},
      {"empty tokens kept, trailing delimiter adds none",
       u",a,,b,",
       0,
       u",",
       {u"", u"a", u"", u"b"}},
      {"empty delimiter set: one token", u"a,b", 0, u"", {u"a,b"}},
      {"empty text", u"", 0, u",", {}},
      {"double quotes protect", u"a,\"b,c\",d", 0x01, u",", {u"a", u"\"b,c\"", u"d"}},
      {"quotes ignored without flag", u"a,\"b,c\"", 0, u",", {u"a", u"\"b", u"c\""}},
      {"apostrophes protect", u"x 'y z' w", 0x08, u" ", {u"x", u"'y z'", u"w"}},
      {"double quote inside apostrophes does not toggle",
       u"'a\"b' c,d\"",
       0x09,
       u" ,",
       {u"'a\"b'", u"c", u"d\""}},
      {"parentheses depth", u"f(a,(b,c)),g", 0x02, u",", {u"f(a,(b,c))", u"g"}},
      {"stray close parenthesis", u"a),b,c", 0x02, u",", {u"a)", u"b", u"c"}},
      {"parenthesis inside double quotes not counted", u"\"(\",x", 0x03, u",", {u"\"(\"", u"x"}},
      {"brackets protect", u"[a,b],c", 0x20, u",", {u"[a,b]", u"c"}},
      {"]] inside brackets stays open", u"[a]],b],c", 0x20, u",", {u"[a]],b]", u"c"}},
      {"skip leading delimiters", u"  a   b ", 0x10, u" ", {u"a", u"b"}},
      {"skip leading, only delimiters", u"   ", 0x10, u" ", {}},
      {"several delimiters", u"a=b;c", 0, u"=;", {u"a", u"b", u"c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text, c.flags, c.delimiters), c.tokens) << c.why;
}

TEST(StringTokenizer, BorrowChangesCallerBufferPrivateCopyDoesNot) {
  std::u16string text = u"a=b";
  {
    StringTokenizer t(&text[0], 0);
    t.Next(u"=");
  }
  // Without kBorrow the cutting happens in a private copy, so the equals sign is still there.
  EXPECT_EQ(text, u"a=b");
  StringTokenizer t(&text[0], StringTokenizer::kBorrow);
  WChar* key = t.Next(u"=");
  // With kBorrow the token points into text itself: Next writes a zero over the equals sign at
  // index 1, and Rest starts right behind it.
  EXPECT_EQ(key, &text[0]);
  EXPECT_EQ(text[1], 0);
  EXPECT_EQ(std::u16string(t.Rest()), u"b");
}

TEST(SplitString, DropsEmptyTokens) {
  // Leading, doubled and trailing dots would give empty tokens with plain Next calls; here only
  // 11, 5 and 1 remain.
  std::vector<Tstr<WChar>> parts = KBT::SplitString(Tstr<WChar>(u"..11.5..1."), u".");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0] == u"11");
  EXPECT_TRUE(parts[1] == u"5");
  EXPECT_TRUE(parts[2] == u"1");
  EXPECT_TRUE(KBT::SplitString(Tstr<WChar>(), u".").empty());
}

}  // namespace
