// ReportPage: a tool output that carries graphs, as one self-contained HTML
// page.
//
// Each record's text that holds report image snippets (an encoded section and
// the image tag that refers to it) becomes its images, in the order they came,
// embedded as data: URLs; the tool's messages follow. Records of any other
// kind are shown as a table. The page's small script notes, once the page has
// loaded, how many images decoded (attributes data-decoded and data-total of
// the element #image-check), and says so on the page when one did not.
#pragma once

#include <string>
#include <vector>

#include "host/cli/record_writer.h"

namespace VorlentCli {

struct ReportImage {
  std::string type;    // PNG, JPEG or GIF
  std::string base64;  // the image bytes as base64 text
  std::string width;   // display width from the image tag; empty when not given
};

// The images of a text holding report snippets, in order; a section without
// its closing tag or of an unknown type is skipped.
std::vector<ReportImage> ParseReportSnippets(const std::string& text);

// The whole page for the images, the table rows and the messages.
std::string BuildReportPage(const RunContext& context, const std::vector<ReportImage>& images,
                            const std::vector<std::string>& columns,
                            const std::vector<std::vector<std::string>>& rows);

class ReportPageWriter : public RecordWriter {
 public:
  explicit ReportPageWriter(FILE* file) : file_(file) {}
  void Begin(const KBT::RecordInfo& layout) override;
  void Write(const KBT::RecordData* record) override;
  void Finish(const RunContext& context) override;

 private:
  FILE* file_;
  const KBT::RecordInfo* layout_ = nullptr;
  std::vector<ReportImage> images_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace VorlentCli
