/*
 * Collects a tool output record by record and writes it as one HTML page when the run ends. Begin
 * takes the layout and column names, Write turns a record into images or a table row, and Finish
 * builds the page in memory and hands it over in a single write. Images are found in the field
 * text by plain string search. Nothing reaches the file before Finish, so memory grows with the
 * records and their base64 text.
 */
#include "host/cli/report_page.h"

#include <cerrno>
#include <cstring>

#include "host/cli/cli_error.h"
#include "host/cli/field_text.h"
#include "host/cli/kept_messages.h"
#include "host/engine.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

// Rows beyond this are counted on the page, not shown: the page is for reading.
constexpr size_t kShownRows = 1000;

// Leaves single quotes alone, so an attribute that takes escaped text must be in double quotes. It
// works byte by byte, which keeps UTF-8 whole: the bytes of a multi-byte character never equal one
// of these four.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Looks for name="value" between from and to, the span of one tag; find runs on past to, so later
// hits are turned down by position. The blank in the key keeps a longer name with the same ending
// from matching. With the key for ftype found at 11, the value starts at 19, and a closing quote
// at 22 gives the 3 characters PNG.
std::string AttributeIn(const std::string& text, size_t from, size_t to, const std::string& name) {
  std::string key = " " + name + "=\"";
  size_t at = text.find(key, from);
  if (at == std::string::npos || at >= to) return std::string();
  at += key.size();
  size_t end = text.find('"', at);
  if (end == std::string::npos || end > to) return std::string();
  return text.substr(at, end - at);
}

// Null marks a type the page cannot embed. ParseReportSnippets drops such images and
// BuildReportPage counts on that: it makes a std::string of the result, which must not be null.
const char* MimeType(const std::string& type) {
  if (type == "PNG") return "image/png";
  if (type == "JPEG") return "image/jpeg";
  if (type == "GIF") return "image/gif";
  return nullptr;
}

// The text goes into the src attribute without Escape, so a quote or an angle bracket must not get
// through. Blanks and line breaks are refused too.
bool IsBase64(const std::string& s) {
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return false;
  return true;
}

// The page's style class for a message status.
const char* StyleOf(int status) {
  switch (VorlentHost::StatusKind(status)) {
    case 2:
    case 5:
    case 6:
      return "warning";
    case 3:
      return "error";
    default:
      return "info";
  }
}

}  // namespace

std::vector<ReportImage> ParseReportSnippets(const std::string& text) {
  std::vector<ReportImage> images;
  size_t at = 0;
  while ((at = text.find("<encsection", at)) != std::string::npos) {
    size_t open = text.find('>', at);
    size_t close = text.find("</encsection>", at);
    // A missing end of either tag ends the scan and keeps the images found so far. When close
    // comes before open, the start tag was never ended and the > found belongs to the closing tag
    // or to something after it.
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    ReportImage image;
    image.type = AttributeIn(text, at, open, "ftype");
    image.base64 = text.substr(open + 1, close - open - 1);
    size_t next = close + std::strlen("</encsection>");
    size_t tagEnd = text.find("/>", next);
    // The width is taken only from an image tag that follows the section directly; with even a
    // blank between them it stays empty.
    if (text.compare(next, 4, "<img") == 0 && tagEnd != std::string::npos)
      image.width = AttributeIn(text, next, tagEnd, "width");
    if (MimeType(image.type) && IsBase64(image.base64)) images.push_back(std::move(image));
    at = next;
  }
  return images;
}

