/*
 * Streams a cached set of records to R through named pipes, from the start again for each
 * connection. StreamInputToR runs ServeUntilStopped, which takes a pipe from PrepareInstances,
 * connects it and hands it to ServeOnce; that rewinds the cache and writes the layout, factor
 * levels, record count and records. BuildWireLayout picks the field types R gets and WireStream
 * fills them, so both must treat a source type alike. Failures become messages in deferred_, and
 * serving goes on until stop_ is set.
 */
#include "plugin/stream_input_to_r.h"

#include <exception>
#include <string>

#include "platform/descriptor.h"
#include "platform/glot.h"
#include "plugin/pipe_item_writer.h"
#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_copier.h"
#include "spatial/wkt.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"

namespace KBT {

namespace {

using Vorlent::OpenVQDB::RCommFlags;

constexpr uint32_t kRetryPauseMs = 250;
constexpr int32_t kVarDataMaxSize = 2147483647;

// Dates and times count as text here, so they travel as strings, or as factor codes when the field
// has a tracker.
bool IsNarrowText(E_FieldType type) {
  return type == E_FT_String || type == E_FT_V_String || type == E_FT_Date || type == E_FT_Time ||
         type == E_FT_DateTime;
}

bool IsWideText(E_FieldType type) {
  return type == E_FT_WString || type == E_FT_V_WString;
}

const FactorLevelTracker* TrackerAt(const FactorLevelTrackers* trackers, unsigned i) {
  if (!trackers || i >= trackers->size()) return nullptr;
  return (*trackers)[i].get();
}

// A text value as R gets it, without a tracker: its UTF-8 text, made in the
// serve's one buffer.
template <typename Char>
void StoreText(const FieldBase* to, Record* out, bool isNull, const Char* text, uint32_t length,
               std::string& utf8) {
  if (isNull) {
    to->SetNull(out);
  } else {
    ToUtf8(utf8, text, length);
    to->SetFromString(out, utf8.data(), utf8.size());
  }
}

// One serve's layouts, copier and record, and the conversion of a cached
// record into the record R reads.
class WireStream {
 public:
  WireStream(const Tstr<WChar>& sourceXml, const FactorLevelTrackers* trackers,
             GenericEngineBase* engine)
      : trackers_(trackers) {
    MiniXmlParser::TagInfo text(sourceXml);
    source_.InitFromXml(text, nullptr, false);
    wire_ = BuildWireLayout(source_, trackers);
    source_.SetGenericEngine(engine);
    wire_.SetGenericEngine(engine);
    record_ = wire_.CreateRecord();
    bool copies = false;
    copier_ = std::make_unique<RecordCopier>(&source_, &wire_, false, '.');
    // BuildWireLayout adds exactly one wire field per source field, so index i means the same
    // field in both layouts. The types skipped here are the ones Convert writes itself; a type
    // missing from both places would never get its value.
    for (unsigned i = 0; i < source_.NumFields(); ++i) {
      E_FieldType type = source_[i]->GetFieldType();
      if (IsNarrowText(type) || IsWideText(type) || type == E_FT_SpatialObj || type == E_FT_Int64)
        continue;
      copier_->Add(static_cast<int>(i), static_cast<int>(i));
      copies = true;
    }
    // With no field to copy, the copier is dropped, and Convert tests for that.
    if (copies)
      copier_->DoneAdding();
    else
      copier_.reset();
  }

  const RecordInfo& Wire() const { return wire_; }

  // The wire record of one cached record and its side words (the trackers'
  // ids of its values); valid until the next call.
  const RecordData* Convert(const RecordData* cached, const uint32_t* sideWords) {
    Record* out = record_.get();
    // The one record is reused, so the previous row's values and variable data must go first.
    out->Reset();
    if (copier_) copier_->Copy(out, cached);
    for (unsigned i = 0; i < source_.NumFields(); ++i) {
      const FieldBase* from = source_[i];
      const FieldBase* to = wire_[i];
      E_FieldType type = from->GetFieldType();
      if (type == E_FT_Int64) {
        Int64Val v = from->GetAsInt64(cached);
        if (v.isNull)
          to->SetNull(out);
        else
          to->SetFromInt64(out, v.value);
      } else if (IsNarrowText(type) || IsWideText(type)) {
        if (const FactorLevelTracker* tracker = TrackerAt(trackers_, i)) {
          // The code was found when the record arrived; a null travels as null.
          if (from->GetNull(cached))
            to->SetNull(out);
          else
            to->SetFromInt32(out,
                             static_cast<int>(tracker->CodeOfId(sideWords[tracker->SideWord()])));
        } else if (IsNarrowText(type)) {
          AStringVal v = from->GetAsAString(cached);
          StoreText(to, out, v.isNull, v.value.data, v.value.length, utf8_);
        } else {
          WStringVal v = from->GetAsWString(cached);
          StoreText(to, out, v.isNull, v.value.data, v.value.length, utf8_);
        }
      } else if (type == E_FT_SpatialObj) {
        BlobVal v = from->GetAsBlob(cached);
        if (v.isNull) {
          // A null spatial value travels as the 11 characters of this text, not as a null; sizeof
          // less 1 leaves out the closing NUL.
          static const char kEmptyPoint[] = "POINT EMPTY";
          to->SetFromString(out, kEmptyPoint, sizeof(kEmptyPoint) - 1);
        } else {
          DataMapObjectValue value;
          value.SetFromBlob(v.value.data, v.value.length);
          ConvertToWKT(value, wkt_);
          to->SetFromString(out, wkt_.c_str(), wkt_.Length());
        }
      }
    }
    return out->GetRecord();
  }

