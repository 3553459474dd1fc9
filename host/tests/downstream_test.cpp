/*
 * Tests the recording Downstream both through an Upstream, which makes the calls in engine order,
 * and by calling its callback record directly. The first test encodes rows, feeds them through a
 * copy of the Downstream's callbacks and checks the bytes and decoded texts that come out. The
 * second provokes refusals and out-of-order calls, and tells a scripted refusal from a recorded
 * fault.
 */
#include "host/downstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/upstream.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"

using VorlentHost::Downstream;
using VorlentHost::Upstream;

namespace {

const char16_t kLayout[] =
    u"<RecordInfo>\n"
    u"\t<Field name=\"id\" type=\"Int32\"/>\n"
    u"\t<Field name=\"name\" size=\"100\" type=\"V_WString\"/>\n"
    u"</RecordInfo>\n";

// Encodes one row with the layout's own fields and returns a copy of its bytes, so the row
// outlives the record object. A null name pointer stores a null field, which differs from the
// empty text u"".
std::vector<uint8_t> Row(KBT::RecordInfo& layout, int id, const char16_t* name) {
  auto r = layout.CreateRecord();
  r->Reset();
  layout.GetField(0)->SetFromInt32(r.get(), id);
  if (name)
    layout.GetField(1)->SetFromString(r.get(), name);
  else
    layout.GetField(1)->SetNull(r.get());
  const uint8_t* b = KBT::RecordBytes(r->GetRecord());
  return std::vector<uint8_t>(b, b + r->TotalSize());
}

// The engine side feeds records in; the recording side decodes them again:
// the pair the plug-in's tests stand between.
TEST(Downstream, RecordsAndDecodesWhatItIsFed) {
  KBT::RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  std::vector<std::vector<uint8_t>> rows = {Row(layout, 1, u"caf\u00e9 long enough for an item"),
                                            Row(layout, -2, u""), Row(layout, 3, nullptr)};
  Downstream d;
  {
    // The inner scope ends the Upstream before the checks: its destructor makes the II_Free call
    // counted below.
    Upstream up;
    *up.Callbacks() = *d.Callbacks();
    ASSERT_EQ(up.Init(kLayout), 1);
    EXPECT_EQ(up.PushAll(rows), 3u);
    up.Close();
  }
  EXPECT_TRUE(d.Initialised());
  EXPECT_EQ(d.RecordInfoXml(), kLayout);
  ASSERT_EQ(d.RecordCount(), 3u);
  EXPECT_EQ(d.RecordBytes(0), rows[0]);
  EXPECT_EQ(d.FieldText(0, 1), u"caf\u00e9 long enough for an item");
  EXPECT_EQ(d.FieldText(1, 0), u"-2");
  EXPECT_EQ(d.FieldText(1, 1), u"");
  EXPECT_EQ(d.FieldText(2, 1), u"<null>");
  // PushAll reports 1/3, 2/3 and 3/3 for the three rows, so the last value is exactly 1.0.
  EXPECT_EQ(d.Progress().back(), 1.0);
  EXPECT_EQ(d.CloseCalls(), 1);
  EXPECT_EQ(d.FreeCalls(), 1) << "the upstream frees once, at its end";
  EXPECT_TRUE(d.Faults().empty());
}

TEST(Downstream, ScriptedRefusalsAndProtocolFaults) {
  KBT::RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  auto row = Row(layout, 1, u"x");
  auto* record = reinterpret_cast<const KBT::RecordData*>(row.data());

  Downstream early;
  // No II_Init has come yet, so the record is answered with 0 and noted as a fault.
  EXPECT_EQ(early.Callbacks()->II_PushRecord(early.Callbacks()->Handle, record), 0);
  EXPECT_EQ(early.Faults().size(), 1u) << "a record before Init";

  Downstream refuses;
  refuses.RefuseInit();
  EXPECT_EQ(refuses.Callbacks()->II_Init(refuses.Callbacks()->Handle, kLayout), 0);
  EXPECT_FALSE(refuses.Initialised());

  Downstream bad;
  EXPECT_EQ(bad.Callbacks()->II_Init(bad.Callbacks()->Handle,
                                     u"<RecordInfo><Field name=\"a\" "
                                     u"type=\"NoSuchType\"/></RecordInfo>"),
            0);
  EXPECT_EQ(bad.Faults().size(), 1u);

  Downstream limited;
  // A limit of 1 takes the first record and answers 0 to the second; that refusal is scripted, so
  // the fault list at the end holds only the late II_Close.
  limited.RefuseRecordsAfter(1);
  auto* c = limited.Callbacks();
  c->II_Init(c->Handle, kLayout);
  EXPECT_EQ(c->II_PushRecord(c->Handle, record), 1);
  EXPECT_EQ(c->II_PushRecord(c->Handle, record), 0);
  c->II_Free(c->Handle);
  c->II_Close(c->Handle);
  EXPECT_EQ(limited.Faults(), std::vector<std::string>{"II_Close after II_Free"});
}

}  // namespace
