#include "host/cli/dropped_output.h"

#include "host/cli/output_file.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"

namespace VorlentCli {

namespace {

DroppedOutput* Self(void* handle) {
  return static_cast<DroppedOutput*>(handle);
}

}  // namespace

DroppedOutput::DroppedOutput(int number) : number_(number) {
  callbacks_ = VorlentHost::IncomingCallbacksOf(this);
}

std::string DroppedOutput::OutputName() const {
  return "Output" + std::to_string(number_);
}

std::string DroppedOutput::Notice() const {
  if (records_ == 0) return std::string();
  const bool graphs = initialised_ && IsGraphLayout(layout_);
  const bool one = records_ == 1;
  return "Output " + std::to_string(number_) + " got " + std::to_string(records_) + " " +
         (graphs ? (one ? "graph" : "graphs") : (one ? "record" : "records")) +
         " but no --output names it; " + (one ? "it was" : "they were") + " dropped.";
}

int DroppedOutput::InitEntry(void* handle, const KBT::WChar* xml) {
  DroppedOutput* o = Self(handle);
  if (o->initialised_) return 0;
  try {
    KBT::MiniXmlParser::TagInfo text(xml ? xml : u"");
    o->layout_.InitFromXml(text);
  } catch (const KBT::Error&) {
    // Counted all the same: only whether they are graphs is not known.
  }
  o->initialised_ = true;
  return 1;
}

int DroppedOutput::PushRecordEntry(void* handle, const KBT::RecordData*) {
  ++Self(handle)->records_;
  return 1;
}

void DroppedOutput::UpdateProgressEntry(void*, double) {}
void DroppedOutput::CloseEntry(void*) {}
void DroppedOutput::FreeEntry(void*) {}

}  // namespace VorlentCli
