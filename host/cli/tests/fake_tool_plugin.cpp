// A stand-in plug-in for the command's tests, without R: its "script" (the
// RScript text of its configuration) says what it does.
//   echo      every input record goes to Output1; after the last input an
//             image goes to Output2; an information message; done.
//   fail      as echo, then an error message instead of done.
//   refuse    the entry point reports an error and returns 0.
//   cancel    asks for progress until the engine answers "cancelled".
//   settings  as echo, after an information message that shows the settings
//             folder's RPluginSettings.ini ("settings in <folder>:\n<text>").
//   run CMD   as echo, having run the shell command CMD once every record
//             has come (what a person might do while a run goes on).
//   chatty    as echo, with 10,000 information messages "line 1" to
//             "line 10000" before its own.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"
#include "rtool/plugin_callbacks.h"

namespace {

const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==";

struct Tool {
  int id;
  KBT::EngineCallbacks* engine;
  std::string mode;
  std::string command;  // of "run CMD"
  KBT::InputCallbacks* outputs[5] = {};
  std::vector<KBT::InputCallbacks*> inputs;
  // Inputs connected and not yet closed. The tool finishes when this falls back to zero.
  int open = 0;
  // Set once Output1 has accepted a layout. Until then records are counted but not passed on.
  bool output1Ready = false;
  long long records = 0;
};

// The handle of one incoming connection, which leads its callbacks back to the shared tool.
// II_Free deletes it.
struct Input {
  Tool* tool;
};

void Say(Tool* t, int status, const std::u16string& text) {
  t->engine->ReportMessage(t->engine->Handle, t->id, status, text.c_str());
}

// Takes exactly Output1 to Output5, case included, and gives the slot: "Output3" is 2. Anything
// else is -1.
int OutputIndex(const KBT::WChar* name) {
  std::u16string n(name);
  if (n.size() == 7 && n.compare(0, 6, u"Output") == 0 && n[6] >= u'1' && n[6] <= u'5')
    return n[6] - u'1';
  return -1;
}

// Sends one record with a single text field that holds the report snippet. Does nothing if Output2
// is not connected, and stops if it refuses the layout.
void SendGraph(Tool* t) {
  KBT::InputCallbacks* out = t->outputs[1];
  if (!out) return;
  KBT::RecordInfo layout;
  layout.AddField(KBT::WStringNoCase(u"Graph"), KBT::E_FT_V_WString, 1073741823, 0,
                  KBT::Tstr<KBT::WChar>(u"Report:R-Graph:"));
  KBT::Tstr<KBT::WChar> xml = layout.GetRecordXmlMetaData(true);
  std::u16string meta = u"<MetaInfo connection=\"Output2\">\n" +
                        std::u16string(xml.c_str(), xml.Length()) + u"</MetaInfo>\n";
  if (!out->II_Init(out->Handle, meta.c_str())) return;
  std::string snippet =
      std::string("<encsection id=\"x.PNG\" ftype=\"PNG\" src=\"x\" olen=\"1\" ") +
      "enclen=\"1\">" + kPng + "</encsection><img src=\"x.PNG\" />";
  // Widening char by char is enough because the snippet is plain ASCII.
  std::u16string wide(snippet.begin(), snippet.end());
  auto record = layout.CreateRecord();
  layout.GetField(0)->SetFromString(record.get(), wide.c_str(), wide.size());
  out->II_PushRecord(out->Handle, record->GetRecord());
}

void Finish(Tool* t) {
  if (t->mode == "run" && std::system(t->command.c_str()) != 0)
    Say(t, 2, u"the command of \"run\" failed");
  SendGraph(t);
  if (t->mode == "chatty")
    for (int i = 1; i <= 10000; ++i) {
      std::string line = "line " + std::to_string(i);
      Say(t, 1, std::u16string(line.begin(), line.end()));
    }
  Say(
      t, 1, u"echoed " + [&] {
        std::string n = std::to_string(t->records);
        return std::u16string(n.begin(), n.end());
      }() + u" records");
  for (auto* out : t->outputs)
    if (out) {
      out->II_Close(out->Handle);
      out->II_Free(out->Handle);
    }
  if (t->mode == "fail")
    Say(t, 3, u"the script stopped: something is wrong");
  else
    Say(t, 4, u"");
}

// The first input's layout is handed to Output1 unchanged, which is what lets II_PushRecord
// forward records as they are. Later inputs do not open it again once it has accepted.
int II_Init(void* h, const KBT::WChar* xml) {
  Tool* t = static_cast<Input*>(h)->tool;
  if (!t->output1Ready && t->outputs[0]) {
    t->output1Ready = t->outputs[0]->II_Init(t->outputs[0]->Handle, xml) != 0;
  }
  return 1;
}

int II_PushRecord(void* h, const KBT::RecordData* r) {
  Tool* t = static_cast<Input*>(h)->tool;
  ++t->records;
  if (t->output1Ready) t->outputs[0]->II_PushRecord(t->outputs[0]->Handle, r);
  return 1;
}

// Reports half of the input's progress: 1.0 arrives at the engine as 0.5.
void II_UpdateProgress(void* h, double f) {
  Tool* t = static_cast<Input*>(h)->tool;
  t->engine->ReportProgress(t->engine->Handle, t->id, 0.5 * f);
}

void II_Close(void* h) {
  Tool* t = static_cast<Input*>(h)->tool;
  if (--t->open == 0) Finish(t);
}

void II_Free(void* h) {
  delete static_cast<Input*>(h);
}

void PI_Close(void* h) {
  delete static_cast<Tool*>(h);
}

// The two names are ignored, since all inputs are treated alike. open must be raised here, before
// any II_Close can lower it.
int PI_AddIncomingConnection(void* h, const KBT::WChar*, const KBT::WChar*,
                             KBT::InputCallbacks* out) {
  Tool* t = static_cast<Tool*>(h);
  ++t->open;
  out->Handle = new Input{t};
  out->II_Init = II_Init;
  out->II_PushRecord = II_PushRecord;
  out->II_UpdateProgress = II_UpdateProgress;
  out->II_Close = II_Close;
  out->II_Free = II_Free;
  return 1;
}

int PI_AddOutgoingConnection(void* h, const KBT::WChar* name, KBT::InputCallbacks* downstream) {
  Tool* t = static_cast<Tool*>(h);
  int i = OutputIndex(name);
  if (i < 0) {
    Say(t, 3, u"Unknown Output \"" + std::u16string(name) + u"\"");
    return 0;
  }
  t->outputs[i] = downstream;
  return 1;
}

// In cancel mode it asks again and again until the engine answers with something other than 0, so
// the run ends only by cancelling. With inputs connected the other modes do nothing here, because
// II_Close brings the tool to its end.
int PI_PushAllRecords(void* h, int64_t) {
  Tool* t = static_cast<Tool*>(h);
  if (t->mode == "cancel") {
    while (t->engine->ReportProgress(t->engine->Handle, t->id, 0.5) == 0) {
    }
    Say(t, 3, u"User Canceled");
    return 0;
  }
  if (t->open == 0) Finish(t);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int VorlentR(int toolId,
                                                               const KBT::WChar* properties,
                                                               KBT::EngineCallbacks* engine,
                                                               KBT::ToolCallbacks* out) {
  KBT::MiniXmlParser::TagInfo text(properties);
  KBT::MiniXmlParser::TagInfo config;
  std::string mode;
  if (KBT::MiniXmlParser::FindXmlTag(text, config, u"Configuration", false)) {
    KBT::Tstr<KBT::WChar> script =
        KBT::MiniXmlParser::GetFromXml(config, u"RScript", KBT::Tstr<KBT::WChar>(), false);
    for (size_t i = 0; i < script.Length(); ++i) mode += static_cast<char>(script.c_str()[i]);
  }
  Tool* t = new Tool();
  t->id = toolId;
  t->engine = engine;
  t->mode = mode;
  if (mode.compare(0, 4, "run ") == 0) {
    t->mode = "run";
    t->command = mode.substr(4);
  }
  if (mode == "refuse") {
    Say(t, 3, u"This tool has not been configured.");
    delete t;
    return 0;
  }
  if (mode == "settings") {
    const KBT::WChar* folder = engine->GetInitVar(engine->Handle, u"SettingsPath");
    std::string path;
    for (; folder && *folder; ++folder) path += static_cast<char>(*folder);
    std::ifstream in(path + "/RPluginSettings.ini");
    std::ostringstream text;
    text << in.rdbuf();
    std::string said = "settings in " + path + ":\n" + text.str();
    Say(t, 1, std::u16string(said.begin(), said.end()));
  }
  out->Handle = t;
  out->PI_Close = PI_Close;
  out->PI_AddIncomingConnection = PI_AddIncomingConnection;
  out->PI_AddOutgoingConnection = PI_AddOutgoingConnection;
  out->PI_PushAllRecords = PI_PushAllRecords;
  return 1;
}
