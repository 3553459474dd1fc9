// The data paths of a run with the real R, through the plug-in's shared
// library and the stand-in engine: every field type to R and back, factor
// levels and their limit, inputs with awkward names, all five outputs,
// chunked reading, an input spilled to its temp file and read twice,
// serialized R objects through a Blob, and graphs from R's png device as
// report snippets. After every test no R process, pipe folder or temp file is
// left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plugin/tests/tool_fixture.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"
#include "spatial/data_map_object_value.h"

namespace {

using namespace plugin_test;
using KBT::RecordInfo;
using Bytes = std::vector<uint8_t>;

// Built from the same XML that the test hands to the input's Init, so records made with this
// layout match what the tool expects to be pushed.
RecordInfo LayoutOf(const std::u16string& xml) {
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(xml.c_str()));
  return layout;
}

// The order of the fields matters: the tests address them by position, both when setting values
// and when reading them back.
std::u16string LayoutXml(const std::vector<std::u16string>& fields) {
  std::u16string xml = u"<RecordInfo>\n";
  for (const auto& f : fields) xml += u"\t" + f + u"\n";
  return xml + u"</RecordInfo>\n";
}

// One record of the layout, each field set by its own setter.
Bytes MakeRecord(const RecordInfo& layout,
                 const std::function<void(const RecordInfo&, KBT::Record*)>& fill) {
  // The size is read after fill has set the values, and the bytes are copied out because the
  // record ends with this function.
  auto r = layout.CreateRecord();
  fill(layout, r.get());
  const uint8_t* bytes = KBT::RecordBytes(r->GetRecord());
  return Bytes(bytes, bytes + r->TotalSize());
}

// The bytes are copied into a vector of their own, so that a caller can keep them after the value
// and the blob here are gone.
Bytes SpatialPoint(double x, double y) {
  KBT::DataMapObjectValue v;
  v.type = KBT::DataMapObjectValue::kPoint;
  v.point = KBT::Point{x, y};
  KBT::BlobData blob;
  v.GetAsBlob(blob, false);
  const uint8_t* p = static_cast<const uint8_t*>(blob.data);
  return Bytes(p, p + blob.length);
}

// The copy is made while the record's bytes are still in scope. It goes by the blob's length, so
// zero bytes inside are kept and spatial blobs can be fetched this way as well as text. A null
// gives the marker text "<null>".
std::string BlobText(const VorlentHost::Downstream& out, size_t row, unsigned field) {
  Bytes record = out.RecordBytes(row);
  KBT::BlobVal v =
      out.Layout()[field]->GetAsBlob(reinterpret_cast<const KBT::RecordData*>(record.data()));
  if (v.isNull) return "<null>";
  const char* p = static_cast<const char*>(v.value.data);
  return std::string(p, p + v.value.length);
}

// Each test runs in a process of its own; its R runs get a private TMPDIR, so
// that what a run leaves behind is seen.
class DataPaths : public ::testing::Test {
 protected:
  // The environment is set before the ToolRun exists, so the R process it starts inherits it.
  // TMPDIR is what TearDown inspects, R_LIBS lets R find the bridge's package, and LANGUAGE keeps
  // R's own messages in English.
  void SetUp() override {
    if (access("/usr/lib/R/bin/R", X_OK) != 0) GTEST_SKIP() << "R is not installed";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    setenv("R_LIBS", VORLENT_RLIB, 1);
    setenv("LANGUAGE", "en", 1);
    run_ = std::make_unique<ToolRun>();
  }
  // Runs after a skipped SetUp as well, when there is no run to check. The engine's folder is
  // inspected after Close but while the engine still exists; processes and pipe folders are looked
  // for once the whole run has been destroyed.
  void TearDown() override {
    if (!run_) return;
    const std::string engineTemp = run_->engine.TempFolder();
    run_->Close();
    EXPECT_EQ(Entries(engineTemp), std::set<std::string>()) << "the engine's temp folder";
    run_.reset();
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>()) << "no process of the run is left";
    EXPECT_EQ(Entries(tmp_.path()), std::set<std::string>()) << "no pipe folder is left";
  }

  ToolRun& run() { return *run_; }
  // The texts R sent with VorlentMessage (status 1), in order.
  std::vector<std::string> Said() {
    // An ordinary console line also has status 1, so the list can hold more than the script's own
    // VorlentMessage texts.
    std::vector<std::string> out;
    for (const auto& t : run().Texts(1)) out.push_back(Utf8(t));
    return out;
  }
  // Compares whole texts and ignores their position, so other output of the run does not disturb
  // the check.
  bool Says(const std::string& text) {
    for (const std::string& s : Said())
      if (s == text) return true;
    return false;
  }

  // Declared before run_ and so destroyed after it: the private TMPDIR outlasts the run that uses
  // it.
  TempFolder tmp_;
  std::unique_ptr<ToolRun> run_;
};

