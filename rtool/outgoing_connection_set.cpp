/*
 * Fans the records of one output out to a list of downstream callbacks and reports running totals
 * to the engine. Init decides who stays on the list and whether totals are kept; from then on a
 * null engine_ means no counting and no messages. PushRecord moves a refusing connection from
 * connections_ to dropped_, and Close releases both lists. connectionCount_ is a separate tally of
 * connections_, so the two must be changed together.
 */
#include "rtool/outgoing_connection_set.h"

#include "platform/glot.h"
#include "platform/tick_count.h"
#include "recordlib/error.h"
#include "recordlib/message.h"
#include "recordlib/mini_xml_parser.h"

namespace KBT {

OutgoingConnectionSet::OutgoingConnectionSet(int toolId, EngineCallbacks* engine)
    : toolId_(toolId), engine_(engine), lastCountTime_(GetTickCount64()) {
  if (engine_) {
    messageEngine_ = std::make_unique<GenericEngine_Vorlent>(engine_, toolId_);
    messageEngine_->ConvErrorLimit = ReadConvErrorLimit(engine_);
    layout_.SetGenericEngine(messageEngine_.get());
    anchor_ = CallBrowseEverywhereReserveAnchor(engine_, toolId_);
  }
}

OutgoingConnectionSet::~OutgoingConnectionSet() = default;

void OutgoingConnectionSet::Add(InputCallbacks* connection) {
  connections_.push_back(connection);
  ++connectionCount_;
}

bool OutgoingConnectionSet::Init(const WChar* xml) {
  if (initialised_)
    throw Error(Glot::s_pOneLang->XL(
        "The input configuration is invalid: This connection only accepts a single input."));
  initialised_ = true;
  if (engine_) {
    const WChar* counts = engine_->GetInitVar(engine_->Handle, u"OutputRecordCounts");
    // Only a value starting with F or f turns counts off; a missing variable leaves them on. The
    // anchor's connection is not yet in connectionCount_, so it cannot turn them on by itself.
    bool countsOn = connectionCount_ != 0 && !(counts && (counts[0] == u'F' || counts[0] == u'f'));
    if (countsOn || anchor_ != 0) {
      MiniXmlParser::TagInfo text(xml);
      MiniXmlParser::TagInfo meta;
      if (MiniXmlParser::FindXmlTag(text, meta, u"MetaInfo", false))
        connectionName_ = MiniXmlParser::GetAttribute(meta, u"connection", false);
      if (anchor_ != 0) {
        InputCallbacks* extra =
            CallBrowseEverywhereGetII(engine_, anchor_, toolId_, connectionName_.c_str());
        if (extra) {
          // At the front, so it is initialised and offered each record before the others.
          connections_.insert(connections_.begin(), extra);
          ++connectionCount_;
        }
      }
      // layout_ is parsed only for counting; clearing engine_ in the other case keeps PushRecord
      // from measuring records with an unparsed layout.
      if (countsOn)
        layout_.InitFromXml(text);
      else
        engine_ = nullptr;
    } else {
      engine_ = nullptr;
    }
  }
  for (auto it = connections_.begin(); it != connections_.end();) {
    InputCallbacks* c = *it;
    if (c->II_Init(c->Handle, xml) == 0) {
      it = connections_.erase(it);
      --connectionCount_;
    } else {
      ++it;
    }
  }
  for (InputCallbacks* c : connections_) c->II_UpdateProgress(c->Handle, 0.0);
  return connectionCount_ != 0;
}

bool OutgoingConnectionSet::PushRecord(const RecordData* data) {
  if (engine_) {
    ++recordsPushed_;
    const uint8_t* bytes = RecordBytes(data);
    int64_t size = layout_.GetFixedRecordSize();
    // Variable data adds a 4-byte length and the bytes it counts: a fixed part of 20 and a length
    // of 100 make 124.
    if (layout_.HasVarData())
      size += 4 + static_cast<uint32_t>(LoadInt32(bytes + layout_.GetFixedRecordSize()));
    bytesPushed_ += size;
    ReportCounts(false);
  }
  bool taken = false;
  for (auto it = connections_.begin(); it != connections_.end();) {
    InputCallbacks* c = *it;
    if (c->II_PushRecord(c->Handle, data) != 0) {
      taken = true;
      ++it;
    } else {
      dropped_.push_back(c);
      it = connections_.erase(it);
      --connectionCount_;
    }
  }
  return taken;
}

void OutgoingConnectionSet::ReportCounts(bool force) {
  int64_t n = recordsPushed_;
  // Unforced, 255 goes on to the clock, 300 returns here and 512 reaches the clock again. A forced
  // call skips both tests and leaves lastCountTime_ alone.
  if (n >= 256 && n % 256 != 0) {
    if (!force) return;
  } else if (!force) {
    uint64_t now = GetTickCount64();
    if (now - lastCountTime_ < kCountIntervalMs) return;
    lastCountTime_ = now;
  }
  if (!engine_) return;
  Tstr<WChar> records(static_cast<long long>(n));
  Tstr<WChar> bytes(static_cast<long long>(bytesPushed_));
  Tstr<WChar> text =
      Glot::Interpolate(u"@1|@2|@3", connectionName_.c_str(), records.c_str(), bytes.c_str());
  // Clearing engine_ also stops the totals in PushRecord, so they stay at their present values.
  if (engine_->ReportMessage(engine_->Handle, toolId_, 50, text.c_str()) == -1) engine_ = nullptr;
}

void OutgoingConnectionSet::UpdateProgress(double fraction) {
  for (InputCallbacks* c : connections_) c->II_UpdateProgress(c->Handle, fraction);
}

void OutgoingConnectionSet::Close() {
  // A second close would call into handles the first one freed.
  if (closed_) return;
  if (engine_) ReportCounts(true);
  closed_ = true;
  for (InputCallbacks* c : connections_) {
    c->II_UpdateProgress(c->Handle, 1.0);
    c->II_Close(c->Handle);
    c->II_Free(c->Handle);
    c->Handle = nullptr;
  }
  // These get no final progress, but the same order of close before free.
  for (InputCallbacks* c : dropped_) {
    c->II_Close(c->Handle);
    c->II_Free(c->Handle);
    c->Handle = nullptr;
  }
  connections_.clear();
  dropped_.clear();
  connectionCount_ = 0;
}

}  // namespace KBT
