#include "plugin/graph_named_pipe_consumer.h"

#include <algorithm>
#include <cstdint>

#include "recordlib/error.h"
#include "rtool/image_boundaries.h"
#include "rtool/image_snippet.h"
#include "vqdb/layout_xml.h"

namespace KBT {

namespace {

// Beyond 32 bits the snippet refuses an image as too large, as it should.
uint32_t ClampedCount(size_t length) {
  return static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
}

}  // namespace

RecordInfo MakeGraphLayout() {
  RecordInfo layout;
  Tstr<WChar> xml = RecordInfo::CreateFieldXml(Tstr<WChar>(u"Graph"), E_FT_V_WString, 2147483647, 0,
                                               Tstr<WChar>(u"Report:R-Graph:"), Tstr<WChar>());
  Vorlent::OpenVQDB::AddFieldXml(layout, xml.c_str());
  return layout;
}

GraphNamedPipeConsumer::GraphNamedPipeConsumer(OutputRun* run, OutputSlot& slot)
    : InboundNamedPipeConsumer(run, slot), graphLayout_(MakeGraphLayout()) {
  graphLayout_.SetGenericEngine(run_ ? run_->MessageSink() : nullptr);
}

void GraphNamedPipeConsumer::InputComplete() {
  piece_.resize(kReadPiece);
  uint8_t* piece = piece_.data();
  // Every image that R has finished is taken, however many instances hold
  // one: R may have written several before this pass, and the last pass of
  // a run must leave none behind.
  for (;;) {
    InboundPipeHolder pipe = slot_.currentPipe;
    if (!pipe) return;
    for (uint32_t available = pipe->BytesAvailable(); available != 0;
         available = pipe->BytesAvailable()) {
      uint32_t got = pipe->ReadFile(piece, std::min(available, kReadPiece), false);
      if (got == 0) break;
      imageBytes_.Add(piece, got);
    }
    if (!pipe->IsBroken()) return;  // R is still writing this image, or has not begun
    // R may have reached this instance again with its next images before the
    // next one had the path: each image is a record of its own. A piece
    // of a kind a report cannot show stays with the image before it, as it
    // would have without the split.
    const uint8_t* bytes = static_cast<const uint8_t*>(imageBytes_.data);
    size_t pending = 0;
    for (size_t length : SplitImages(bytes, imageBytes_.length)) {
      if (pending != 0 && DetectImageType(bytes + pending, ClampedCount(length)) != nullptr) {
        PushImage(bytes, pending);
        bytes += pending;
        pending = 0;
      }
      pending += length;
    }
    if (pending != 0) PushImage(bytes, pending);
    imageBytes_.length = 0;
    ArmOutputPipe(slot_.currentPipe, slot_.sparePipe, slot_.pipeName.c_str());
  }
}

void GraphNamedPipeConsumer::PushImage(const uint8_t* bytes, size_t length) {
  Tstr<char> snippet = BuildImageSnippet(bytes, ClampedCount(length), Tstr<char>());
  if (snippet.IsEmpty()) return;
  SmartPointerRefObj<Record> record = graphLayout_.CreateRecord();
  graphLayout_[0]->SetFromString(record.get(), snippet.c_str(), snippet.Length());
  if (slot_.connections) slot_.connections->PushRecord(record->GetRecord());
}

}  // namespace KBT