// The positions 0 to 16 are used throughout the test below, in the setters, the expected types and
// the loops over the fields. The Blob has a source of its own, "kept", which does not mark it as a
// serialized R object.
const std::u16string kEveryType = LayoutXml({
    u"<Field name=\"b\" type=\"Bool\"/>",
    u"<Field name=\"by\" type=\"Byte\"/>",
    u"<Field name=\"i16\" type=\"Int16\"/>",
    u"<Field name=\"i32\" type=\"Int32\"/>",
    u"<Field name=\"i64\" type=\"Int64\"/>",
    u"<Field name=\"fd\" scale=\"2\" size=\"10\" type=\"FixedDecimal\"/>",
    u"<Field name=\"f\" type=\"Float\"/>",
    u"<Field name=\"dbl\" type=\"Double\"/>",
    u"<Field name=\"s\" size=\"10\" type=\"String\"/>",
    u"<Field name=\"ws\" size=\"10\" type=\"WString\"/>",
    u"<Field name=\"vs\" size=\"100\" type=\"V_String\"/>",
    u"<Field name=\"vws\" size=\"100\" type=\"V_WString\"/>",
    u"<Field name=\"dt\" type=\"Date\"/>",
    u"<Field name=\"tm\" type=\"Time\"/>",
    u"<Field name=\"dtm\" type=\"DateTime\"/>",
    u"<Field name=\"geo\" size=\"2147483647\" type=\"SpatialObj\"/>",
    u"<Field description=\"not for R\" name=\"blob\" size=\"2147483647\" source=\"kept\" "
    u"type=\"Blob\"/>",
});

