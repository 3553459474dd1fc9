// The tool object: configuration, connections, inputs, progress and MetaInfo.
#include "plugin/r_interface.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "platform/glot.h"
#include "platform/tick_count.h"
#include "plugin/input_connection.h"
#include "plugin/r_names.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/utf8_text.h"
#include "rtool/join_path.h"
#include "rtool/record_spill_cache.h"
#include "rtool/settings_file.h"
#include "rtool/string_tokenizer.h"

namespace KBT {

namespace {

// Looks at the first character only, and only at a capital T: "True" and "T" pass, while "true",
// an empty text and null do not.
bool StartsWithUpperT(const WChar* value) {
  return value && value[0] == u'T';
}

bool EqualsNoCase(const WChar* a, const WChar* b) {
  return CompareNoCaseUnicode::CompareNoCaseUTF16(a, b) == 0;
}

bool FileExists(const Tstr<WChar>& path) {
  struct stat st;
  return ::stat(WideToUtf8(path).c_str(), &st) == 0;
}

// The element of that name anywhere in the properties, searched from the top.
bool FindInProperties(const Tstr<WChar>& properties, const WChar* name,
                      MiniXmlParser::TagInfo& out) {
  MiniXmlParser::TagInfo all(properties.c_str());
  return MiniXmlParser::FindXmlTag(all, out, name, true);
}

}  // namespace

ErrorUserCanceled::ErrorUserCanceled() : Error(Glot::s_pOneLang->XL("User Canceled")) {}

// The slots are held by pointer, so their addresses stay the same while the vector grows;
// consumers keep references to them. The name map leads "Output1" to "Output5" to 0 to 4, and
// gives slots 0 and 1 the further names "Output" and "Graph".
RInterface::RInterface(int toolId, EngineCallbacks* engine)
    : toolId_(toolId), engine_(engine), messageSink_(engine, toolId) {
  messageSink_.ConvErrorLimit = ReadConvErrorLimit(engine);
  for (int i = 0; i < kOutputCount; ++i) {
    outputs_.push_back(std::make_unique<OutputSlot>());
    outputs_.back()->name = Tstr<WChar>("Output") + Tstr<WChar>(i + 1);
    outputs_.back()->connections = std::make_unique<OutgoingConnectionSet>(toolId, engine);
  }
  for (int i = 0; i < kOutputCount; ++i)
    outputNames_[Tstr<WChar>("Output") + Tstr<WChar>(i + 1)] = i;
  outputNames_[Tstr<WChar>("Output")] = 0;
  outputNames_[Tstr<WChar>("Graph")] = 1;
}

RInterface::~RInterface() {
  // An exception leaving a destructor would end the process, so whatever ClearInputs throws stops
  // here, and the early start is abandoned in either case.
  try {
    ClearInputs(false);
  } catch (...) {
  }
  AbandonEarlyStart();
}

// An unset variable comes back as an empty text, so callers may look at the first character
// without a null check.
const WChar* RInterface::InitVar(const WChar* name) const {
  const WChar* value = engine_->GetInitVar(engine_->Handle, name);
  return value ? value : u"";
}

bool RInterface::UpdateOnly() const {
  return StartsWithUpperT(InitVar(u"UpdateOnly"));
}

// Reads everything the tool needs from its properties and from the settings file. A missing
// configuration, R installation or matching engine version ends it with an Error, so later calls
// can rely on the script and the executable path.
void RInterface::Init(const WChar* properties) {
  if (EqualsNoCase(CallGetInitVar2(engine_, toolId_, u"RunMode"), u"Safe")) {
    engine_->ReportMessage(engine_->Handle, toolId_, MT_SafeMode,
                           Glot::Interpolate("SemiSafeOnly").c_str());
    Tstr<WChar> refusal =
        Glot::s_pOneLang->XL("Safe Mode Error: The R tool is prohibited in the Sharetrove.");
    // In an update-only pass the refusal is just reported and the configuration is still read; in
    // a real run it ends Init.
    const WChar* updateOnly = InitVar(u"UpdateOnly");
    if (updateOnly[0] == u'T' || updateOnly[0] == u't')
      engine_->ReportMessage(engine_->Handle, toolId_, MT_Error, refusal.c_str());
    else
      throw Error(refusal);
  }

  properties_ = Tstr<WChar>(properties ? properties : u"");

  MiniXmlParser::TagInfo configuration;
  if (!FindInProperties(properties_, u"Configuration", configuration))
    throw Error(Glot::s_pOneLang->XL("This tool has not been configured."));

  rExecutable_ = FindRExecutable(rVersion_, InitVar(u"SettingsPath"));
  CheckEngineVersion();

  Tstr<WChar> script = MiniXmlParser::GetFromXml(configuration, u"RScript", Tstr<WChar>(), true);
  // A call beginning png(VorlentReportOutput, "a") reaches R as VorlentGraph(2, "a"): only the
  // opening is replaced and the other arguments stay. The search runs on the converted script.
  script_ = ReplaceAll(ConvertScriptToAscii(script), "png(VorlentReportOutput", "VorlentGraph(2");

  // Stays false unless the configuration asks for it. Then "Full" sets it, and "Quick" sets it
  // only when the properties hold no MetaInfo from an earlier pass; with any other mode it remains
  // false.
  fullUpdate_ = false;
  MiniXmlParser::TagInfo useFullUpdate;
  if (MiniXmlParser::FindXmlTag(configuration, useFullUpdate, u"UseFullUpdate", true) &&
      EqualsNoCase(MiniXmlParser::GetAttribute(useFullUpdate, u"value", false).c_str(), u"True")) {
    const Tstr<WChar> mode(InitVar(u"UpdateMode"));
    if (mode == u"Full") {
      fullUpdate_ = true;
    } else if (mode == u"Quick") {
      MiniXmlParser::TagInfo stored;
      fullUpdate_ = !FindInProperties(properties_, u"MetaInfo", stored);
    }
  }
}

// Reads the version and the R home from the settings file and returns the path of the program
// below that home: a home of /opt/R gives /opt/R/bin/R. The version is stored before the program
// is looked for, so that the last error can name it.
Tstr<WChar> RInterface::FindRExecutable(Tstr<WChar>& rVersion, const WChar* settingsPath) {
  const Tstr<WChar> file =
      JoinPath(Tstr<WChar>(settingsPath ? settingsPath : u""), u"RPluginSettings.ini");
  if (!FileExists(file))
    throw Error(Glot::s_pOneLang->XL("Could not access \"RPluginSettings.ini\"."));
  SettingsMap settings;
  ReadSettingsFile(file.c_str(), settings);
  auto version = settings.find(WStringNoCase(u"RVersion"));
  if (version == settings.end())
    throw Error(
        Glot::s_pOneLang->XL("Could not find a valid R version in the RPluginSettings.ini file."));
  rVersion = version->second;
  auto home = settings.find(WStringNoCase(u"RExePath"));
  if (home == settings.end())
    throw Error(Glot::s_pOneLang->XL(
        "Could not find the R executable path in the RPluginSettings.ini file."));
  const Tstr<WChar> path = JoinPath(home->second, u"bin/R");
  if (FileExists(path)) return path;
  throw Error(Glot::s_pOneLang->XL("The R version \"@1\" is not installed on this system.",
                                   rVersion.c_str()));
}

// Reduces the plug-in's version to major.minor and compares it with the start of the engine's
// version, so a later part of the engine's number plays no role.
void RInterface::CheckEngineVersion() {
  Tstr<WChar> constant(kPluginVersion);
  StringTokenizer tokens(const_cast<WChar*>(constant.c_str()), 0);
  const WChar* major = tokens.Next(u".");
  const WChar* minor = tokens.Next(u".");
  pluginVersion_ = Tstr<WChar>(major ? major : u"") + u"." + (minor ? minor : u"");

  for (int index = 0;; ++index) {
    const WChar* name = nullptr;
    const WChar* value = nullptr;
    // A result of 0 ends the list of constants. An engine that lists no Engine.Version is
    // therefore accepted without a comparison.
    if (CallGetConstant(engine_, toolId_, index, &name, &value) == 0) return;
    if (!name || Tstr<WChar>::Compare(name, u"Engine.Version") != 0 || !value || !*value) continue;
    const Tstr<WChar> engineVersion(value);
    const size_t n = pluginVersion_.Length();
    if (engineVersion.Length() >= n && Tstr<WChar>(value, n) == pluginVersion_) return;
    throw Error(Glot::s_pOneLang->XL(
        "The version of the R plugin (@1) is not the same as the Vorlent Engine version (@2). It "
        "cannot be used.",
        pluginVersion_.c_str(), Tstr<WChar>(value, n).c_str()));
  }
}

// Gives -1 for a name not in the map; a null name is looked up as an empty one. Callers must test
// for it before they use the index on the slots.
int RInterface::OutputIndex(const WChar* name) const {
  auto it = outputNames_.find(Tstr<WChar>(name ? name : u""));
  return it == outputNames_.end() ? -1 : it->second;
}

SmartPointerRefObj<InputConnection> RInterface::AddIncomingConnection(const WChar* name) {
  SmartPointerRefObj<InputConnection> input(new InputConnection(this, Tstr<WChar>(name)));
  hasIncomingConnections_ = true;
  // An R started early does not know of the new input.
  if (inputs_.emplace(Tstr<WChar>(name ? name : u""), input).second) AbandonEarlyStart();
  return input;
}

int RInterface::AddOutgoingConnection(const WChar* name, InputCallbacks* downstream) {
  const int index = OutputIndex(name);
  if (index < 0) throw Error(Glot::s_pOneLang->XL("Unknown Output \"@1\"", name ? name : u""));
  Output(index).connections->Add(downstream);
  return 1;
}

// Sets up layout, trackers and cache in that order, since the later ones refer to the layout's
// fields. A refused text throws before the input is touched, though an R started early has been
// given up by then.
int RInterface::InitInput(InputConnection& input, const WChar* recordInfoXml) {
  // A connection that is not the map's entry of its name takes no part in the run.
  auto entry = inputs_.find(input.name);
  // The name alone is not enough: a connection with a duplicate name finds the entry of the first
  // one, so the addresses are compared too.
  const bool ofTheRun = entry != inputs_.end() && entry->second.get() == &input;
  // A layout given again is not the one an R started early was given.
  if (ofTheRun) AbandonEarlyStart();
  // Each init builds the input's layout anew: an engine that initialises an
  // input again replaces its layout, trackers and cache. The old ones stay
  // whole when the new text is refused.
  RecordInfo layout;
  layout.InitFromXml(MiniXmlParser::TagInfo(recordInfoXml ? recordInfoXml : u""));
  layout.SetGenericEngine(&messageSink_);
  // The old cache was built on the address of this layout, so it goes before the layout is
  // replaced.
  input.cache = SmartPointer<RecordSpillCache>();
  input.layout = std::move(layout);
  const unsigned fields = input.layout.NumFields();
  input.CreateTrackers();
  std::set<std::string> rNames;
  for (unsigned i = 0; i < fields; ++i) {
    const FieldBase* field = input.layout.GetField(i);
    const Tstr<char> rName = RFieldName(field->GetFieldName());
    // insert reports false when the R name is already taken, so three fields that share one R name
    // give two warnings. The init still succeeds.
    if (!rNames.insert(std::string(rName.c_str(), rName.Length())).second)
      engine_->ReportMessage(
          engine_->Handle, toolId_, MT_Warning,
          Glot::s_pOneLang->XL("Conversion to legal R field names will cause collisions").c_str());
  }
  // Without a cache the input only describes its fields: PushRecord and PrepareWriter throw, and
  // CheckInputNamesInR skips it.
  if (fullUpdate_ || !UpdateOnly())
    input.cache =
        SmartPointer<RecordSpillCache>(new RecordSpillCache(toolId_, engine_, &input.layout));
  // Comes last, when the layout, trackers and cache of this input are in place.
  if (ofTheRun) StartREarlyWhenReady();
  return 1;
}

void RInterface::CheckInputNamesInR() const {
  std::map<std::u16string, const Tstr<WChar>*> seen;
  for (const auto& entry : inputs_) {
    const InputConnection& input = *entry.second;
    // Only the inputs that the run hands to R are named there.
    if (!input.cache) continue;
    const Tstr<WChar> rName = RInputName(input.name);
    // emplace returns the entry already there when the R name is taken. The map remembers the
    // address of the first input's name, so a different address below means that two inputs share
    // one R name.
    const auto found =
        seen.emplace(std::u16string(rName.c_str(), rName.Length()), &input.name).first;
    if (found->second != &input.name)
      throw Error(
          Glot::Interpolate("Inputs \"@1\" and \"@2\" both reach R as \"@3\"; rename one of them.",
                            found->second->c_str(), input.name.c_str(), rName.c_str()));
  }
}

// Any answer but 0 means the user has cancelled. The exception unwinds the work in progress, so
// callers must be ready for it at every report.
void RInterface::ReportProgressOrCancel(double fraction) {
  if (engine_->ReportProgress(engine_->Handle, toolId_, fraction) != 0) throw ErrorUserCanceled();
}

void RInterface::UpdateInputProgress() {
  double sum = 0;
  for (auto& entry : inputs_) sum += entry.second->progress;
  ReportProgressOrCancel(0.5 * sum);
}

void RInterface::UpdateRunProgress() {
  // The run fills the upper half of the scale: with R at 0.4 the engine is told 0.7.
  ReportProgressOrCancel(0.5 + 0.5 * rProgress_);
}

bool RInterface::ReportRunProgressWhenDue() {
  constexpr uint64_t kProgressIntervalMs = 1000;
  const uint64_t now = GetTickCount64();
  // With the last report at 5000, a call at 5999 returns false and one at 6000 reports.
  if (now - lastProgressTime_ < kProgressIntervalMs) return false;
  // Noted before the report, so the interval counts from here even when the report throws.
  lastProgressTime_ = now;
  UpdateRunProgress();
  return true;
}

// The form that consumers reach through OutputRun: it drops the answer whether a report was made,
// but a cancel still throws.
void RInterface::ReportRunProgressIfDue() {
  ReportRunProgressWhenDue();
}

Tstr<WChar> RInterface::MetaInfoText(const Tstr<WChar>& connection, const RecordInfo& layout) {
  return Tstr<WChar>("<MetaInfo connection=\"") + connection + u"\">\n" +
         layout.GetRecordXmlMetaData(true) + u"</MetaInfo>\n";
}

Tstr<WChar> RInterface::BuildMetaInfoXml(const RecordInfo& layout, const Tstr<WChar>& connection,
                                         const Tstr<WChar>& extra,
                                         const Tstr<WChar>& storedProperties, bool& changed) const {
  const Tstr<WChar> text = Tstr<WChar>("<MetaInfo connection=\"") + connection + u"\">\n" +
                           layout.GetRecordXmlMetaData(true) + extra + u"</MetaInfo>\n";
  // Counts as changed until a stored MetaInfo of the same connection proves equal apart from
  // spaces, so an output with nothing stored is always reported as changed.
  changed = true;
  MiniXmlParser::TagInfo all(storedProperties.c_str());
  MiniXmlParser::TagInfo stored;
  if (MiniXmlParser::FindXmlTagWithAttribute(all, stored, u"MetaInfo", u"connection",
                                             connection.c_str()) &&
      CompareIgnoringSpaces(text.c_str(), MiniXmlParser::GetOuterXml(stored).c_str()) == 0)
    changed = false;
  return text;
}

void RInterface::SendOutputMetaInfo(OutputSlot& slot, Tstr<WChar> metaInfo) {
  engine_->ReportMessage(engine_->Handle, toolId_, MT_MetaInfo,
                         Glot::Interpolate(metaInfo).c_str());
  // The engine has the MetaInfo before the downstream tools are initialised with it. They get the
  // plain text, while the engine's message goes through Interpolate.
  slot.connections->Init(metaInfo.c_str());
}

// The number counts from 1, one more than the slot index: 1 looks for "Output1". When nothing is
// stored, outer and inner keep what they held.
bool RInterface::FindStoredMetaInfo(int number, Tstr<WChar>& outer, Tstr<WChar>& inner) const {
  MiniXmlParser::TagInfo all(properties_.c_str());
  MiniXmlParser::TagInfo stored;
  const Tstr<WChar> name = Tstr<WChar>("Output") + Tstr<WChar>(number);
  if (!MiniXmlParser::FindXmlTagWithAttribute(all, stored, u"MetaInfo", u"connection",
                                              name.c_str()))
    return false;
  outer = MiniXmlParser::GetOuterXml(stored);
  inner = MiniXmlParser::GetInnerXml(stored, false, false);
  return true;
}

// Stops every writer and empties the map. With drain set, the writer is shut down and its queued
// messages are sent first, because StopWriter lets go of the writer that holds them. Without it,
// nothing is sent to the engine from here, as in the destructor.
void RInterface::ClearInputs(bool drain) {
  // A connection may outlive the map in its engine handle; its writer must not.
  for (auto& entry : inputs_) {
    InputConnection& input = *entry.second;
    if (drain && input.writer) {
      input.writer->Shutdown();
      input.DrainWriterMessages(engine_, toolId_);
    }
    input.StopWriter();
  }
  inputs_.clear();
}

}  // namespace KBT
