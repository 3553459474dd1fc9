/*
 * Checks an XML reader that scans the text between two pointers and builds no tree. A search fills
 * a TagInfo with the begin and end of an element; outer text, inner text and attributes are then
 * taken from that range, with the attributes split on first access. The tests follow this path
 * from search through attributes, typed values with defaults and content to escaping, and end with
 * how a TagInfo holds its text. Malformed input has to throw an Error, whose exact wording is
 * compared.
 */
#include "recordlib/mini_xml_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"

using namespace KBT;
using TagInfo = MiniXmlParser::TagInfo;

namespace {

// Takes the counted length, so that a NUL inside the text would not shorten the comparison.
std::u16string U(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}
std::string U8(const std::u16string& s) {
  return std::string(s.begin(), s.end());  // ASCII test texts only
}
Tstr<WChar> T(const std::u16string& s) {
  return Tstr<WChar>(s.c_str(), s.size());
}

// Runs f and returns the text of the Error it throws, or "no error".
template <typename F>
std::u16string ErrorText(F f) {
  // Catches Error and nothing else; an exception of another type escapes and fails the test.
  try {
    f();
  } catch (const Error& e) {
    return U(e.GetMessage());
  }
  return u"no error";
}

// A row expects either an element or an error. Once an error text is given, the found column is
// not looked at.
struct SearchCase {
  const char* why;
  const char16_t* text;
  const char16_t* name;   // null: any element
  const char16_t* found;  // the element's outer text; null: not found; or the error below
  const char16_t* error;  // expected error text, or null
};

// A name matches when it ends where the searched name ends: hyphens, dots and non-ASCII letters
// continue it, so Field does not match Field-x. Comments are searched like other text. A named
// search may return the parent's own element, while a search for any element passes it over and
// gives c, not r. Brackets and closing tags inside quotes do not count.
TEST(MiniXmlParserSearch, FindsElementsAsTheTableSays) {
  const SearchCase cases[] = {
      {"longer name skipped", u"<RecordInfo><Fields/><Field name='a' type='Bool'/></RecordInfo>",
       u"Field", u"<Field name='a' type='Bool'/>", nullptr},
      {"parent itself", u"<Field name='a'/>", u"Field", u"<Field name='a'/>", nullptr},
      {"nested same name", u"<a><a>x</a></a>tail", u"a", u"<a><a>x</a></a>", nullptr},
      {"three deep", u"<a><a><a></a></a></a>", u"a", u"<a><a><a></a></a></a>", nullptr},
      {"siblings inside", u"<a><a/><a>1</a><a></a></a>!", u"a", u"<a><a/><a>1</a><a></a></a>",
       nullptr},
      {"self-closing inside", u"<a><a/>x</a>tail", u"a", u"<a><a/>x</a>", nullptr},
      {"closing of dotted name", u"<a>1<a.b>2</a.b>3</a>", u"a", u"<a>1<a.b>2</a.b>3</a>", nullptr},
      {"closing of hyphenated name", u"<a>1</a-b>3</a>", u"a", u"<a>1</a-b>3</a>", nullptr},
      {"hyphenated start tag is another name", u"<Field-x/><Field/>", u"Field", u"<Field/>",
       nullptr},
      {"dotted start tag is another name", u"<Field.x>1</Field.x><Field/>", u"Field", u"<Field/>",
       nullptr},
      {"non-ASCII letter continues a name", u"<a\u00e9/><a\u4e00>1</a\u4e00><a/>", u"a", u"<a/>",
       nullptr},
      {"non-ASCII letter continues a closing name", u"<a>1</a\u00e9>2</a>", u"a",
       u"<a>1</a\u00e9>2</a>", nullptr},
      {"inside a comment", u"<r><!-- <x k='1'/> --></r>", u"x", u"<x k='1'/>", nullptr},
      {"quoted > in start tag", u"<x a='>'/>", u"x", u"<x a='>'/>", nullptr},
      {"quoted closing tag in start tag", u"<a x='</a>'>y</a>", u"a", u"<a x='</a>'>y</a>",
       nullptr},
      {"quoted closing tag in nested start tag", u"<a><a x=\"</a>\"></a></a>", u"a",
       u"<a><a x=\"</a>\"></a></a>", nullptr},
      {"space before closing bracket", u"<a>x</a  >", u"a", u"<a>x</a  >", nullptr},
      {"absent", u"<b>text</b>", u"a", nullptr, nullptr},
      {"empty text", u"", u"a", nullptr, nullptr},
      {"name at the text's end", u"<a", u"a", nullptr, nullptr},
      {"any element", u"<r><c k='1'>v</c></r>", nullptr, u"<c k='1'>v</c>", nullptr},
      {"longer name never closed", u"<a><ab></ab>", u"a", nullptr,
       u"XmlParse Error (1): the element a is not properly closed."},
      {"never closed", u"<a>text", u"a", nullptr, u"The tag \"a\" is not properly closed."},
      {"nested never closed", u"<a><a></a>", u"a", nullptr,
       u"The tag \"a\" is not properly closed."},
      {"start tag runs to the end", u"<a x='1>", u"a", nullptr,
       u"XmlParse Error: the element a is not properly formatted."},
      {"start tag without bracket", u"<a b", u"a", nullptr,
       u"XmlParse Error: the element a is not properly formatted."},
      {"closing tag without bracket", u"<a></a", u"a", nullptr,
       u"XmlParse Error (2): the element a is not properly closed."},
      {"nested start tag runs to the end", u"<a>x<a y='</a>", u"a", nullptr,
       u"XmlParse Error: the element a is not properly formatted."},
  };
  for (const SearchCase& c : cases) {
    Tstr<WChar> text(c.text);
    // The parent covers the whole text, so the first element in it can itself be the match.
    TagInfo parent(text);
    TagInfo out;
    bool found = false;
    std::u16string error =
        ErrorText([&] { found = MiniXmlParser::FindXmlTag(parent, out, c.name, false); });
    // After a throw there is no result to check, so the row ends here.
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.why;
      continue;
    }
    EXPECT_EQ(error, u"no error") << c.why;
    EXPECT_EQ(found, c.found != nullptr) << c.why;
    // The output is read after a match only; a missed search promises nothing about it.
    if (found && c.found) {
      EXPECT_EQ(U(MiniXmlParser::GetOuterXml(out)), c.found) << c.why;
    }
  }
}