// Every field type reaches R as the column the bridge makes of it and comes
// back as the field R writes: text, dates and times as factors (codes 1..n
// over the sorted values, a null adding ""), Int64 as Double, spatial values
// as WKT text and back as spatial values.
TEST_F(DataPaths, EveryFieldTypeTravelsToRAndBack) {
  // The first five calls report how R sees the columns, and the write sends the same data frame
  // back, so one run covers both directions.
  run().properties = ToolProperties(
      "d <- read.Vorlent('all')\n"
      "VorlentMessage(paste(names(d), sapply(d, function(x) class(x)[1]), sep='=', "
      "collapse=','))\n"
      "VorlentMessage(paste(levels(d$s), collapse='|'))\n"
      "VorlentMessage(paste(as.integer(d$dt), collapse='|'))\n"
      "VorlentMessage(sprintf('%.0f %s', d$i64[1], is.na(d$i64[2])))\n"
      "VorlentMessage(paste(as.character(d$geo), collapse='|'))\n"
      "write.Vorlent(d, 1)\n");
  // The script is set before Create. The connections follow, then the input's Init, its records
  // and its Close; the results are looked at once Done has returned true.
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"all");
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  ASSERT_EQ(in.Init(kEveryType), 1) << run().Transcript();
  RecordInfo layout = LayoutOf(kEveryType);
  const Bytes point = SpatialPoint(1.5, -2);
  // Two calls differ in the i32 value and the day alone. With the null row between them, a text
  // column such as s has two levels, \"\" and its one value, while dt has three.
  auto row = [&](int n, const char* day) {
    return MakeRecord(layout, [&](const RecordInfo& l, KBT::Record* r) {
      l[0]->SetFromBool(r, true);
      l[1]->SetFromInt32(r, 200);
      l[2]->SetFromInt32(r, -300);
      l[3]->SetFromInt32(r, 123456 + n);
      l[4]->SetFromInt64(r, 9007199254740993LL);  // 2^53 + 1: the nearest Double is 2^53
      l[5]->SetFromString(r, "123.45", 6);
      l[6]->SetFromDouble(r, 0.5);
      l[7]->SetFromDouble(r, 3.25);
      // A String field holds one byte per character here: \xE9 is the e with an acute accent. R
      // reports it in UTF-8 as two bytes, and it comes back as one wide character.
      l[8]->SetFromString(r, "caf\xE9", 4);
      l[9]->SetFromString(r, u"\u65e5\u672c");
      l[10]->SetFromString(r, "v", 1);
      l[11]->SetFromString(r, u"\u03a9mega");
      l[12]->SetFromString(r, day, 10);
      l[13]->SetFromString(r, "13:45:07", 8);
      l[14]->SetFromString(r, "2024-02-29 13:45:07", 19);
      l[15]->SetFromBlob(r, {static_cast<uint32_t>(point.size()), point.data()});
      // Three bytes without a terminator, so the length given to the setter decides where the
      // value ends. R receives the column as character and writes it back as the text "raw".
      const uint8_t raw[] = {'r', 'a', 'w'};
      l[16]->SetFromBlob(r, {3, raw});
    });
  };
  EXPECT_EQ(in.Push(row(0, "2024-02-29")), 1);
  // A null in every field, placed between two filled rows so that a shift of rows would show.
  EXPECT_EQ(in.Push(MakeRecord(layout,
                               [&](const RecordInfo& l, KBT::Record* r) {
                                 for (unsigned i = 0; i < l.NumFields(); ++i) l[i]->SetNull(r);
                               })),
            1);
  EXPECT_EQ(in.Push(row(2, "1999-12-31")), 1);
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();

  // The script sends five texts but six are expected: another text comes first, so the script's
  // own begin at index 1.
  const std::vector<std::string> said = Said();
  ASSERT_EQ(said.size(), 6u) << run().Transcript();
  EXPECT_EQ(said[1],
            "b=logical,by=integer,i16=integer,i32=integer,i64=numeric,fd=numeric,f=numeric,"
            "dbl=numeric,s=factor,ws=factor,vs=factor,vws=factor,dt=factor,tm=factor,"
            "dtm=factor,geo=VorlentWKT,blob=character");
  EXPECT_EQ(said[2], "|caf\xC3\xA9");  // "" from the null sorts first
  EXPECT_EQ(said[3], "3|NA|2");        // codes over "", "1999-12-31", "2024-02-29"
  EXPECT_EQ(said[4], "9007199254740992 TRUE");
  // A null spatial value is POINT EMPTY inside R, yet the row written back holds a null again, as
  // the loop over the second record shows.
  EXPECT_EQ(said[5], "POINT (1.500000 -2.000000)|POINT EMPTY|POINT (1.500000 -2.000000)");

  // Back from R: each column as the field the bridge writes of it.
  const RecordInfo& back = out.Layout();
  ASSERT_EQ(back.NumFields(), 17u);
  // The way back is wider than the way in. Byte and Int16 return as Int32, and Int64, FixedDecimal
  // and Float as Double. Text, dates, times and the Blob read as character all return as
  // V_WString.
  const KBT::E_FieldType types[] = {KBT::E_FT_Bool,       KBT::E_FT_Int32,     KBT::E_FT_Int32,
                                    KBT::E_FT_Int32,      KBT::E_FT_Double,    KBT::E_FT_Double,
                                    KBT::E_FT_Double,     KBT::E_FT_Double,    KBT::E_FT_V_WString,
                                    KBT::E_FT_V_WString,  KBT::E_FT_V_WString, KBT::E_FT_V_WString,
                                    KBT::E_FT_V_WString,  KBT::E_FT_V_WString, KBT::E_FT_V_WString,
                                    KBT::E_FT_SpatialObj, KBT::E_FT_V_WString};
  for (unsigned i = 0; i < 17; ++i) EXPECT_EQ(back[i]->GetFieldType(), types[i]) << i;
  ASSERT_EQ(out.RecordCount(), 3u);
  // Covers the first 15 fields of the first record; the spatial field and the Blob are checked on
  // their own below. The i64 value is one less than the one pushed, since it passed through a
  // Double.
  const std::vector<std::u16string> first = {
      u"True",   u"200",        u"-300",       u"123456",    u"9007199254740992",
      u"123.45", u"0.5",        u"3.25",       u"caf\u00e9", u"\u65e5\u672c",
      u"v",      u"\u03a9mega", u"2024-02-29", u"13:45:07",  u"2024-02-29 13:45:07"};
  for (unsigned i = 0; i < first.size(); ++i) EXPECT_EQ(out.FieldText(0, i), first[i]) << i;
  // Stops before field 16, so the null in the Blob column is not checked here.
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(out.FieldText(1, i), u"<null>") << i;
  EXPECT_EQ(out.FieldText(2, 12), u"1999-12-31");
  EXPECT_EQ(out.FieldText(0, 16), u"raw");
  // The third record's blob is decoded instead of being compared byte for byte: what has to
  // survive the trip through WKT is the point itself.
  KBT::DataMapObjectValue geo;
  std::string blob = BlobText(out, 2, 15);
  geo.SetFromBlob(blob.data(), static_cast<unsigned>(blob.size()));
  ASSERT_EQ(geo.type, KBT::DataMapObjectValue::kPoint);
  EXPECT_EQ(geo.point, (KBT::Point{1.5, -2}));
}

