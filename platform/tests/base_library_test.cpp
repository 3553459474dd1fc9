// The stand-ins for the maker's base library and composer library.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/compare_no_case.h"
#include "platform/convert_string.h"
#include "platform/glot.h"
#include "platform/image_text.h"
#include "platform/md5.h"
#include "platform/out_buffer.h"
#include "platform/registry.h"
#include "platform/text_trim.h"
#include "platform/win32_error.h"
#include "recordlib/latin1.h"

namespace {

using KBT::Tstr;
using KBT::WChar;

// Takes the length from the string, so text after an embedded NUL still counts in a comparison.
std::u16string U(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}
std::string A(const Tstr<char>& s) {
  return std::string(s.c_str(), s.Length());
}

TEST(Glot, FillsPlaceholdersWithoutTranslating) {
  const KBT::Glot& g = *KBT::Glot::s_pOneLang;
  EXPECT_EQ(U(g.XL("Timed out in @1 after @2 milliseconds", u"Connect", u"1000")),
            u"Timed out in Connect after 1000 milliseconds");
  // The message skips @2, and @3 has no argument: the gap is named by its number in the result,
  // and the call does not fail.
  EXPECT_EQ(U(g.XL("Only @1 and @3", u"one")), u"Only one and <Missing Argument Text 3>");
  EXPECT_EQ(U(g.XL("Name: @1", "caf\xE9")), u"Name: caf\u00E9");  // narrow argument is Latin-1
  // A doubled @ stands for one literal @, and the euro sign passes through because a wide message
  // is not read as Latin-1.
  EXPECT_EQ(U(g.XL(u"wide \u20AC @@")), u"wide \u20AC @");
  EXPECT_EQ(U(KBT::Glot::Interpolate("@1|@2|@3", u"a", u"12", u"34")), u"a|12|34");
  EXPECT_EQ(U(KBT::Glot::Interpolate(Tstr<WChar>(u"x @1"), u"y")), u"x y");
}

TEST(CompareNoCaseUTF16, IsATotalOrderWithoutCase) {
  using C = KBT::CompareNoCaseUnicode;
  EXPECT_EQ(C::CompareNoCaseUTF16(u"Input", u"iNPUT"), 0);
  EXPECT_EQ(C::CompareNoCaseUTF16(u"\u00C9t\u00E9", u"\u00E9T\u00C9"), 0);
  EXPECT_LT(C::CompareNoCaseUTF16(u"abc", u"ABCD"), 0);  // prefix first
  EXPECT_GT(C::CompareNoCaseUTF16(u"b", u"A"), 0);
  EXPECT_EQ(C::CompareNoCaseUTF16(nullptr, u""), 0);
  // Sorting a list through it never contradicts itself (antisymmetry and transitivity).
  const char16_t* words[] = {u"a", u"B", u"_", u"[", u"z", u"Z", u"\u00C4", u"\u00E4b", u"ab", u""};
  // The characters '_' and '[' lie between 'Z' and 'a' in code order, so folding to upper or to
  // lower case places them on different sides of the letters. A comparison that mixed the two
  // foldings would fail the transitivity check below.
  for (auto x : words)
    for (auto y : words) {
      int xy = C::CompareNoCaseUTF16(x, y), yx = C::CompareNoCaseUTF16(y, x);
      // Only the signs are compared, as the size of the result carries no meaning. A pair that
      // compares equal gives false on both sides.
      EXPECT_EQ(xy<0, yx> 0);
      for (auto z : words)
        if (xy <= 0 && C::CompareNoCaseUTF16(y, z) <= 0) {
          EXPECT_LE(C::CompareNoCaseUTF16(x, z), 0);
        }
    }
  std::map<Tstr<WChar>, int, KBT::LessNoCaseUTF16> m;
  m[Tstr<WChar>(u"Key")] = 1;
  // This key differs from the first in case alone, so it must find the same entry and overwrite
  // its value with 2.
  m[Tstr<WChar>(u"KEY")] = 2;
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->second, 2);
}