// In nested elements of one name the first closing tag may belong to an inner element. For the
// first text, stopping there would end the match four characters early, so comparing the ends is
// what tells a wrong match.
TEST(MiniXmlParserSearch, NestingFlagGivesTheSameElements) {
  const char16_t* texts[] = {u"<a><a>x</a></a>", u"<a><a/>x</a>", u"<a><a><a></a></a></a>"};
  for (const char16_t* t : texts) {
    Tstr<WChar> text(t);
    TagInfo parent(text), flat, nested;
    ASSERT_TRUE(MiniXmlParser::FindXmlTag(parent, flat, u"a", false));
    ASSERT_TRUE(MiniXmlParser::FindXmlTag(parent, nested, u"a", true));
    EXPECT_EQ(flat.end, nested.end) << flat.end - flat.begin;
  }
}

TEST(MiniXmlParserSearch, ParentBoundsTheMatch) {
  // The inner element starts at index 3. A view of 6 characters ends behind "<a ", in the middle
  // of its tag; a view of 3 ends exactly where the element begins.
  Tstr<WChar> text(u"<r><a x='1'/></r><a/>");
  const WChar* t = text.c_str();
  TagInfo out;
  // The element starts inside the parent but its self-closing tag ends after it.
  TagInfo cut(t, t + 6);
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::FindXmlTag(cut, out, u"a", false); }),
            u"XmlParse Error (3): the element a is not properly closed.");
  // A match that starts at the parent's end is not inside it.
  TagInfo before(t, t + 3);
  // The element follows directly behind the view, but the end is exclusive, so the search must
  // report not found and must not throw.
  EXPECT_FALSE(MiniXmlParser::FindXmlTag(before, out, u"a", false));
  // The closing tag's bracket must lie inside the parent.
  Tstr<WChar> closed(u"<r><a>1</a></r>");
  // The closing tag fills indexes 7 to 10, with its bracket at 10. An end of 10 leaves just that
  // bracket outside.
  TagInfo shortParent(closed.c_str(), closed.c_str() + 10);
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::FindXmlTag(shortParent, out, u"a", false); }),
            u"XmlParse Error (2): the element a is not properly closed.");
}

