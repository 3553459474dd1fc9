/*
 * Accepts an output's layout and records but only counts the records, so that Notice can report
 * them. The layout serves just to choose between "graph" and "record" in that sentence.
 */
#include "host/cli/dropped_output.h"

#include "host/cli/output_file.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"

namespace VorlentCli {

DroppedOutput::DroppedOutput(int number) : number_(number) {}

std::string DroppedOutput::OutputName() const {
  return "Output" + std::to_string(number_);
}

std::string DroppedOutput::Notice() const {
  if (records_ == 0) return std::string();
  const bool graphs = initialised_ && IsGraphLayout(layout_);
  // One record changes both the noun and the verb: "got 1 record but no --output names it; it was
  // dropped."
  const bool one = records_ == 1;
  return "Output " + std::to_string(number_) + " got " + std::to_string(records_) + " " +
         (graphs ? (one ? "graph" : "graphs") : (one ? "record" : "records")) +
         " but no --output names it; " + (one ? "it was" : "they were") + " dropped.";
}

int DroppedOutput::Init(const KBT::WChar* xml) {
  // A second layout is refused with 0 and the first one stays.
  if (initialised_) return 0;
  try {
    KBT::MiniXmlParser::TagInfo text(xml ? xml : u"");
    layout_.InitFromXml(text);
  } catch (const KBT::Error&) {
    // Counted all the same: only whether they are graphs is not known.
  }
  initialised_ = true;
  return 1;
}

int DroppedOutput::PushRecord(const KBT::RecordData*) {
  ++records_;
  return 1;
}

}  // namespace VorlentCli