  // The size of the record that Convert made last, so it must be read after Convert and before the
  // next one.
  uint64_t Size() const { return record_->TotalSize(); }

 private:
  const FactorLevelTrackers* trackers_;
  RecordInfo source_;
  RecordInfo wire_;
  std::unique_ptr<RecordCopier> copier_;
  SmartPointerRefObj<Record> record_;
  Tstr<char> wkt_;
  std::string utf8_;
};

Tstr<WChar> DescribeException(const std::exception& e) {
  Tstr<WChar> text = ConvertToWString(e.what());
  if (text.IsEmpty()) text = MSG_NoXL("An unknown error occurred in @1.", u"StreamInputToR");
  return text;
}

}  // namespace

RecordInfo BuildWireLayout(const RecordInfo& source, const FactorLevelTrackers* trackers) {
  RecordInfo wire;
  for (unsigned i = 0; i < source.NumFields(); ++i) {
    const FieldBase* field = source[i];
    E_FieldType type = field->GetFieldType();
    E_FieldType wireType = type;
    int32_t size = field->GetSize();
    int scale = field->GetScale();
    Tstr<WChar> wireSource = field->GetSource();
    if (type == E_FT_Int64) {
      // A double holds whole numbers exactly up to 2^53 (9007199254740992); larger Int64 values
      // may be rounded.
      wireType = E_FT_Double;
      size = 8;
      scale = 0;
    } else if (IsNarrowText(type) || IsWideText(type)) {
      wireType = TrackerAt(trackers, i) ? E_FT_Int32 : E_FT_V_String;
      // The source's size cannot be kept, since UTF-8 may need more bytes than the source has
      // units: 50 wide units of é become 100 bytes. A tracked field holds a 32-bit code instead.
      size = TrackerAt(trackers, i) ? 0 : kVarDataMaxSize;
      scale = 0;
    } else if (type == E_FT_SpatialObj) {
      wireType = E_FT_V_String;
      size = kVarDataMaxSize;
      scale = 0;
      wireSource = Tstr<WChar>(u"R-DATA:WKT");
    }
    Vorlent::OpenVQDB::AddFieldXml(
        wire,
        RecordInfo::CreateFieldXml(field->GetFieldName(), wireType, static_cast<uint32_t>(size),
                                   scale, wireSource, Tstr<WChar>())
            .c_str());
  }
  return wire;
}

void StreamInputToR(SmartPointer<WriteToNamedPipe> writer) {
  // With SIGPIPE blocked, writing to a pipe whose reader has gone fails with an error instead of
  // ending the process.
  BlockSigpipeInThisThread();
  writer->running_.store(true);
  for (;;) {
    try {
      writer->ServeUntilStopped();
      break;
    } catch (...) {
      // Only a report of a failure can fail here (out of memory): nothing
      // may end the engine's process, so the thread serves on.
    }
  }
  // Set once the loop has ended, as the thread's last use of the writer's state.
  writer->finished_.Set();
}

// Moves on by one pipe instance and returns the one to serve, or an empty holder on a stop or when
// none could be made. The first call makes two, A and B, and returns A; the next returns B and
// makes only C. If just the waiting instance fails, the current one is still returned and
// creationError is set, so the caller must look at both.
WriteToNamedPipe::PipeHolder WriteToNamedPipe::PrepareInstances(Tstr<WChar>& creationError) {
  auto make = [&]() -> PipeHolder {
    try {
      return PipeHolder(NewInstance());
    } catch (const Error& e) {
      creationError = e.GetMessage();
      instanceFailures_.fetch_add(1);
    }
    return PipeHolder();
  };
  std::lock_guard<std::mutex> lock(lock_);
  // The instance served last is done with; the waiting one is R's next open.
  current_ = next_;
  next_ = PipeHolder();
  if (stop_.load()) return PipeHolder();
  if (!current_) current_ = make();
  if (current_) next_ = make();
  // stop_ is read again because it may have been set while the instances were being made; without
  // the cancel, a later Connect could wait on a pipe that the shutdown never reached.
  if (stop_.load()) {
    // Shutdown cancelled what existed before; these were made after it.
    if (current_) current_->Cancel();
    if (next_) next_->Cancel();
  }
  return current_;
}

void WriteToNamedPipe::ServeUntilStopped() {
  while (!stop_.load()) {
    position_ = 0;
    bool connected = false;
    try {
      Tstr<WChar> creationError;
      PipeHolder pipe = PrepareInstances(creationError);
      if (stop_.load()) break;
      // An empty pipe marks the failure as one before any client; with a usable pipe the error is
      // reported and the serve still takes place.
      if (!creationError.IsEmpty()) ReportServeFailure(creationError, !pipe);
      if (!pipe) {
        PauseBeforeRetry();
        continue;
      }
      pipe->Connect(true);
      // Set only after Connect returns, so the handlers below can tell a failed connection, which
      // is followed by a pause, from a serve that broke off, which is retried at once.
      connected = true;
      failingBeforeClient_ = false;
      ServeOnce(pipe);
      servesCompleted_.fetch_add(1);
    } catch (const PipeReaderGone&) {
      // R stopped reading; it gets the stream anew at its next open.
    } catch (const Error& e) {
      if (!stop_.load()) ReportServeFailure(e.GetMessage(), !connected);
    } catch (const std::exception& e) {
      if (!stop_.load()) ReportServeFailure(DescribeException(e), !connected);
    } catch (...) {
      if (!stop_.load())
        ReportServeFailure(MSG_NoXL("An unknown error occurred in @1.", u"StreamInputToR"),
                           !connected);
    }
    try {
      Close();
    } catch (...) {
      // Closing cannot fail in a way that matters to the next serve.
    }
    if (!connected && !stop_.load()) PauseBeforeRetry();
  }
}

void WriteToNamedPipe::ServeOnce(const PipeHolder& pipe) {
  (void)pipe;
  cache_->Rewind();
  // Each tracker's side word is an index into the words stored per record: index 2 needs at least
  // 3 words. Checking here, before anything is written, keeps Convert from reading past them; an
  // empty cache has no words to read.
  if (trackers_ && cache_->RecordsStored() > 0) {
    for (const auto& tracker : *trackers_)
      if (tracker && tracker->SideWord() >= cache_->SideWordCount())
        throw Error("Internal Error in StreamInputToR: the cache holds no codes for a factor.");
  }
  // Built anew for each serve, so no record or buffer state carries over from a stream that broke
  // off.
  WireStream stream(sourceLayoutXml_, trackers_, &deferred_);
  PipeStreamBuffer out(*this);
  WritePipeWString(out, stream.Wire().GetRecordXmlMetaData(true));
  if (trackers_) {
    for (const auto& tracker : *trackers_)
      if (tracker) WriteFactorLevels(out, *tracker);
  }
  out.PutByte(RCommFlags::Flag_EndHeader);
  // The count precedes the records, so it comes from recordCount_ and not from the loop below.
  out.PutInt64(recordCount_);
  const RecordData* cached = nullptr;
  const uint32_t* sideWords = nullptr;
  while (cache_->Next(cached, sideWords)) {
    const RecordData* data = stream.Convert(cached, sideWords);
    out.PutByte(RCommFlags::Flag_Record);
    out.Put(RecordBytes(data), static_cast<size_t>(stream.Size()));
  }
  out.PutByte(RCommFlags::Flag_EndRecords);
  out.Flush();
}

void WriteToNamedPipe::ReportServeFailure(const Tstr<WChar>& message, bool beforeClient) {
  // Creation or connection failures in a row give one message: of three, only the first is
  // reported. A successful connection, or a failure of the other kind, clears the mark, and the
  // next such failure is reported again.
  if (beforeClient && failingBeforeClient_) return;
  failingBeforeClient_ = beforeClient;
  deferred_.OutputMessage(MT_Error, message.c_str());
}

void WriteToNamedPipe::PauseBeforeRetry() {
  // Waiting on the stop event, rather than sleeping, lets a stop cut the pause short.
  stopRequested_.Wait(kRetryPauseMs);
}

}  // namespace KBT