// Field z follows the closing tag of R. The loop has to stop after b although the same text goes
// on with another match.
TEST(MiniXmlParserSearch, NextStaysInsideTheParent) {
  Tstr<WChar> text(
      u"<Root><R>\n\t<Field name=\"a\"/>\n\t<Field name='b'>x</Field>\n</R><Field name=\"z\"/>"
      u"</Root>");
  TagInfo doc(text), r, field;
  ASSERT_TRUE(MiniXmlParser::FindXmlTag(doc, r, u"R", false));
  std::vector<std::u16string> names;
  // The variable field is both result and position: the next search goes on behind the element it
  // holds, so the loop body must leave it unchanged.
  for (bool ok = MiniXmlParser::FindXmlTag(r, field, u"Field", false); ok;
       ok = MiniXmlParser::FindNextXmlTag(r, field, u"Field", false)) {
    names.push_back(U(MiniXmlParser::GetAttribute(field, u"name", true)));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(MiniXmlParserSearch, FirstChildAndAttributeMatch) {
  Tstr<WChar> text(
      u"<Config><Out n='1' k=''/><Out n='2' k='x &amp; y'/><Out n='3'/><In/></Config>");
  TagInfo doc(text), config, child, out;
  ASSERT_TRUE(MiniXmlParser::FindXmlTag(doc, config, u"Config", false));
  ASSERT_TRUE(MiniXmlParser::FindFirstChildXmlTag(config, child));
  EXPECT_EQ(U(MiniXmlParser::GetOuterXml(child)), u"<Out n='1' k=''/>");

  // The wanted value is given in plain form and compared with the unescaped attribute, so "x & y"
  // finds the element written with &amp;.
  ASSERT_TRUE(MiniXmlParser::FindXmlTagWithAttribute(config, out, u"Out", u"k", u"x & y"));
  EXPECT_EQ(U(MiniXmlParser::GetAttribute(out, u"n", true)), u"2");
  // Absent and empty attributes both match an empty value; the first one wins.
  ASSERT_TRUE(MiniXmlParser::FindXmlTagWithAttribute(config, out, u"Out", u"k", u""));
  EXPECT_EQ(U(MiniXmlParser::GetAttribute(out, u"n", true)), u"1");
  ASSERT_TRUE(MiniXmlParser::FindXmlTagWithAttribute(config, out, u"Out", u"n", u"3"));
  EXPECT_EQ(U(MiniXmlParser::GetOuterXml(out)), u"<Out n='3'/>");
  // A value that no element has gives false, not an error.
  EXPECT_FALSE(MiniXmlParser::FindXmlTagWithAttribute(config, out, u"Out", u"n", u"X"));
}

TEST(MiniXmlParserSearch, DeepNestingNeedsNoStack) {
  // 200000 levels make a text of 1.4 million characters. A search that called itself for each
  // level could run out of stack, so the depth has to be counted in a loop.
  const size_t depth = 200000;
  std::u16string s;
  for (size_t i = 0; i < depth; ++i) s += u"<a>";
  for (size_t i = 0; i < depth; ++i) s += u"</a>";
  Tstr<WChar> text = T(s);
  TagInfo doc(text), out;
  ASSERT_TRUE(MiniXmlParser::FindXmlTag(doc, out, u"a", false));
  // The match must reach from the first character to the last, which means that the outermost
  // closing tag was paired and not an inner one.
  EXPECT_EQ(out.begin, text.c_str());
  EXPECT_EQ(out.end, text.c_str() + text.Length());

  // Cutting four characters removes one closing tag and leaves the outermost element open. The
  // scan runs through the whole text before it can fail.
  Tstr<WChar> unclosed = T(s.substr(0, s.size() - 4));
  TagInfo doc2(unclosed);
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::FindXmlTag(doc2, out, u"a", false); }),
            u"The tag \"a\" is not properly closed.");
}