std::string BuildReportPage(const RunContext& context, const std::vector<ReportImage>& images,
                            const std::vector<std::string>& columns,
                            const std::vector<std::vector<std::string>>& rows) {
  std::string title = context.outputName + " of " + context.title;
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
          Escape(title) + "</title>\n";
  page +=
      "<style>\n"
      "body{font-family:sans-serif;margin:2em auto;max-width:60em;padding:0 1em;color:#222}\n"
      "figure{margin:1.5em 0}img{max-width:100%;height:auto;border:1px solid #ddd}\n"
      "figcaption{color:#666;font-size:.9em}\n"
      "ol.messages{padding-left:1.5em}.messages li{margin:.2em 0}\n"
      ".status{display:inline-block;min-width:8em;font-weight:bold}\n"
      ".warning .status{color:#a60}.error .status{color:#c00}.error{background:#fee}\n"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .5em}\n"
      "#image-check{color:#c00}.left-out{list-style:none;color:#666;font-style:italic}\n"
      "</style>\n</head>\n<body>\n";
  page += "<h1>" + Escape(title) + "</h1>\n";
  if (!images.empty()) {
    page += "<section id=\"graphs\">\n";
    for (size_t i = 0; i < images.size(); ++i) {
      std::string n = std::to_string(i + 1);
      page += "<figure><img src=\"data:" + std::string(MimeType(images[i].type)) + ";base64," +
              images[i].base64 + "\" alt=\"Graph " + n + "\"";
      if (!images[i].width.empty()) page += " width=\"" + Escape(images[i].width) + "\"";
      page += "><figcaption>Graph " + n + "</figcaption></figure>\n";
    }
    page += "</section>\n";
  }
  if (!columns.empty() && !rows.empty()) {
    page += "<section id=\"records\">\n<h2>Records</h2>\n<table>\n<tr>";
    for (const std::string& c : columns) page += "<th>" + Escape(c) + "</th>";
    page += "</tr>\n";
    for (size_t r = 0; r < rows.size() && r < kShownRows; ++r) {
      page += "<tr>";
      for (const std::string& v : rows[r]) page += "<td>" + Escape(v) + "</td>";
      page += "</tr>\n";
    }
    page += "</table>\n";
    // The rows passed in are not cut to the limit, so the rest can be counted: 1250 rows give 1000
    // shown and 250 more.
    if (rows.size() > kShownRows)
      page +=
          "<p>" + std::to_string(rows.size() - kShownRows) + " more records are not shown.</p>\n";
    page += "</section>\n";
  }
  if (images.empty() && rows.empty()) page += "<p>The tool sent nothing to this output.</p>\n";
  page += "<section id=\"messages\">\n<h2>Messages</h2>\n<ol class=\"messages\">\n";
  const std::string leftOut = "<li class=\"left-out\">" + std::to_string(context.messagesLeftOut) +
                              " messages are left out here (the page keeps the run's first and "
                              "last messages).</li>\n";
  // The list numbers the run's messages: those after the left-out ones
  // carry on from the count of all that came before them.
  uint64_t number = 0;
  // A list item without a value counts on from the item before it, and the left-out line is an
  // item as well. So the first message shown after that line needs its number written out, and
  // later ones follow by themselves. After 2 numbered messages and 10 left out, the next one is
  // 13.
  bool renumber = false;
  for (size_t i = 0; i <= context.messages.size(); ++i) {
    if (i == context.leftOutAfter && context.messagesLeftOut > 0) {
      page += leftOut;
      number += context.messagesLeftOut;
      renumber = true;
    }
    if (i == context.messages.size()) break;
    const auto& m = context.messages[i];
    if (!IsReadByPeople(m.status)) continue;
    ++number;
    page += "<li class=\"" + std::string(StyleOf(m.status)) + "\"";
    if (renumber) page += " value=\"" + std::to_string(number) + "\"";
    renumber = false;
    page += "><span class=\"status\">" + std::string(VorlentHost::StatusName(m.status)) +
            "</span> " + Escape(KBT::WideToUtf8(m.text.data(), m.text.size())) + "</li>\n";
  }
  page += "</ol>\n</section>\n";
  // The check waits for the load event, when each image has either loaded or failed. A broken
  // image can be complete too, but its natural width is 0.
  page +=
      "<p id=\"image-check\"></p>\n"
      "<script>\n"
      "window.addEventListener('load', function () {\n"
      "  var images = document.images, decoded = 0;\n"
      "  for (var i = 0; i < images.length; i++)\n"
      "    if (images[i].complete && images[i].naturalWidth > 0) decoded++;\n"
      "  var check = document.getElementById('image-check');\n"
      "  check.setAttribute('data-decoded', decoded);\n"
      "  check.setAttribute('data-total', images.length);\n"
      "  if (decoded < images.length)\n"
      "    check.textContent = (images.length - decoded) + ' of ' + images.length +\n"
      "        ' images could not be shown.';\n"
      "});\n"
      "</script>\n</body>\n</html>\n";
  return page;
}

void ReportPageWriter::Begin(const KBT::RecordInfo& layout) {
  // Only the address is kept, so the layout must live until the last Write.
  layout_ = &layout;
  for (unsigned i = 0; i < layout.NumFields(); ++i) {
    const auto& name = layout.GetField(i)->GetFieldName();
    columns_.push_back(KBT::WideToUtf8(name.c_str(), name.Length()));
  }
}

void ReportPageWriter::Write(const KBT::RecordData* record) {
  std::vector<std::string> row;
  bool graphs = false;
  for (unsigned i = 0; i < layout_->NumFields(); ++i) {
    std::string text;
    AppendFieldText(*layout_->GetField(i), record, text);
    // One field with a snippet takes the whole record out of the table: its other fields are not
    // shown.
    if (text.find("<encsection") != std::string::npos) {
      std::vector<ReportImage> found = ParseReportSnippets(text);
      images_.insert(images_.end(), found.begin(), found.end());
      graphs = true;
    }
    row.push_back(std::move(text));
  }
  if (!graphs) rows_.push_back(std::move(row));
}

void ReportPageWriter::Finish(const RunContext& context) {
  std::string page = BuildReportPage(context, images_, columns_, rows_);
  if (std::fwrite(page.data(), 1, page.size(), file_) != page.size())
    throw Utf8Error(std::string("cannot write the report page: ") + std::strerror(errno));
}

}  // namespace VorlentCli