TEST(Trim, RemovesTheSetFromTheEnds) {
  struct Case {
    const char16_t* text;
    const char16_t* set;
    const char16_t* both;
    const char16_t* right;
  };
  // A null set selects the default one, which these rows show to hold blank, tab and newline. In
  // the second row quotes of both kinds go in whatever order they come.
  const Case cases[] = {
      {u"  a b \t\n", nullptr, u"a b", u"  a b"},
      {u"\"'key'\"", u"\"'", u"key", u"\"'key"},
      {u"   ", nullptr, u"", u""},
      {u"", nullptr, u"", u""},
      {u"xx", u"y", u"xx", u"xx"},
  };
  for (const Case& c : cases) {
    std::u16string both(c.text), right(c.text);
    // The pushed NUL makes the terminator part of the string's own size, so even the empty row has
    // an element at index 0 to point to.
    both.push_back(0);
    right.push_back(0);
    WChar* b = KBT::Trim(&both[0], c.set);
    // The result starts at the buffer's first character, so text behind leading blanks has to be
    // moved down; a pointer into the middle would not do.
    EXPECT_EQ(b, &both[0]);  // in place
    EXPECT_EQ(std::u16string(b), c.both);
    EXPECT_EQ(std::u16string(KBT::TrimRight(&right[0], c.set)), c.right);
    Tstr<WChar> s(c.text);
    EXPECT_EQ(U(KBT::Trim(s, c.set)), c.both);
  }
}

TEST(ConvertString, Latin1AndUtf8) {
  struct Case {
    std::u16string wide;
    std::string latin1;
    std::string utf8;
  };
  // Latin-1 gives one '?' for each UTF-16 unit it cannot hold, so the surrogate pair becomes two.
  // The last row has a NUL inside the text and works only because its length is passed explicitly.
  const Case cases[] = {
      {u"plain", "plain", "plain"},
      {u"caf\u00E9", "caf\xE9", "caf\xC3\xA9"},
      {u"\u20AC", "?", "\xE2\x82\xAC"},
      {u"\U0001F600", "??", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    Tstr<char> narrow;
    ASSERT_TRUE(KBT::ConvertString(narrow, c.wide.data(), static_cast<long long>(c.wide.size()),
                                   KBT::kCodePageLatin1));
    // The expected size bounds the copy, so an embedded NUL does not cut the compared text short.
    EXPECT_EQ(std::string(narrow.c_str(), c.latin1.size()), c.latin1);
    ASSERT_TRUE(KBT::ConvertString(narrow, c.wide.data(), static_cast<long long>(c.wide.size()),
                                   KBT::kCodePageUtf8));
    EXPECT_EQ(std::string(narrow.c_str(), c.utf8.size()), c.utf8);
    Tstr<WChar> back;
    ASSERT_TRUE(KBT::ConvertString(back, c.utf8.data(), static_cast<long long>(c.utf8.size()),
                                   KBT::kCodePageUtf8));
    EXPECT_EQ(std::u16string(back.c_str(), c.wide.size()), c.wide);
  }
  Tstr<WChar> w;
  // A length of -1 means that the input ends at its NUL.
  ASSERT_TRUE(KBT::ConvertString(w, "\xE9\xFF", -1, KBT::kCodePageLatin1));
  EXPECT_EQ(U(w), u"\u00E9\u00FF");
  // The literal is split because "\xFFb" would be read as a single hexadecimal escape, taking the
  // b as a digit.
  ASSERT_TRUE(KBT::ConvertString(w,
                                 "a\xFF"
                                 "b",
                                 -1, KBT::kCodePageUtf8));  // malformed byte
  EXPECT_EQ(U(w), u"a\uFFFDb");
  Tstr<char> n;
  // A high surrogate without its partner is not valid UTF-16; it comes out as EF BF BD, the UTF-8
  // form of U+FFFD, and the characters around it survive.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  ASSERT_TRUE(KBT::ConvertString(n, lone, -1, KBT::kCodePageUtf8));
  EXPECT_EQ(A(n), "x\xEF\xBF\xBDy");
  // Code page 1252 is refused, not treated as Latin-1.
  EXPECT_FALSE(KBT::ConvertString(n, u"x", -1, 1252));
}

TEST(OutBuffer, FlushAppendsInOrder) {
  Tstr<char> s("ab");
  char buffer[256];
  uint32_t count = 0;
  for (char c : std::string("cdef")) buffer[count++] = c;
  KBT::FlushAndValidateOutBuffer(s, buffer, 256, count, 2147483647u);
  EXPECT_EQ(A(s), "abcdef");
  EXPECT_EQ(count, 0u);
  KBT::FlushAndValidateOutBuffer(s, buffer, 256, count, 2147483647u);  // nothing buffered
  EXPECT_EQ(A(s), "abcdef");
  buffer[count++] = 'g';
  // The limit is checked after the append: s grows to the 7 characters "abcdefg", which exceeds 5.
  // The throw therefore leaves the text in s and count already at 0.
  EXPECT_THROW(KBT::FlushAndValidateOutBuffer(s, buffer, 256, count, 5), KBT::Error);

  Tstr<WChar> w(u"text");
  // This copy is made before AllocBuffer so that the block w ends up with can be compared with the
  // one the copy holds.
  Tstr<WChar> shared = w;
  KBT::AllocBuffer(w, 100);
  EXPECT_NE(w.BlockId(), shared.BlockId());  // its own buffer
  EXPECT_EQ(U(w), u"text");
}

TEST(Win32Error, AppendsTheSystemText) {
  KBT::Win32Error e;
  e.Init(Tstr<WChar>(u"Error Opening file: x\n"), ENOENT);
  EXPECT_EQ(U(e.GetMessage()), u"Error Opening file: x\nNo such file or directory");
  // Init without a code takes the error from errno, so errno is set just before and nothing that
  // could change it should come between.
  errno = EACCES;
  KBT::Win32Error f;
  f.Init(Tstr<WChar>(u"open: "));
  EXPECT_EQ(U(f.GetMessage()), u"open: Permission denied");
}

TEST(MD5, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      // the test suite of RFC 1321
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    MD5 whole;
    whole.update(c.input.data(), static_cast<unsigned>(c.input.size()));
    whole.finalize();
    EXPECT_EQ(A(whole.hex_digest()), c.digest);
    MD5 pieces;  // the same bytes in pieces
    // Feeding one byte at a time makes libcrypto collect its blocks across calls. For the empty
    // input update is not called here at all, and the digest must still match.
    for (char ch : c.input) pieces.update(&ch, 1);
    pieces.finalize();
    EXPECT_EQ(A(pieces.hex_digest()), c.digest);
  }
}

