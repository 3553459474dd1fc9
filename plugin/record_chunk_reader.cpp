#include "plugin/record_chunk_reader.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/convert_string.h"
#include "platform/glot.h"
#include "plugin/read_string.h"
#include "recordlib/error.h"
#include "recordlib/message.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_copier.h"
#include "recordlib/utf8_text.h"
#include "rtool/blob_data.h"
#include "spatial/wkt.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"

namespace KBT {

namespace {

using Vorlent::OpenVQDB::RCommFlags;

// Declared size of a field that becomes a SpatialObj, in place of the text field's own: the length
// of its WKT text says nothing about the size of the blob built from it.
constexpr int32_t kVarDataMaxSize = 2147483647;
// Variable data is taken in pieces that start small and double, so that a
// damaged length word costs no more memory than about twice the bytes that
// actually arrive.
constexpr uint32_t kFirstVarDataPiece = 1u << 12;
// The pieces run 4096, 8192 and so on, and the ninth reaches this cap of 1048576 bytes. From there
// memory grows by a fixed step, so a long record is never asked for more than 1 MiB ahead of its
// bytes.
constexpr uint32_t kMaxVarDataPiece = 1u << 20;

bool IsNarrowText(E_FieldType t) {
  return t == E_FT_String || t == E_FT_V_String;
}
bool IsWideText(E_FieldType t) {
  return t == E_FT_WString || t == E_FT_V_WString;
}
bool IsText(E_FieldType t) {
  return IsNarrowText(t) || IsWideText(t);
}

// Text that R sent one byte per unit, read as the UTF-8 it is.
Tstr<WChar> DecodeUtf8Units(const WChar* text, size_t n) {
  Tstr<char> bytes;
  // Latin-1 maps units 0 to 255 to the byte of the same value, which gives back the bytes R sent:
  // units 00C3 00A9 become bytes C3 A9, and the second conversion reads those as U+00E9.
  ConvertString(bytes, text, static_cast<long long>(n), kCodePageLatin1);
  Tstr<WChar> decoded;
  ConvertString(decoded, bytes.c_str(), static_cast<long long>(bytes.Length()), kCodePageUtf8);
  return decoded;
}

// A wide value as R sent it (UTF-8, one byte per unit), decoded into `into`.
// As in a stored text, one that ends in a NUL unit ends at its first NUL.
void DecodeUtf8Value(std::u16string& into, const WChar* units, size_t n) {
  if (n && units[n - 1] == 0) n = WLenBounded(units, n);
  into.clear();
  AppendUtf8UnitsAsUtf16(into, units, n);
}

// RecordInfo::Read, with the variable data grown as its bytes arrive.
void ReadChunkRecord(PipeReadAheadBuffer& in, const RecordInfo& layout, Record* record) {
  record->Reset();
  const unsigned fixed = static_cast<unsigned>(layout.GetFixedRecordSize());
  if (!layout.HasVarData()) {
    in.Read(record->RawBuffer(), fixed);
    record->SetReadVarDataLength(0);
    return;
  }
  record->Allocate(0);
  in.Read(record->RawBuffer(), fixed + 4);
  const int32_t length = LoadInt32(record->RawBuffer() + fixed);
  if (length < 0) {
    Tstr<WChar> n(static_cast<long long>(length));
    throw Error(MSG_NoXL("Record damaged: its variable data length @1 is negative.", n.c_str()));
  }
  if (static_cast<long long>(fixed) + 4 + length > kMaxRecordBytes) {
    Tstr<WChar> n(static_cast<long long>(kMaxRecordBytes));
    throw Error(MSG_NoXL("Record too big:  Records are limited to @1 bytes.", n.c_str()));
  }
  uint32_t pieceBytes = kFirstVarDataPiece;
  for (uint32_t done = 0; done < static_cast<uint32_t>(length);
       pieceBytes = std::min(pieceBytes * 2, kMaxVarDataPiece)) {
    uint32_t piece = std::min(static_cast<uint32_t>(length) - done, pieceBytes);
    record->Allocate(static_cast<uint64_t>(done) + piece);
    in.Read(record->RawBuffer() + fixed + 4 + done, piece);
    done += piece;
  }
  layout.CheckVarDataBounds(record->RawBuffer(),
                            static_cast<unsigned long long>(fixed) + 4 + length);
  record->SetReadVarDataLength(length);
}

Tstr<WChar> FieldError(const FieldBase* field, const Error& e) {
  return Glot::s_pOneLang->XL("Field @1: @2", field->GetFieldName().c_str(),
                              e.GetMessage().c_str());
}

}  // namespace

RecordInfo BuildOutputLayout(const RecordInfo& chunk) {
  RecordInfo output;
  for (unsigned i = 0; i < chunk.NumFields(); ++i) {
    const FieldBase* field = chunk[i];
    const Tstr<WChar>& raw = field->GetSource();
    Tstr<WChar> source = DecodeUtf8Units(raw.c_str(), raw.Length());
    E_FieldType type = field->GetFieldType();
    uint32_t size = static_cast<uint32_t>(field->GetSize());
    int scale = field->GetScale();
    // R marks every source "R-DATA:" + the script's source argument, so a
    // column of numbers or characters written with the source "WKT" or
    // "SERIAL" carries a marker as well. Only narrow text holds WKT or a
    // serialized object; any other field keeps its type (and its value).
    const bool narrow = IsNarrowText(type);
    if (narrow && source == u"R-DATA:WKT") {
      type = E_FT_SpatialObj;
      size = kVarDataMaxSize;
      scale = 0;
    } else if (narrow && source == u"R-DATA:SERIAL") {
      type = E_FT_Blob;
      scale = 0;
    }
    Vorlent::OpenVQDB::AddFieldXml(
        output,
        RecordInfo::CreateFieldXml(field->GetFieldName(), type, size, scale, source, Tstr<WChar>())
            .c_str());
  }
  return output;
}

void ReadRecordChunk(PipeReadAheadBuffer& in, ChunkSink& sink) {
  RecordInfo chunk;
  {
    Tstr<WChar> xml = ReadString(in);
    MiniXmlParser::TagInfo text(xml);
    chunk.InitFromXml(text, nullptr, false);
  }
  SmartPointerRefObj<Record> chunkRecord = chunk.CreateRecord();
  RecordInfo output = BuildOutputLayout(chunk);

  // The copier takes every field whose value needs no conversion of ours:
  // the types that arrive as they are, and blobs and spatial values that
  // arrive as such.
  std::unique_ptr<RecordCopier> copier;
  for (unsigned i = 0; i < output.NumFields(); ++i) {
    E_FieldType from = chunk[i]->GetFieldType();
    E_FieldType to = output[i]->GetFieldType();
    bool copied = (!IsText(to) && to != E_FT_Blob && to != E_FT_SpatialObj) ||
                  ((to == E_FT_Blob || to == E_FT_SpatialObj) && from == to);
    if (!copied) continue;
    if (!copier) copier = std::make_unique<RecordCopier>(&chunk, &output, false, '.');
    copier->Add(static_cast<int>(i), static_cast<int>(i));
  }
  if (copier) copier->DoneAdding();

  sink.OnChunkLayout(output);

  SmartPointerRefObj<Record> out = output.CreateRecord();
  BlobData spatial;
  std::u16string decoded;  // one buffer for every decoded value
  for (;;) {
    uint8_t flag = 0;
    in.Read(&flag, 1);
    if (flag == RCommFlags::Flag_OutEnd) break;
    if (flag != RCommFlags::Flag_OutRecord)
      throw Error(Glot::s_pOneLang->XL(
          "Error in RInterface::InputComplete() - Unexpected value from pipe"));
    ReadChunkRecord(in, chunk, chunkRecord.get());
    const RecordData* data = chunkRecord->GetRecord();
    Record* o = out.get();
    o->Reset();
    if (copier) copier->Copy(o, data);
    for (unsigned i = 0; i < chunk.NumFields(); ++i) {
      const FieldBase* from = chunk[i];
      const FieldBase* to = output[i];
      E_FieldType fromType = from->GetFieldType();
      E_FieldType toType = to->GetFieldType();
      if (IsNarrowText(fromType)) {
        AStringVal v = from->GetAsAString(data);
        const char* text = v.value.data ? v.value.data : "";
        size_t n = WLenBounded(text, v.value.length);
        if (toType == E_FT_SpatialObj) {
          DataMapObjectValue value;
          Tstr<WChar> error;
          if (ConvertFromWKT(value, Tstr<char>(text, n), error)) {
            spatial.length = 0;
            value.GetAsBlob(spatial, false);
            to->SetFromBlob(o, {static_cast<uint32_t>(spatial.length), spatial.data});
          } else {
            to->SetNull(o);
            if (!error.IsEmpty()) sink.OnWarning(Glot::Interpolate(error));
          }
        } else if (toType == E_FT_Blob) {
          static const uint8_t kEmpty = 0;
          to->SetFromBlob(o, {static_cast<uint32_t>(n), n ? static_cast<const void*>(text)
                                                          : static_cast<const void*>(&kEmpty)});
        } else if (from->GetNull(data)) {
          to->SetNull(o);
        } else {
          try {
            decoded.clear();
            AppendUtf8AsUtf16(decoded, text, n);
            to->SetFromString(o, decoded.data(), decoded.size());
          } catch (const Error& e) {
            throw Error(FieldError(from, e));
          }
        }
      } else if (IsWideText(fromType)) {
        try {
          if (from->GetNull(data)) {
            to->SetNull(o);
          } else {
            WStringVal v = from->GetAsWString(data);
            DecodeUtf8Value(decoded, v.value.data, v.value.length);
            to->SetFromString(o, decoded.data(), decoded.size());
          }
        } catch (const Error& e) {
          throw Error(FieldError(from, e));
        }
      }
    }
    sink.OnRecord(o->GetRecord());
  }
}

}  // namespace KBT