// After the first access f holds split attributes with n = 1. The next search has to discard them
// along with the old range, or the second read would return 1 again.
TEST(MiniXmlParserSearch, ReusedOutputSplitsAttributesAgain) {
  Tstr<WChar> text(u"<r><f n='1'/><f n='2'/></r>");
  TagInfo doc(text), f;
  ASSERT_TRUE(MiniXmlParser::FindXmlTag(doc, f, u"f", false));
  EXPECT_EQ(U(MiniXmlParser::GetAttribute(f, u"n", true)), u"1");
  ASSERT_TRUE(MiniXmlParser::FindNextXmlTag(doc, f, u"f", false));
  EXPECT_EQ(U(MiniXmlParser::GetAttribute(f, u"n", true)), u"2");
}

struct AttributeCase {
  const char* why;
  const char16_t* tag;
  const char16_t* name;
  const char16_t* value;  // null: absent
};

// An attribute starts after a space, a tab or a line feed, so in a='1'b='2' the b goes unseen, and
// a carriage return does not separate. A name without a value takes the next quoted one: in "a
// b='1'" a is 1 and b is absent. Entities are replaced in one pass, so &amp;lt; ends as &lt; and
// not as a bracket.
TEST(MiniXmlParserAttributes, SplitsAsTheTableSays) {
  const AttributeCase cases[] = {
      {"single quotes", u"<x a='1' b=\"2\"/>", u"b", u"2"},
      {"no space before second", u"<x a='1'b='2'/>", u"a", u"1"},
      {"no space: second unseen", u"<x a='1'b='2'/>", u"b", nullptr},
      {"double quote inside single", u"<x a='say \"hi\"'/>", u"a", u"say \"hi\""},
      {"no value takes the next", u"<x a b='1'/>", u"a", u"1"},
      {"no value: next unseen", u"<x a b='1'/>", u"b", nullptr},
      {"tab and line feed", u"<x\ta=\"1\"\n b='2'/>", u"b", u"2"},
      {"carriage return is no space", u"<x\ra='1'/>", u"a", nullptr},
      {"slash and bracket in value", u"<x a='/>' b='2'/>", u"b", u"2"},
      {"first of a name", u"<x a='1' a='2'/>", u"a", u"1"},
      {"case-sensitive", u"<x Name='1'/>", u"name", nullptr},
      {"exact length", u"<x ab='1'/>", u"a", nullptr},
      {"empty value", u"<x a=''/>", u"a", u""},
      {"one pass of entities", u"<x a=\"&lt;&amp;lt;&#xA;\"/>", u"a", u"<&lt;\n"},
      {"content not split", u"<a>b='1'</a>", u"b", nullptr},
      {"self-closing one letter", u"<a/>", u"b", nullptr},
      {"attributes of a start tag only", u"<ab c='1'> d='2'</ab>", u"d", nullptr},
  };
  for (const AttributeCase& c : cases) {
    Tstr<WChar> text(c.tag);
    TagInfo tag(text);
    // Preset so that the absent rows can show that a failed lookup leaves the caller's variable
    // alone.
    Tstr<WChar> value(u"untouched");
    bool present = MiniXmlParser::GetAttribute(tag, c.name, value);
    EXPECT_EQ(present, c.value != nullptr) << c.why;
    if (c.value) {
      EXPECT_EQ(U(value), c.value) << c.why;
    } else {
      EXPECT_EQ(U(value), u"untouched") << c.why;
      // The form that returns the text has no flag for absence: an attribute that is not required
      // and not there comes back empty, just like an empty one.
      EXPECT_EQ(U(MiniXmlParser::GetAttribute(tag, c.name, false)), u"") << c.why;
    }
  }
}