TEST(ImageText, RoundTripsWithoutLineBreaks) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(1);
  // The small sizes cover each padding case. 57 bytes make exactly 76 characters, the usual MIME
  // line length, so 58 would show a line break if the encoder wrote one.
  for (int n : {0, 1, 2, 3, 4, 5, 57, 58, 1000, 100000}) {
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    char* text = nullptr;
    int len = KBT::EncodeImageText(bytes.data(), n, &text);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(len, static_cast<int>(std::strlen(text)));
    EXPECT_EQ(std::string(text).find_first_of("\r\n"), std::string::npos);
    std::vector<unsigned char> back(static_cast<size_t>(len) + 3);
    int decoded =
        len ? EVP_DecodeBlock(back.data(), reinterpret_cast<unsigned char*>(text), len) : 0;
    // EVP_DecodeBlock counts padding as zero bytes. One input byte gives four characters ending in
    // "==", which decode to 3; taking off the padding of 2 leaves 1.
    int padding = len && text[len - 1] == '=' ? (text[len - 2] == '=' ? 2 : 1) : 0;
    ASSERT_EQ(decoded - padding, n);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    KBT::FreeImageText(text);
  }
  char* text = nullptr;
  // The count of 10 is ignored when the bytes are null. The empty text is still an allocation, so
  // it has to be freed.
  EXPECT_EQ(KBT::EncodeImageText(nullptr, 10, &text), 0);  // null bytes: empty text
  EXPECT_STREQ(text, "");
  KBT::FreeImageText(text);
  KBT::FreeImageText(nullptr);
}

