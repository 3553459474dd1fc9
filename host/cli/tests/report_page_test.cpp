/*
 * Checks the HTML page made for a run's output, from the images parsed out of report snippets to
 * the finished markup. The parsing test feeds ParseReportSnippets hand-made snippets, and the
 * message tests search the text of BuildReportPage for exact fragments. The last test loads pages
 * in Chromium, since only a browser can tell whether the embedded images really decode.
 */
#include "host/cli/report_page.h"

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace {

// A 1x1 PNG, and one cut off after its signature.
const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==";
const char* kBrokenPng = "iVBORw0KGgoAAAANSUhEUg==";

// Builds an encoded section followed by the img tag that refers to it. A null width leaves the
// attribute out altogether. The olen of 1 is fixed and does not follow the data, so images are
// expected to parse in spite of it.
std::string Snippet(const std::string& type, const std::string& base64, const char* width) {
  std::string s = "<encsection id=\"abc." + type + "\" ftype=\"" + type +
                  "\" src=\"abc\" olen=\"1\" enclen=\"" + std::to_string(base64.size()) + "\">" +
                  base64 + "</encsection><img src=\"abc." + type + "\" ";
  if (width) s += " width=\"" + std::string(width) + "\" ";
  return s + "/>";
}

TEST(ReportPage, SnippetsGiveTheirImagesInOrder) {
  std::string text = Snippet("PNG", kPng, "96") + Snippet("GIF", "R0lGODlh", nullptr) +
                     Snippet("TIFF", "AAAA", nullptr) + Snippet("PNG", "not base64!", nullptr) +
                     "<encsection ftype=\"PNG\">unclosed";
  auto images = VorlentCli::ParseReportSnippets(text);
  ASSERT_EQ(images.size(), 2u);  // the TIFF, the bad text and the unclosed one are skipped
  EXPECT_EQ(images[0].type, "PNG");
  EXPECT_EQ(images[0].base64, kPng);
  EXPECT_EQ(images[0].width, "96");
  EXPECT_EQ(images[1].type, "GIF");
  // A snippet without a width attribute gives an empty string.
  EXPECT_EQ(images[1].width, "");
}

TEST(ReportPage, MessagesAreEscapedAndOnlyThoseForPeopleShow) {
  VorlentCli::RunContext c;
  c.title = "a<b>.R";
  c.outputName = "Output2";
  // The second message is an error (3) with a high bit set, and must still be shown as one. Those
  // with status 10 and 50 must not reach the page at all.
  c.messages = {{1, 1, u"rows & <cols>"},
                {1, 3 | (1 << 28), u"failed"},
                {1, 10, u"<MetaInfo/>"},
                {1, 50, u"Output1|3|30"},
                {1, 4, u""}};
  std::string page = VorlentCli::BuildReportPage(c, {}, {}, {});
  EXPECT_NE(page.find("<title>Output2 of a&lt;b&gt;.R</title>"), std::string::npos);
  EXPECT_NE(page.find("rows &amp; &lt;cols&gt;"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"error\"><span class=\"status\">Error</span> failed"),
            std::string::npos);
  // Searched without its angle brackets, so that an escaped copy of the message would be found as
  // well.
  EXPECT_EQ(page.find("MetaInfo"), std::string::npos);
  EXPECT_EQ(page.find("Output1|3|30"), std::string::npos);
  EXPECT_NE(page.find("The tool sent nothing to this output."), std::string::npos);
}

// Messages the command left out are counted where they came, and the list
// numbers the run's messages on from them.
TEST(ReportPage, MessagesLeftOutAreCountedInTheirPlace) {
  VorlentCli::RunContext c;
  c.title = "chatty.R";
  c.outputName = "Output2";
  c.messages = {{1, 1, u"first"}, {1, 2, u"second"}, {1, 1, u"last"}};
  // The gap lies after the second message, so the third is number 2 + 7 + 1 = 10 of the run, the
  // value its list item must carry.
  c.leftOutAfter = 2;
  c.messagesLeftOut = 7;
  std::string page = VorlentCli::BuildReportPage(c, {}, {}, {});
  const std::string note =
      "<li class=\"left-out\">7 messages are left out here (the page keeps the run's first and "
      "last messages).</li>\n";
  const size_t at = page.find(note);
  ASSERT_NE(at, std::string::npos) << page;
  // If "second" were missing, find would give npos, the largest size_t, and this check would fail
  // as it should.
  EXPECT_LT(page.find("</span> second</li>"), at);
  // The item has to follow the note directly, with nothing in between.
  EXPECT_EQ(page.find("<li class=\"info\" value=\"10\"><span class=\"status\">Info</span> last"),
            at + note.size());
  EXPECT_NE(page.find("<li class=\"info\"><span class=\"status\">Info</span> first"),
            std::string::npos);

  // With nothing left out there is no note, even though leftOutAfter is still 2.
  c.messagesLeftOut = 0;
  EXPECT_EQ(VorlentCli::BuildReportPage(c, {}, {}, {}).find("left out"), std::string::npos);
}

// The page in a real browser: every image decodes, and a damaged one is caught.
TEST(ReportPage, EveryImageDecodesInChromium) {
  cli_test::ScratchFolder dir;
  struct Case {
    std::vector<const char*> images;
    // How many images the browser should manage to decode. The damaged one still counts towards
    // the total, so the second case expects 2 in total and 1 decoded.
    int decoded;
  } cases[] = {{{kPng, kPng, kPng}, 3}, {{kPng, kBrokenPng}, 1}};
  for (const auto& c : cases) {
    std::vector<VorlentCli::ReportImage> images;
    for (const char* b : c.images) images.push_back({"PNG", b, ""});
    VorlentCli::RunContext context{"check.R", "Output2", {}};
    std::string path = dir.File("page.html");
    cli_test::WriteFile(path, VorlentCli::BuildReportPage(context, images, {}, {}));
    cli_test::DecodedImages d = cli_test::LoadPageInChromium(path);
    EXPECT_EQ(d.total, static_cast<int>(c.images.size())) << d.diagnostics;
    EXPECT_EQ(d.decoded, c.decoded) << d.diagnostics;
  }
}

}  // namespace