// Building the TagInfo does not look at the attributes, so a bad tag throws at the first access
// and not before.
TEST(MiniXmlParserAttributes, MalformedAttributesFailOnFirstAccess) {
  struct Case {
    const char16_t* tag;
    const char16_t* error;
  } cases[] = {
      {u"<x a/>", u"Bad XML in reading the name of an attribute: a/>"},
      {u"<x a= />", u"Bad XML seeking the starting quote for the value of attribute a"},
      {u"<x a='1/>", u"Bad XML seeking the ending quote (') for the value of attribute a"},
      {u"<x a=\"1/>", u"Bad XML seeking the ending quote (\") for the value of attribute a"},
  };
  for (const Case& c : cases) {
    Tstr<WChar> text(c.tag);
    TagInfo tag(text);
    EXPECT_EQ(ErrorText([&] { MiniXmlParser::GetAttribute(tag, u"a", false); }), c.error);
    // The flag stays false after a failure; a half-done split must not pass for a finished one on
    // the next access.
    EXPECT_FALSE(tag.attributesParsed);
    // The next access splits again and fails the same way.
    EXPECT_EQ(ErrorText([&] { tag.InitAttributes(); }), c.error);
  }
  // A search succeeds over such a tag; only the attribute access fails.
  Tstr<WChar> text(u"<r><x a/></r>");
  TagInfo doc(text), x;
  // The search needs just the limits of the element, so a malformed attribute does not stop it.
  EXPECT_TRUE(MiniXmlParser::FindXmlTag(doc, x, u"x", false));
}

TEST(MiniXmlParserAttributes, AttributeSplitStopsAtTheViewEnd) {
  // A view ending inside the start tag: the value's quote lies beyond it.
  Tstr<WChar> text(u"<x a='12345'/>");
  // Eight characters leave the view at <x a='12. The closing quote exists in the text, but using
  // it would mean reading past the end of the view.
  TagInfo view(text.c_str(), text.c_str() + 8);
  EXPECT_EQ(ErrorText([&] { view.InitAttributes(); }),
            u"Bad XML seeking the ending quote (') for the value of attribute a");
}

// The element operations read only between begin and end: a view over
// characters with no NUL behind them (here the exact end of an allocation,
// which the sanitizer build watches) is never read past its end.
TEST(MiniXmlParserContent, ElementScansStayInsideAnUnterminatedView) {
  // An element that is cut off has empty inner text and causes no error there. A missing bracket
  // alone does not disturb the attribute split, as k="v" shows; an open quote or a name without a
  // value does.
  struct Case {
    const char16_t* text;
    const char16_t* inner;  // unescaped and trimmed
    const char16_t* error;  // of the attribute split, or null
  } cases[] = {
      {u"<a k='v'>x</a>", u"x", nullptr},
      {u"<a k='v>x</a>", u"", u"Bad XML seeking the ending quote (') for the value of attribute k"},
      {u"<a k=\"v\"", u"", nullptr},
      {u"<a k", u"", u"Bad XML in reading the name of an attribute: k"},
      {u"<a>", u"", nullptr},
      {u"<a>  x", u"", nullptr},
  };
  for (const Case& c : cases) {
    const std::u16string text(c.text);
    std::unique_ptr<WChar[]> exact(new WChar[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    // The limits are set by hand, because there is no NUL in this block from which an end could be
    // found.
    TagInfo view;
    view.begin = exact.get();
    view.end = exact.get() + text.size();
    // Inner and outer text are read before the split, so they have to work even where the split
    // afterwards throws.
    EXPECT_EQ(U(MiniXmlParser::GetInnerXml(view, true, true)), c.inner) << U8(text);
    EXPECT_EQ(U(MiniXmlParser::GetOuterXml(view)), text);
    EXPECT_EQ(ErrorText([&] { view.InitAttributes(); }), c.error ? c.error : u"no error")
        << U8(text);
  }
}

TEST(MiniXmlParserAttributes, RequiredAndDefaults) {
  Tstr<WChar> text(
      u"<x t1='true' t2='1' t3='' t4='False' t5='T' h='0x10' o='010' n='-5' big='99999999999' "
      u"small='-99999999999' px='0x' trail='12abc' s='' w='v'/>");
  TagInfo tag(text);
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::GetAttribute(tag, u"zz", true); }),
            u"XmlParse Error: the attribute \"zz\" is missing.");
  // An attribute that is there but empty counts as present, so requiring it does not throw.
  EXPECT_EQ(U(MiniXmlParser::GetAttribute(tag, u"s", true)), u"");

  // Empty and absent attributes take the default. Text that starts with a T in either case gives
  // true in these rows; "1" gives false even against a default of true.
  struct BoolCase {
    const char16_t* name;
    bool deflt;
    bool expected;
  } bools[] = {
      {u"t1", false, true}, {u"t2", true, false}, {u"t3", true, true},   {u"t3", false, false},
      {u"t4", true, false}, {u"t5", false, true}, {u"none", true, true},
  };
  for (const BoolCase& c : bools) {
    EXPECT_EQ(MiniXmlParser::GetAttributeDefault(tag, c.name, c.deflt), c.expected)
        << std::string(c.name, c.name + 2);
  }

  // Numbers accept the C prefixes: 0x10 is 16 and 010 is octal 8. Values out of range are clamped
  // to the int limits, and parsing stops at the first foreign character, so 12abc is 12. A bare 0x
  // is 0. Empty text takes the default.
  struct IntCase {
    const char16_t* name;
    int expected;
  } ints[] = {
      {u"h", 16}, {u"o", 8},      {u"n", -5}, {u"big", INT_MAX}, {u"small", INT_MIN},
      {u"px", 0}, {u"trail", 12}, {u"s", 77}, {u"none", 77},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(MiniXmlParser::GetAttributeDefault(tag, c.name, 77), c.expected);
  }

  // For strings an empty attribute is a valid value and wins over the default, unlike for bools
  // and ints. Just an absent one takes the default.
  EXPECT_EQ(U(MiniXmlParser::GetAttributeDefault(tag, u"s", Tstr<WChar>(u"d"))), u"");
  EXPECT_EQ(U(MiniXmlParser::GetAttributeDefault(tag, u"w", Tstr<WChar>(u"d"))), u"v");
  EXPECT_EQ(U(MiniXmlParser::GetAttributeDefault(tag, u"none", Tstr<WChar>(u"d"))), u"d");
}

