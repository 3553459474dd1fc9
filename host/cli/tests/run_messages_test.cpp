#include "host/cli/run_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/cli/tool_properties.h"
#include "recordlib/utf8_text.h"

namespace {

using VorlentCli::RunMessages;

VorlentHost::EngineMessage Msg(int status, const std::string& text) {
  return {1, status, VorlentCli::Utf8ToUtf16(text)};
}

std::string Shown(int status, const std::string& text) {
  std::u16string t = RunMessages::AsShown(Msg(status, text)).text;
  return KBT::WideToUtf8(t.data(), t.size());
}

TEST(RunMessages, AnErrorFromRShowsOneErrorPrefix) {
  const struct {
    int status;
    const char* text;
    const char* shown;
  } cases[] = {
      {3, "Error: deliberate failure", "deliberate failure"},
      {3, "Error in f() : inside f", "in f() : inside f"},
      {3 | 0x40000000, "Error: with R's priority bits", "with R's priority bits"},
      {3, "Errors: 3 found", "Errors: 3 found"},
      {3, "The R.exe exit code (1) indicated an error.",
       "The R.exe exit code (1) indicated an error."},
      {1, "Error: an information that says so", "Error: an information that says so"},
      {2, "Error in a warning", "Error in a warning"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.status, c.text), c.shown) << c.text;
}

TEST(RunMessages, ALineIsAddedWhereAMessageSaysTooLittle) {
  VorlentCli::MessageContext named{"/etc/engine", "--settings", {}, "/scratch/tmp"};
  VorlentCli::MessageContext own{
      "/scratch/tmp/e/settings", "", {"/opt/bin/R", "/opt/R", "4.3.1"}, "/scratch/tmp"};
  const std::string full = std::string("FileUnbuffered: Error in Write: ") + std::strerror(ENOSPC);
  const struct {
    VorlentCli::MessageContext* context;
    int status;
    std::string text;
    std::string added;  // its start; empty: nothing added
  } cases[] = {
      {&named, 3, "Could not access \"RPluginSettings.ini\".",
       "the settings folder /etc/engine (from --settings) must hold RPluginSettings.ini with the "
       "lines RExePath="},
      {&named, 3, "Could not find the R executable path in the RPluginSettings.ini file.",
       "the settings folder /etc/engine (from --settings) must hold"},
      {&named, 3, "The R version \"3.1\" is not installed on this system.",
       "the settings folder /etc/engine (from --settings) must hold"},
      {&own, 3, "The R version \"4.3.1\" is not installed on this system.",
       "the settings were made from the R on the PATH (/opt/bin/R, RExePath=/opt/R, "
       "RVersion=4.3.1); name a settings folder with --settings to use another R"},
      {&named, 3, full,
       "the temp folder /scratch/tmp is full: the tool writes its temp files there; free some "
       "space or name another folder with --temp or TMPDIR"},
      {&named, 2, full, ""},
      {&named, 3, "Error: deliberate failure", ""},
      {&named, 1, "Could not access \"RPluginSettings.ini\".", ""},
  };
  for (const auto& c : cases) {
    RunMessages messages(*c.context);
    std::string added = messages.AddedLine(Msg(c.status, c.text));
    if (c.added.empty()) {
      EXPECT_EQ(added, "") << c.text;
    } else {
      EXPECT_EQ(added.substr(0, c.added.size()), c.added) << c.text;
      EXPECT_EQ(messages.AddedLine(Msg(c.status, c.text)), "") << "said once: " << c.text;
    }
  }
}

}  // namespace