// A field with at most 100,000 distinct values reaches R as a factor; one
// with 100,001 as text.
TEST_F(DataPaths, FactorsUpToOneHundredThousandLevels) {
  // Field a stays exactly at the limit, b passes it by one, and c shows in which order factor
  // codes are given.
  const std::u16string xml = LayoutXml({u"<Field name=\"a\" size=\"12\" type=\"String\"/>",
                                        u"<Field name=\"b\" size=\"12\" type=\"V_WString\"/>",
                                        u"<Field name=\"c\" size=\"1\" type=\"String\"/>"});
  run().properties = ToolProperties(
      "d <- read.Vorlent('many')\n"
      "VorlentMessage(paste(nrow(d), is.factor(d$a), nlevels(d$a), is.character(d$b), "
      "length(unique(d$b)), d$b[100001], paste(as.integer(d$c[1:4]), collapse='')))\n"
      "write.Vorlent(data.frame(n = nrow(d)), 1)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"many");
  run().AddOutput(u"Output1");
  ASSERT_EQ(in.Init(xml), 1);
  RecordInfo layout = LayoutOf(xml);
  // The first four rows get z, y, z, x. Sorted, the levels are x, y, z with codes 1, 2, 3, so the
  // codes read 3231. Numbering by first appearance would give 1213.
  const char* c = "zyzx";
  // The bound is inclusive, which makes 100,001 rows. In the last one i % 100000 is 0 again, so a
  // repeats "a00000" and gains no new value while b gets "b100000".
  for (int i = 0; i <= 100000; ++i) {
    char a[16], b[16];
    int na = std::snprintf(a, sizeof a, "a%05d", i % 100000);  // 100,000 distinct
    int nb = std::snprintf(b, sizeof b, "b%06d", i);           // 100,001 distinct
    ASSERT_EQ(in.Push(MakeRecord(layout,
                                 [&](const RecordInfo& l, KBT::Record* r) {
                                   l[0]->SetFromString(r, a, static_cast<unsigned>(na));
                                   std::u16string wb(b, b + nb);
                                   l[1]->SetFromString(r, wb.data(), wb.size());
                                   l[2]->SetFromString(r, c + i % 4, 1);
                                 })),
              1);
  }
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  // In order: the rows, whether a is a factor and its levels, whether b is text and its distinct
  // values, b in the last row (R counts from 1), and the codes of c.
  EXPECT_TRUE(Says("100001 TRUE 100000 TRUE 100001 b100000 3231")) << run().Transcript();
}

// Names with blanks, quotes, backslashes, glob characters and letters beyond
// ASCII reach R as the names R reads them by: a blank and a double quote as
// "_", everything else as it is.
TEST_F(DataPaths, InputsWithAwkwardNames) {
  const std::vector<std::u16string> names = {u"it's",          u"a b",         u"q\"uote",
                                             u"\u00fcn\u00ef", u"back\\slash", u"star*?[x]"};
  // The script goes through the names R itself lists and reads each input by that name, so a name
  // that is listed but cannot be read back fails the run.
  run().properties = ToolProperties(
      "for (nm in names(VorlentInputs)) "
      "VorlentMessage(paste0('[', nm, ']=', nrow(read.Vorlent(nm))))\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  const std::u16string xml = LayoutXml({u"<Field name=\"n\" type=\"Int32\"/>"});
  RecordInfo layout = LayoutOf(xml);
  std::vector<VorlentHost::Upstream*> inputs;
  // The addresses are kept while further inputs are added, so this relies on AddInput returning
  // references that stay valid.
  for (const auto& name : names) inputs.push_back(&run().AddInput(name));
  // Input k gets k + 1 records, so the row count in R's answer tells which input was really read
  // under a name. Two names mixed up would show as swapped counts.
  for (size_t k = 0; k < inputs.size(); ++k) {
    ASSERT_EQ(inputs[k]->Init(xml), 1) << run().Transcript();
    for (size_t i = 0; i <= k; ++i)
      inputs[k]->Push(MakeRecord(layout, [&](const RecordInfo& l, KBT::Record* r) {
        l[0]->SetFromInt32(r, static_cast<int>(i));
      }));
  }
  // Closed in a loop of their own, after the last input has received its records.
  for (auto* in : inputs) in->Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  const std::vector<std::string> want = {"[it's]=1",        "[a_b]=2",
                                         "[q_uote]=3",      "[\xC3\xBCn\xC3\xAF]=4",
                                         "[back\\slash]=5", "[star*?[x]]=6"};
  for (const std::string& w : want) EXPECT_TRUE(Says(w)) << w << "\n" << run().Transcript();
}