// Strings come from the content of the child element, numbers and bools from its value attribute.
TEST(MiniXmlParserValues, ChildValuesAndDefaults) {
  Tstr<WChar> text(
      u"<Config>"
      u"<Name>  a &amp; b  </Name><Kept>&#xA;x&#xA;</Kept>"
      u"<D value='2.5'/><NoValue/><L value='0x10'/><Min value='-9223372036854775809'/>"
      u"<I value='010'/><B1 value='0.0'/><B2 value='2'/><B3 value='true'/><B4 value='x'/>"
      u"<B5 value='-0'/>"
      u"</Config>");
  TagInfo doc(text);
  EXPECT_EQ(U(MiniXmlParser::GetFromXml(doc, u"Name", Tstr<WChar>(u"d"), true)), u"a & b");
  // Trimming comes before the entities are replaced. Line feeds written as &#xA; are not yet white
  // space at that point and stay.
  EXPECT_EQ(U(MiniXmlParser::GetFromXml(doc, u"Kept", Tstr<WChar>(u"d"), true)), u"\nx\n");
  EXPECT_EQ(U(MiniXmlParser::GetFromXml(doc, u"Gone", Tstr<WChar>(u"d"), false)), u"d");
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::GetFromXml(doc, u"Gone", Tstr<WChar>(), true); }),
            u"Missing value Gone.");

  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"D", 9.0, false), 2.5);
  // The default stands in for a missing child, not for a missing value: a child without the
  // attribute gives 0.
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"NoValue", 9.0, false), 0.0);
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"Gone", 9.0, false), 9.0);
  // With the required flag the same child throws, and the message names the attribute and not the
  // child.
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::GetFromXml(doc, u"NoValue", 9.0, true); }),
            u"XmlParse Error: the attribute \"value\" is missing.");
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"L", 9LL, false), 16LL);
  // One below the smallest long long is clamped to that limit and does not wrap around to a
  // positive number.
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"Min", 9LL, false), LLONG_MIN);
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"NoValue", 9LL, false), 0LL);
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"I", 9, false), 8);
  EXPECT_EQ(MiniXmlParser::GetFromXml(doc, u"Gone", 9, false), 9);

  // The attribute is taken as a number first: 0.0 and -0 are false, 2 is true. Of the words,
  // "true" counts and "x" does not. A child without a value is false even though the default
  // passed is true.
  struct BoolCase {
    const char16_t* child;
    bool expected;
  } bools[] = {{u"B1", false}, {u"B2", true},  {u"B3", true},
               {u"B4", false}, {u"B5", false}, {u"NoValue", false}};
  for (const BoolCase& c : bools) {
    EXPECT_EQ(MiniXmlParser::GetFromXml(doc, c.child, true, false), c.expected)
        << std::string(c.child, c.child + 2);
  }
  EXPECT_TRUE(MiniXmlParser::GetFromXml(doc, u"Gone", true, false));
}

