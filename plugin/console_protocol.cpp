// R's console, line by line: markers from the package's code, everything else
// as messages; the output layouts a full update announces; the end of the
// outputs after a run.
#include <algorithm>
#include <memory>

#include "platform/glot.h"
#include "platform/tick_count.h"
#include "plugin/console_markers.h"
#include "plugin/console_text.h"
#include "plugin/data_named_pipe_consumer.h"
#include "plugin/graph_named_pipe_consumer.h"
#include "plugin/input_connection.h"
#include "plugin/r_interface.h"
#include "plugin/r_names.h"
#include "recordlib/mini_xml_parser.h"
#include "vqdb/layout_xml.h"

namespace KBT {

namespace {

// The limit is tested before the count goes up, so a count starting at 0 lets eleven due progress
// reports through (0 to 10) and the twelfth ends the pass.
constexpr int32_t kFullUpdateTickLimit = 10;
constexpr uint32_t kUnboundedSize = 2147483647u;
constexpr uint32_t kUnboundedWideSize = 1073741823u;
constexpr const char* kExitMarker = "__VorlentExit";

// Both the full update and the run build the graph layout here, so an output is described the same
// way in each. The field name matters: AddFieldMetainfo looks for "Graph" to refuse further
// fields.
void AddGraphField(RecordInfo& layout) {
  Vorlent::OpenVQDB::AddFieldXml(
      layout, RecordInfo::CreateFieldXml(Tstr<WChar>("Graph"), E_FT_V_WString, kUnboundedSize, 0,
                                         Tstr<WChar>("Report:R-Graph:"), Tstr<WChar>())
                  .c_str());
}

// Lines come with a length and need no NUL at the end, so the length test must come first to keep
// the comparison inside the line. Case counts.
bool StartsWith(const char* line, size_t length, const char* prefix) {
  const size_t n = WLen(prefix);
  return length >= n && std::equal(prefix, prefix + n, line);
}

// Without the length test first, a line shorter than the suffix would put the start of the
// comparison before the line.
bool EndsWith(const char* line, size_t length, const char* suffix) {
  const size_t n = WLen(suffix);
  return length >= n && std::equal(suffix, suffix + n, line + length - n);
}

bool Equals(const char* line, size_t length, const char* whole) {
  return length == WLen(whole) && std::equal(whole, whole + length, line);
}

// Callers pass c_str() of the returned temporary, which lives until the end of the full expression
// and so through the XL call.
Tstr<WChar> Number(int n) {
  return Tstr<WChar>(n);
}

}  // namespace

void RInterface::FlushWorkerMessages() {
  for (auto& entry : inputs_) entry.second->DrainWriterMessages(engine_, toolId_);
}

// False comes only from the tick limit of a full update. Refusals and the stop marker leave by
// exception, which also skips the progress step at the end.
bool RInterface::ProcessConsoleLine(const char* line, size_t length) {
  FlushWorkerMessages();
  auto report = [this](int status, const Tstr<WChar>& text) {
    engine_->ReportMessage(engine_->Handle, toolId_, status, text.c_str());
  };
  switch (ClassifyConsoleLine(line, length)) {
    case ConsoleMarker::kProgress:
      rProgress_ = ParseProgressMarker(line, length);
      lastProgressTime_ = 0;
      break;
    case ConsoleMarker::kMessage: {
      const MessageMarker m = ParseMessageMarker(line, length);
      if (m.wrongCount)
        report(0x10000002,
               Glot::s_pOneLang->XL("Wrong number of args in VorlenntMessage - using defaults"));
      // A bad type or priority throws here, before the text is reported. By the rule of
      // MessageStatus, type 2, priority 3 and flag 1 give 0x70000002.
      const int status = MessageStatus(m.type, m.priority, m.flag);
      report(status, Glot::s_pOneLang->XL(m.text.c_str()));
      break;
    }
    case ConsoleMarker::kDataRows: {
      const DataRowsMarker m = ParseDataRowsMarker(line, length);
      // Scripts number outputs from 1 and slots count from 0, so output 3 is slot 2.
      OutputSlot& slot = Output(m.output - 1);
      if (slot.consumer && dynamic_cast<GraphNamedPipeConsumer*>(slot.consumer.get()))
        throw Error(Glot::s_pOneLang->XL(
            "Attempting to write a data to an output (Output@1) which has already been used as "
            "a graph output.",
            Number(m.output).c_str()));
      // The first marker for an output creates its consumer and later ones add to it: markers of
      // 100 and 50 rows make two AddRowsExpected calls on one object. The static_cast relies on
      // the graph check above.
      if (!slot.consumer)
        slot.consumer =
            SmartPointer<InboundNamedPipeConsumer>(new DataNamedPipeConsumer(this, slot));
      static_cast<DataNamedPipeConsumer*>(slot.consumer.get())->AddRowsExpected(m.rows);
      break;
    }
    case ConsoleMarker::kPng: {
      const int output = ParsePngMarker(line, length);
      OutputSlot& slot = Output(output - 1);
      // A repeated PNG marker for a graph output does nothing, so the layout is announced once.
      // The announcement comes before the consumer is made; if it throws, the slot stays without
      // one.
      if (slot.consumer) {
        if (dynamic_cast<DataNamedPipeConsumer*>(slot.consumer.get()))
          throw Error(Glot::s_pOneLang->XL(
              "Attempting to write a graph to an output (Output@1) which has already been used "
              "as a data output.",
              Number(output).c_str()));
        break;
      }
      AnnounceGraphOutput(*slot.connections, slot.name);
      slot.consumer =
          SmartPointer<InboundNamedPipeConsumer>(new GraphNamedPipeConsumer(this, slot));
      break;
    }
    case ConsoleMarker::kAddFieldMetainfo: {
      const FieldMetainfoMarker m = ParseFieldMetainfoMarker(line, length);
      AddFieldMetainfo(m.output - 1, m.name, m.type, m.size, m.scale, m.source, m.description);
      break;
    }
    case ConsoleMarker::kGraphMetainfo:
      AddGraphMetainfo(ParseGraphMetainfoMarker(line, length) - 1);
      break;
    case ConsoleMarker::kStop: {
      // A marker with nothing after it is exactly 14 bytes long and gives an empty text; the test
      // keeps the unsigned subtraction from wrapping.
      const Tstr<WChar> text =
          DecodeConsoleText(line + kStopArgs, length > kStopArgs ? length - kStopArgs : 0);
      throw Error(Glot::s_pOneLang->XL(text.c_str()));
    }
    case ConsoleMarker::kExit:
      break;
    // This line is not reported itself. The flag waits for the next ordinary line, and markers in
    // between leave it set.
    case ConsoleMarker::kWarningMessage:
      warningPending_ = true;
      break;
    case ConsoleMarker::kNone: {
      // The script's end prints the exit marker with cat(): after a last line
      // that the script left open, the marker closes that line, which is the
      // script's own.
      if (EndsWith(line, length, kExitMarker)) length -= WLen(kExitMarker);
      int status = MT_Info;
      // A pending warning wins over the error test and covers one line only: the line after it is
      // judged afresh.
      if (warningPending_) {
        status = MT_Warning;
        warningPending_ = false;
      } else if (StartsWith(line, length, "Error") || Equals(line, length, "Execution halted")) {
        status = MT_Error;
      }
      report(status, Glot::s_pOneLang->XL(DecodeConsoleText(line, length).c_str()));
      break;
    }
  }

  // This runs after markers as well as ordinary lines. Ticks count due reports, not lines, and
  // only in a full update.
  if (ReportRunProgressWhenDue()) {
    if (fullUpdate_) {
      if (fullUpdateTicks_ > kFullUpdateTickLimit) return false;
      ++fullUpdateTicks_;
    }
  }
  return true;
}

// The index is used unchecked; ParseFieldMetainfoMarker has already refused outputs outside 1 to
// 5. The checks here all come before the layout is created or changed, so a field they refuse
// leaves it as it was.
void RInterface::AddFieldMetainfo(int outputIndex, const Tstr<WChar>& name,
                                  const Tstr<WChar>& typeName, int size, int scale,
                                  const Tstr<WChar>& source, const Tstr<WChar>& description) {
  if (!IsValidVorlentFieldName(name))
    throw Error(
        Glot::s_pOneLang->XL("The name \"@1\" is not a valid Vorlent field name.", name.c_str()));
  // R's own class names are matched first, in exact case; any other name must be one
  // GetFieldTypeFromName knows.
  E_FieldType type;
  if (typeName == u"logical")
    type = E_FT_Bool;
  else if (typeName == u"integer")
    type = E_FT_Int32;
  else if (typeName == u"numeric")
    type = E_FT_Double;
  else if (typeName == u"factor" || typeName == u"character")
    type = E_FT_V_WString;
  else
    type = GetFieldTypeFromName(typeName.c_str());
  if (type == E_FT_Unknown)
    throw Error(
        Glot::s_pOneLang->XL("The field Type \"@1\" is not a valid field type.", typeName.c_str()));

  uint32_t fieldSize = static_cast<uint32_t>(size);
  // -1 means the script gave no size. A "character" field then becomes E_FT_V_WString with size
  // 1073741823, while the types in the first group have no default and are refused.
  if (size == -1) {
    switch (type) {
      case E_FT_String:
      case E_FT_WString:
      case E_FT_FixedDecimal:
        throw Error(Glot::s_pOneLang->XL(
            "The field Type \"@1\" requires that you pass in a valid size.", typeName.c_str()));
      case E_FT_V_String:
      case E_FT_Blob:
      case E_FT_SpatialObj:
        fieldSize = kUnboundedSize;
        break;
      case E_FT_V_WString:
        fieldSize = kUnboundedWideSize;
        break;
      default:
        break;
    }
  }
  if (type == E_FT_FixedDecimal && scale == -1)
    throw Error(Glot::s_pOneLang->XL(
        "The Fixed Decimal field Type requires that you pass in a valid scale."));

  std::unique_ptr<RecordInfo>& layout = fieldMetadata_[static_cast<size_t>(outputIndex)];
  // The name is compared without regard to case. An output with no layout yet passes.
  if (layout && layout->GetFieldNum(WStringNoCase(u"Graph")) >= 0)
    throw Error(Glot::s_pOneLang->XL(
        "The output \"#@1\" contains a Graphic field. Only one Graphic (and no other fields) can "
        "be assigned to an output.",
        Number(outputIndex + 1).c_str()));
  // A layout exists only once a field is accepted; FinishFullUpdate takes a null one to mean the
  // output was not announced.
  if (!layout) layout = std::make_unique<RecordInfo>();

  Tstr<WChar> fieldSource = source;
  if (fieldSource.IsEmpty())
    fieldSource = Tstr<WChar>(type == E_FT_SpatialObj ? "R-DATA:WKT" : "R-DATA:");
  Vorlent::OpenVQDB::AddFieldXml(
      *layout,
      RecordInfo::CreateFieldXml(name, type, fieldSize, scale, fieldSource, description).c_str());
}

// Any existing layout is refused, even one from an earlier graph marker, unlike a repeated PNG
// marker during a run.
void RInterface::AddGraphMetainfo(int outputIndex) {
  std::unique_ptr<RecordInfo>& layout = fieldMetadata_[static_cast<size_t>(outputIndex)];
  if (layout)
    throw Error(Glot::s_pOneLang->XL(
        "The output \"#@1\" already has another field assigned to it. Only one Graphic (and no "
        "other fields) can be assigned to an output.",
        Number(outputIndex + 1).c_str()));
  layout = std::make_unique<RecordInfo>();
  AddGraphField(*layout);
}

// Only the engine message depends on `changed`; the connections are initialised either way, with
// the text before interpolation.
void RInterface::AnnounceGraphOutput(OutgoingConnectionSet& connections,
                                     const Tstr<WChar>& connection) {
  RecordInfo layout;
  AddGraphField(layout);
  bool changed = true;
  const Tstr<WChar> metaInfo =
      BuildMetaInfoXml(layout, connection, Tstr<WChar>(), properties_, changed);
  if (changed)
    engine_->ReportMessage(engine_->Handle, toolId_, MT_MetaInfo,
                           Glot::Interpolate(metaInfo).c_str());
  connections.Init(metaInfo.c_str());
}

void RInterface::FinishFullUpdate() {
  for (int i = 0; i < kOutputCount; ++i) {
    std::unique_ptr<RecordInfo>& layout = fieldMetadata_[static_cast<size_t>(i)];
    if (!layout) continue;
    const Tstr<WChar> text = MetaInfoText(Tstr<WChar>("Output") + Number(i + 1), *layout);
    if (!text.IsEmpty()) SendOutputMetaInfo(Output(i), text);
    // Dropped even when no text was sent. A layout left here would make AddGraphMetainfo refuse
    // the same output next time.
    layout.reset();
  }
}

void RInterface::CloseOutputs() {
  // The writers' last messages (a serve that failed after R's last console
  // line) are sent before the writers go.
  ClearInputs(true);
  // All outputs are checked before any is closed, so a throw here leaves them all open. Bytes
  // waiting in a connected pipe without a consumer mean the script wrote data that no marker had
  // claimed.
  for (int i = 0; i < kOutputCount; ++i) {
    OutputSlot& slot = Output(i);
    InboundNamedPipe* pipe = slot.currentPipe.get();
    if (pipe && !pipe->IsBroken() && pipe->TestConnected() && pipe->BytesAvailable() > 0 &&
        !slot.consumer)
      throw Error(Glot::s_pOneLang->XL(
          "Incorrect use of VorlentReportOutput or VorlentOutputX variables."));
  }
  // An output a full update announced has no consumer, but its downstream
  // tools wait for its end all the same, as after the metadata-only pass.
  for (int i = 0; i < kOutputCount; ++i) {
    OutputSlot& slot = Output(i);
    // An output with neither a consumer nor initialised connections was not used and is passed
    // over.
    if (slot.consumer || slot.connections->IsInitialised()) slot.connections->Close();
  }
}

}  // namespace KBT