TEST_F(DataPaths, AllFiveOutputs) {
  run().properties = ToolProperties(
      "for (k in 1:5) write.Vorlent(data.frame(k = k, name = paste0('out', k)), k)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  // Pointers to the connections are held until the run is over, so they must stay valid while
  // later outputs are added.
  std::vector<VorlentHost::Downstream*> outs;
  for (int k = 1; k <= 5; ++k) outs.push_back(&run().AddOutput(u"Output" + U16(std::to_string(k))));
  // No input is connected, so there is nothing to push and close; the tests without inputs make
  // this call in that place.
  run().PushAllRecords();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    VorlentHost::Downstream& out = *outs[static_cast<size_t>(k - 1)];
    ASSERT_EQ(out.RecordCount(), 1u);
    EXPECT_EQ(out.FieldText(0, 0), U16(std::to_string(k)));
    EXPECT_EQ(out.FieldText(0, 1), U16("out" + std::to_string(k)));
    // Exactly one close per output: a missing close and a repeated one both fail.
    EXPECT_EQ(out.CloseCalls(), 1);
  }
  EXPECT_EQ(run().Texts(10).size(), 5u);
}

// An input larger than one chunk is read chunk by chunk, and each chunk goes
// back to R's output as a chunk of its own: several chunks on one output.
TEST_F(DataPaths, ChunkedReadingOfALargeInput) {
  const std::u16string xml = LayoutXml({u"<Field name=\"i\" type=\"Int32\"/>",
                                        u"<Field name=\"t\" size=\"50\" type=\"V_WString\"/>"});
  // A NULL chunk marks the end of the input and leaves the loop before anything is counted or
  // written. The count, the rows and the sum are gathered across chunks, so a chunk that is lost
  // or read twice changes the final text.
  run().properties = ToolProperties(
      "n <- 0; s <- 0; chunks <- 0\n"
      "repeat {\n"
      "  ch <- read.VorlentChunk('big', 10000)\n"
      "  if (is.null(ch)) break\n"
      "  chunks <- chunks + 1; n <- n + nrow(ch); s <- s + sum(as.numeric(ch$i))\n"
      "  write.Vorlent(ch, 1)\n"
      "}\n"
      "VorlentMessage(paste(chunks, n, s))\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"big");
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  ASSERT_EQ(in.Init(xml), 1);
  RecordInfo layout = LayoutOf(xml);
  const int rows = 25000;
  for (int i = 0; i < rows; ++i)
    in.Push(MakeRecord(layout, [&](const RecordInfo& l, KBT::Record* r) {
      l[0]->SetFromInt32(r, i);
      // The texts repeat after 300 rows, so the same values turn up in all the chunks. The last
      // row has 24999 % 300 = 99 and must read "row 99".
      std::u16string t = u"row " + U16(std::to_string(i % 300));
      l[1]->SetFromString(r, t.data(), t.size());
    }));
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  // 25,000 rows in chunks of 10,000 make three, the last with 5,000. The sum of 0 to 24,999 is
  // 24999 * 25000 / 2 = 312487500.
  EXPECT_TRUE(Says("3 25000 312487500")) << run().Transcript();
  ASSERT_EQ(out.RecordCount(), static_cast<size_t>(rows));
  EXPECT_EQ(out.FieldText(0, 0), u"0");
  EXPECT_EQ(out.FieldText(rows - 1, 0), u"24999");
  EXPECT_EQ(out.FieldText(rows - 1, 1), u"row 99");
  EXPECT_EQ(run().Texts(10).size(), 1u) << "one MetaInfo for the output's chunks";
}

// The engine grants less than the cache holds: the input goes to its temp
// file, R reads it twice, and the temp file is gone after the run.
TEST_F(DataPaths, AnInputSpilledToItsTempFileIsReadTwice) {
  // Set before Create, so the tool meets the small grant from its first request.
  run().engine.SetMemoryGrant(4096);
  const std::u16string xml = LayoutXml({u"<Field name=\"i\" type=\"Int32\"/>",
                                        u"<Field name=\"t\" size=\"200\" type=\"V_String\"/>"});
  // The metadata is read between the two data reads, so identical(a, b) also shows that this
  // leaves the input readable from its start.
  run().properties = ToolProperties(
      "a <- read.Vorlent('spilled')\n"
      "meta <- read.VorlentMetaInfo('spilled')\n"
      "b <- read.Vorlent('spilled')\n"
      "VorlentMessage(paste(nrow(a), identical(a, b), a$i[nrow(a)], class(a$t)))\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"spilled");
  ASSERT_EQ(in.Init(xml), 1);
  RecordInfo layout = LayoutOf(xml);
  const std::string text(150, 'x');
  const int rows = 20000;  // some 3 MB: past the cache's own block
  for (int i = 0; i < rows; ++i) {
    // The row number in front makes the 20,000 texts distinct. That is below the factor limit,
    // hence "factor" in the expected answer, and with 151 to 155 characters they fit the field's
    // 200.
    std::string t = std::to_string(i) + text;
    ASSERT_EQ(in.Push(MakeRecord(layout,
                                 [&](const RecordInfo& l, KBT::Record* r) {
                                   l[0]->SetFromInt32(r, i);
                                   l[1]->SetFromString(r, t.data(), t.size());
                                 })),
              1);
  }
  // Checked before Close: the temp file has to be asked for while records are still arriving, not
  // at the end of the input.
  EXPECT_FALSE(run().engine.TempPathsIssued().empty()) << "the input went to its temp file";
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  EXPECT_TRUE(Says("20000 TRUE 19999 factor")) << run().Transcript();
}

// An R object serialized by one run comes back through a Blob field, and a
// later run's R reads the same object from it.
TEST_F(DataPaths, SerializedRObjectsTravelThroughABlob) {
  // The list column is assigned after the data frame is made, so it stays one column with one
  // object per row. The two objects differ in kind, a named list and an integer vector.
  run().properties = ToolProperties(
      "d <- data.frame(id = 1:2)\n"
      "d$obj <- list(list(a = 1, b = 'x'), 1:3)\n"
      "write.Vorlent(d, 1)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  run().PushAllRecords();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  ASSERT_EQ(out.RecordCount(), 2u);
  ASSERT_EQ(out.Layout()[1]->GetFieldType(), KBT::E_FT_Blob);
  EXPECT_EQ(std::u16string(out.Layout()[1]->GetSource().c_str()), u"R-DATA:SERIAL");
  // The letter A opens R's ASCII form and the 3 on the next line is the format version. The rest
  // of the blob is left to the second run, which has to read it.
  EXPECT_EQ(BlobText(out, 0, 1).rfind("A\n3\n", 0), 0u) << "R's ASCII serialization";

  // A run with an engine of its own, beside the first one, whose output it still needs. The
  // environment made in SetUp serves it too.
  ToolRun second;
  second.properties = ToolProperties(
      "d <- read.Vorlent('objects')\n"
      "VorlentMessage(paste(identical(d$obj[[1]], list(a = 1, b = 'x')), "
      "identical(d$obj[[2]], 1:3), class(d$obj)[1]))\n");
  ASSERT_TRUE(second.Create()) << second.Transcript();
  VorlentHost::Upstream& in = second.AddInput(u"objects");
  // The first run's own layout is handed on, so the field keeps the source "R-DATA:SERIAL" next to
  // its type. In the test of every type, a Blob with another source reached R as plain character.
  const Tstr<WChar> objectsXml = out.Layout().GetRecordXmlMetaData(true);
  ASSERT_EQ(in.Init(std::u16string(objectsXml.c_str(), objectsXml.Length())), 1)
      << second.Transcript();
  // Both sides share the layout, so the record bytes go across unchanged, without being rebuilt
  // field by field.
  for (size_t i = 0; i < out.RecordCount(); ++i) EXPECT_EQ(in.Push(out.RecordBytes(i)), 1);
  in.Close();
  ASSERT_TRUE(second.Done()) << second.Transcript();
  // Said and Says look at the fixture's run, so the texts of the second run are searched here.
  bool said = false;
  for (const auto& t : second.Texts(1)) said = said || Utf8(t) == "TRUE TRUE VorlentSerial";
  EXPECT_TRUE(said) << second.Transcript();
  // TearDown checks the engine folder of the fixture's run alone, so the second run's folder is
  // checked here. The name is fetched before Close and the folder inspected while its engine still
  // exists.
  const std::string secondTemp = second.engine.TempFolder();
  second.Close();
  EXPECT_EQ(Entries(secondTemp), std::set<std::string>());
}

// Each page of R's png device becomes one report snippet on the graph output.
TEST_F(DataPaths, GraphsFromThePngDeviceBecomeReportSnippets) {
  // Two devices are opened and closed in turn with one page each. The invisible calls keep dev.off
  // from printing its result to the console, and the narrow margins leave hist room to draw on the
  // smaller page.
  run().properties = ToolProperties(
      "png(VorlentReportOutput, width = 320, height = 200)\n"
      "plot(1:10)\n"
      "invisible(dev.off())\n"
      "png(VorlentReportOutput, width = 180, height = 150)\n"
      "par(mar = c(2, 2, 1, 1))\n"
      "hist(c(1, 2, 2, 3, 3, 3))\n"
      "invisible(dev.off())\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  // Graphs go to the connection named "Graph", apart from the five numbered data outputs.
  VorlentHost::Downstream& graphs = run().AddOutput(u"Graph");
  run().PushAllRecords();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  ASSERT_EQ(graphs.RecordCount(), 2u) << run().Transcript();
  ASSERT_EQ(graphs.Layout().NumFields(), 1u);
  EXPECT_EQ(std::u16string(graphs.Layout()[0]->GetFieldName().c_str()), u"Graph");
  EXPECT_EQ(std::u16string(graphs.Layout()[0]->GetSource().c_str()), u"Report:R-Graph:");
  for (size_t i = 0; i < 2; ++i) {
    const std::string snippet = Utf8(graphs.FieldText(i, 0));
    // A match at position 0 means that the snippet starts with this tag; only its first 80
    // characters are printed on failure.
    EXPECT_EQ(snippet.rfind("<encsection id=\"", 0), 0u) << snippet.substr(0, 80);
    EXPECT_NE(snippet.find("ftype=\"PNG\""), std::string::npos);
    EXPECT_NE(snippet.find("<img src=\""), std::string::npos);
  }
  // The two pages were given different widths so that they can be told apart: 320 in the first
  // record and 180 in the second shows that the records follow the order of drawing.
  EXPECT_NE(Utf8(graphs.FieldText(0, 0)).find("width=\"320\""), std::string::npos);
  EXPECT_NE(Utf8(graphs.FieldText(1, 0)).find("width=\"180\""), std::string::npos);
}

}  // namespace