// One element with the two switches of GetInnerXml, which can be set independently of each other.
struct ContentCase {
  const char* why;
  const char16_t* element;
  bool unescape;
  bool trim;
  const char16_t* content;
};

// With both switches on, the white space around the CDATA section goes and the bracketed text
// inside is kept as it is. Trimming also takes vertical tab and form feed. Without switches the
// inner text comes back raw, nested elements included.
TEST(MiniXmlParserContent, InnerXmlAsTheTableSays) {
  const ContentCase cases[] = {
      {"CDATA trimmed", u"<a>  <![CDATA[<x>]]>  </a>", true, true, u"<x>"},
      {"self-closing", u"<a/>", true, true, u""},
      {"empty", u"<a></a>", true, true, u""},
      {"raw", u"<a> &amp; <b/> </a>", false, false, u" &amp; <b/> "},
      {"trimmed only", u"<a>\r\n\t x \v\f</a>", false, true, u"x"},
      {"unescaped only", u"<a> &lt;&amp; </a>", true, false, u" <& "},
      {"quoted > in start tag", u"<a x='>'>in</a>", false, false, u"in"},
      {"nested kept", u"<a><a>1</a></a>", false, false, u"<a>1</a>"},
  };
  for (const ContentCase& c : cases) {
    Tstr<WChar> text(c.element);
    TagInfo tag(text);
    EXPECT_EQ(U(MiniXmlParser::GetInnerXml(tag, c.unescape, c.trim)), c.content) << c.why;
  }
  Tstr<WChar> unclosed(u"<a><![CDATA[x</a>");
  TagInfo tag(unclosed);
  // The section has no end mark before the element closes; with unescaping on, this is an error
  // and not plain text.
  EXPECT_EQ(ErrorText([&] { MiniXmlParser::GetInnerXml(tag, true, true); }),
            u"An unclosed CDATA was found.");
  // A default TagInfo refers to no text, and both readers turn that into an empty result.
  EXPECT_EQ(U(MiniXmlParser::GetInnerXml(TagInfo(), true, true)), u"");
  EXPECT_EQ(U(MiniXmlParser::GetOuterXml(TagInfo())), u"");
}

