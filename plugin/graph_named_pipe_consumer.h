// GraphNamedPipeConsumer: reads the images R's graph device writes to one
// output, one image per open of the pipe, and pushes each as one record
// holding its report snippet (field "Graph", V_WString, source
// "Report:R-Graph:").
//
// InputComplete takes what has arrived; once R has closed the pipe after an
// image, the image is pushed (nothing for an image of 0 bytes) and the pipe
// is armed for the next one. When R has written several images to one
// instance, back to back, each becomes a record of its own, in order
// (rtool/image_boundaries.h tells where one ends).
#pragma once

#include <vector>

#include "plugin/inbound_named_pipe_consumer.h"
#include "recordlib/record_info.h"
#include "rtool/blob_data.h"

namespace KBT {

class GraphNamedPipeConsumer final : public InboundNamedPipeConsumer {
 public:
  static constexpr uint32_t kReadPiece = 64 * 1024;

  GraphNamedPipeConsumer(OutputRun* run, OutputSlot& slot);

  void InputComplete() override;
  const RecordInfo& GraphLayout() const { return graphLayout_; }

 private:
  void PushImage(const uint8_t* bytes, size_t length);

  BlobData imageBytes_;
  std::vector<uint8_t> piece_;
  RecordInfo graphLayout_;
};

// The one-field layout of a graph output.
RecordInfo MakeGraphLayout();

}  // namespace KBT
