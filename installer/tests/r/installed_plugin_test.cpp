// The installed plug-in, loaded by the stand-in engine from the install folder
// with the engine's settings folder, finds R through the RPluginSettings.ini
// that the install wrote, and its R run loads the installed R package.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/engine.h"
#include "host/plugin_library.h"
#include "installer/tests/setup_test_support.h"
#include "recordlib/utf8_text.h"
#include "rtool/plugin_callbacks.h"

using namespace setup_test;

namespace {

const std::string kInstallCommand = VORLENT_INSTALL_COMMAND;
const fs::path kBuild = VORLENT_BUILD_DIR;

std::u16string U16(const std::string& utf8) {
  KBT::Tstr<KBT::WChar> w = KBT::Utf8ToWide(utf8.data(), utf8.size());
  return std::u16string(w.c_str(), w.Length());
}

std::string Utf8(const std::u16string& text) {
  return KBT::WideToUtf8(text.data(), text.size());
}

// One tool of the installed plug-in, run without inputs over the script.
struct InstalledTool {
  InstalledTool(const fs::path& library, const fs::path& settings) : plugin(library.string()) {
    engine.SetEcho(nullptr);
    engine.SetInitVar(u"SettingsPath", U16(settings.string()));
  }
  ~InstalledTool() {
    if (created) tool.PI_Close(tool.Handle);
  }
  bool Run(const std::string& script) {
    const std::u16string properties = u"<Properties><Configuration><RScript>" + U16(script) +
                                      u"</RScript><UseFullUpdate value=\"False\"/>"
                                      u"</Configuration></Properties>";
    created = plugin.Entry()(7, properties.c_str(), engine.Callbacks(), &tool) == 1;
    if (!created) return false;
    tool.PI_PushAllRecords(tool.Handle, 0);
    return !engine.MessagesWithStatus(4).empty();
  }
  std::string Transcript() const {
    std::string out;
    for (auto& m : engine.Messages()) out += std::to_string(m.status) + ": " + Utf8(m.text) + "\n";
    return out;
  }
  bool Said(int status, const std::u16string& text) const {
    for (auto& m : engine.MessagesWithStatus(status))
      if (m.text == text) return true;
    return false;
  }

  VorlentHost::PluginLibrary plugin;
  VorlentHost::Engine engine;
  KBT::ToolCallbacks tool{};
  bool created = false;
};

TEST(InstalledPlugin, FindsRThroughTheInstalledSettings) {
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  WriteText(engine / "bin" / "VorlentEngineCmd", "#!/bin/sh\n");
  const Snapshot before = Snap(engine);
  const std::vector<std::string> env = {"BUILD_DIR=" + kBuild.string(), "MAKEFLAGS=-j4"};
  SetupRun run = RunSetup(kInstallCommand, {"VORLENTDIR=" + engine.string(), "CALL_FINISH=FALSE"},
                          s.Root(), env);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  fs::path r;
  for (const auto& e : fs::directory_iterator(engine))
    if (e.path().filename().string().rfind("R-", 0) == 0) r = e.path();
  const fs::path library = r / "plugin" / "x64" / "libVorlentRToolEngine.so";
  ASSERT_TRUE(fs::is_regular_file(library));

  // Nothing but the install tells R where the package is: the plug-in puts
  // the install's own library first.
  unsetenv("R_LIBS");
  unsetenv("R_LIBS_USER");
  setenv("LANGUAGE", "en", 1);
  {
    InstalledTool tool(library, engine / "Settings");
    ASSERT_TRUE(
        tool.Run("VorlentMessage(paste('home', R.home()))\n"
                 "VorlentMessage(paste('package', normalizePath(find.package("
                 "'VorlentRBridge'))))\n"))
        << tool.Transcript();
    EXPECT_TRUE(tool.Said(1, u"home /usr/lib/R")) << tool.Transcript();
    const fs::path installed = fs::canonical(r / "library" / "VorlentRBridge");
    EXPECT_TRUE(tool.Said(1, U16("package " + installed.string()))) << tool.Transcript();
  }

  run = RunSetup(kInstallCommand, {"VORLENTDIR=" + engine.string(), "REMOVE=TRUE"}, s.Root(), env);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Snap(engine), before);

  // Without the settings the install wrote, the plug-in has no R.
  InstalledTool tool(kBuild / "plugin" / "libVorlentRToolEngine.so", engine / "Settings");
  EXPECT_FALSE(tool.Run("cat('never')\n"));
  EXPECT_TRUE(tool.Said(3, u"Could not access \"RPluginSettings.ini\".")) << tool.Transcript();
}

}  // namespace