// Five characters are replaced: both quotes, both angle brackets and the ampersand. Line feeds,
// carriage returns and tabs pass unchanged. An existing &lt; has its ampersand escaped again, so
// that it survives the way back as text.
TEST(MiniXmlParserEscaping, EscapeAndUnescape) {
  struct Case {
    const char16_t* plain;
    const char16_t* escaped;
  } cases[] = {
      {u"a<b & \"c\"", u"a&lt;b &amp; &quot;c&quot;"},
      {u"it's > 1", u"it&apos;s &gt; 1"},
      {u"&lt;", u"&amp;lt;"},
      {u"line\nfeed\r\ttab", u"line\nfeed\r\ttab"},
      {u"\u00e9\u4e00<", u"\u00e9\u4e00&lt;"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    Tstr<WChar> plain(c.plain);
    Tstr<WChar> escaped = MiniXmlParser::EscapeAttribute(plain);
    EXPECT_EQ(U(escaped), c.escaped);
    // Escaped text has no bare bracket left and so no CDATA mark; both settings of the flag must
    // restore the original.
    EXPECT_EQ(U(MiniXmlParser::UnescapeAttribute(escaped, false)), c.plain);
    EXPECT_EQ(U(MiniXmlParser::UnescapeAttribute(escaped, true)), c.plain);
  }
  Tstr<char> narrow("a<b & 'c'");
  Tstr<char> narrowEscaped = MiniXmlParser::EscapeAttribute(narrow);
  EXPECT_EQ(std::string(narrowEscaped.c_str()), "a&lt;b &amp; &apos;c&apos;");
  EXPECT_EQ(std::string(EscapeAttributeOld(Tstr<char>("\"")).c_str()), "&quot;");

  // Nothing to change: the same text comes back, not a copy.
  Tstr<WChar> clean(u"nothing to do");
  // Equal block ids mean that both results share the storage of the input, so clean text costs no
  // allocation.
  EXPECT_EQ(MiniXmlParser::EscapeAttribute(clean).BlockId(), clean.BlockId());
  EXPECT_EQ(MiniXmlParser::UnescapeAttribute(clean, true).BlockId(), clean.BlockId());
}

// References are matched by exact spelling: &#xA; is replaced, but &#xa;, &#10; and &AMP; stay.
// With the flag on, CDATA marks are removed and the text inside is taken literally; with it off,
// the marks stay and the text inside is unescaped. An opening mark that is itself incomplete
// remains plain text.
TEST(MiniXmlParserEscaping, UnescapeLeavesOtherReferencesAlone) {
  struct Case {
    const char16_t* in;
    bool cdata;
    const char16_t* out;
  } cases[] = {
      {u"&#10;&#xa;&AMP;&Lt;", false, u"&#10;&#xa;&AMP;&Lt;"},
      {u"&#xA;&#xD;", false, u"\n\r"},
      {u"a & b &", false, u"a & b &"},
      {u"&am", false, u"&am"},
      {u"&&amp;", false, u"&&"},
      {u"<![CDATA[&amp;]]>", false, u"<![CDATA[&]]>"},
      {u"<![CDATA[&amp;]]>&amp;", true, u"&amp;&"},
      {u"x<![CDATA[]]>y", true, u"xy"},
      {u"<![CDATA[a]]]>", true, u"a]"},
      {u"<![CDATA", true, u"<![CDATA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U(MiniXmlParser::UnescapeAttribute(Tstr<WChar>(c.in), c.cdata)), c.out)
        << std::string(c.in, c.in + WLen(c.in));
  }
  // Here the opening mark is complete but the end lacks its bracket, which is an error when CDATA
  // is handled.
  EXPECT_EQ(ErrorText([] { MiniXmlParser::UnescapeAttribute(Tstr<WChar>(u"<![CDATA[x]]"), true); }),
            u"An unclosed CDATA was found.");
}

TEST(MiniXmlParserTagInfo, ConstructionAndCopies) {
  Tstr<WChar> text(u"<a k='v'>x</a>");
  TagInfo owned(text);
  EXPECT_EQ(owned.begin, text.c_str());  // shares the text
  EXPECT_EQ(owned.end, text.c_str() + text.Length());

  // Built from a bare pointer, the end is found at the terminating NUL. The xml member stays
  // empty, so this view keeps nothing alive and the caller's text has to outlast it.
  TagInfo view(text.c_str());
  EXPECT_EQ(view.end, text.c_str() + text.Length());
  EXPECT_TRUE(view.xml.IsEmpty());
  TagInfo bounded(text.c_str(), text.c_str() + 3);
  EXPECT_EQ(bounded.end, text.c_str() + 3);
  // A null pointer is accepted and gives an empty range; the search below simply finds nothing in
  // it.
  TagInfo none(static_cast<const WChar*>(nullptr));
  EXPECT_EQ(none.begin, nullptr);
  EXPECT_EQ(none.end, nullptr);
  TagInfo out;
  EXPECT_FALSE(MiniXmlParser::FindXmlTag(none, out, u"a", false));

  // A copy keeps the split attributes and the shared text alive on its own.
  TagInfo copy;
  {
    // The text is a temporary, so after this statement source is what holds it, and after the
    // block just the copy does.
    TagInfo source(Tstr<WChar>(u"<b k='w'/>"));
    EXPECT_EQ(U(MiniXmlParser::GetAttribute(source, u"k", true)), u"w");
    copy = source;
  }
  // The finished split comes along with the copy, so the next access has no need to scan the tag
  // again.
  EXPECT_TRUE(copy.attributesParsed);
  EXPECT_EQ(U(MiniXmlParser::GetAttribute(copy, u"k", true)), u"w");
  // The range still points into the shared text although source is gone.
  EXPECT_EQ(U(MiniXmlParser::GetOuterXml(copy)), u"<b k='w'/>");
}

}  // namespace