// The text's length is counted in 64 bits; one longer than an int can count
// is refused before a byte is read (the bytes here fault when read) or any
// memory is taken.
TEST(ImageText, ATextLongerThanAnIntIsRefusedUntouched) {
  // 1610612733 bytes are exactly 536870911 groups of three, or 2147483644 characters, which still
  // fits an int. One more byte starts another group and gives 2147483648, one past the largest
  // int.
  const struct {
    uint64_t count, length;
  } lengths[] = {{1610612733, 2147483644}, {1610612734, 2147483648}, {2147483647, 2863311532}};
  for (const auto& c : lengths) EXPECT_EQ(KBT::ImageTextLength(c.count), c.length) << c.count;
  for (int count : {1610612734, 2147483647}) {
    // PROT_NONE makes any read of these pages fault, and MAP_NORESERVE lets the huge range be
    // mapped without setting swap space aside.
    void* bytes = mmap(nullptr, static_cast<size_t>(count), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(bytes, MAP_FAILED);
    // Any non-null value serves here, since it is never dereferenced; it shows that the call
    // itself stores the null.
    char* text = reinterpret_cast<char*>(&count);  // must be set to null
    EXPECT_EQ(KBT::EncodeImageText(static_cast<unsigned char*>(bytes), count, &text),
              KBT::kImageTextTooLong)
        << count;
    EXPECT_EQ(text, nullptr);
    munmap(bytes, static_cast<size_t>(count));
  }
}

TEST(Registry, KeyNormalisation) {
  struct Case {
    const char16_t* key;
    const char16_t* normalised;
  };
  // Only the two matched parts are rewritten: the second row keeps its '/' before FileUnbuffered.
  // Doubled separators count as one between the parts, and the KBTX and SOFTWAREX rows show that a
  // mere prefix is no match.
  const Case cases[] = {
      {u"SOFTWARE\\KBT\\FileUnbuffered", u"SOFTWARE\\Wow6432Node\\KBT\\FileUnbuffered"},
      {u"software/kbt/FileUnbuffered", u"SOFTWARE\\Wow6432Node\\KBT/FileUnbuffered"},
      {u"\\\\SOFTWARE\\\\KBT", u"SOFTWARE\\Wow6432Node\\KBT"},
      {u" \"'SOFTWARE\\KBT\\x\\'\"\t\n", u"SOFTWARE\\Wow6432Node\\KBT\\x"},
      {u"SOFTWARE\\KBTX\\y", u"SOFTWARE\\KBTX\\y"},
      {u"SOFTWAREX\\KBT", u"SOFTWAREX\\KBT"},
      {u"OTHER\\KBT", u"OTHER\\KBT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U(KBT::NormalizeRegistryKey(Tstr<WChar>(c.key))), c.normalised)
        << U(Tstr<WChar>(c.key)).size();
}

TEST(Registry, UseBasicIOFromTheEnvironment) {
  KBT::RegistryReader unopened;
  // The null value pointer is harmless because the check for an open key throws before anything is
  // stored.
  EXPECT_THROW(unopened.GetDword(u"UseBasicIO", nullptr), KBT::TemplateError);
  KBT::RegistryReader r;
  EXPECT_FALSE(r.Open(Tstr<WChar>(u"SOFTWARE\\KBT\\Other")));
  // The outer slashes are trimmed, and the lower-case key is then normalised and matched without
  // regard to case. It also shows that a reader can be opened again after a failed Open.
  ASSERT_TRUE(r.Open(Tstr<WChar>(u"/software/kbt/fileunbuffered/")));
  struct Case {
    const char* env;  // null: unset
    bool found;
    uint32_t value;
  };
  const Case cases[] = {{nullptr, false, 0},
                        {"1", true, 1},
                        {"0", true, 0},
                        {"0x10", true, 16},
                        {"yes", false, 0},
                        {"-1", false, 0},
                        {"", false, 0},
                        {"99999999999", false, 0},
                        // decimal unless it starts 0x: a leading zero is no octal mark
                        {"08", true, 8},
                        {"010", true, 10},
                        {"0X1f", true, 31},
                        {" 1", false, 0},
                        {"+1", false, 0},
                        {"0x", false, 0}};
  // The reader stays open across the rows; each new setting is seen because GetDword asks the
  // environment at every call.
  for (const Case& c : cases) {
    if (c.env)
      setenv("VORLENT_USE_BASIC_IO", c.env, 1);
    else
      unsetenv("VORLENT_USE_BASIC_IO");
    // The start value differs from every expected one, so a call that reports success without
    // storing anything is caught, even in the row that expects 0.
    uint32_t v = 12345;
    EXPECT_EQ(r.GetDword(u"UseBasicIO", &v), c.found) << (c.env ? c.env : "unset");
    if (c.found) {
      EXPECT_EQ(v, c.value);
    }
    // The key is known but this name is not, so the answer is false whatever the variable holds.
    EXPECT_FALSE(r.GetDword(u"Other", &v));
  }
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("VORLENT_USE_BASIC_IO");
}

}  // namespace
