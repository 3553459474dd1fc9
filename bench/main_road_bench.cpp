// main_road_bench: the main road end to end, beside a CSV hand-off of the same
// rows, in one run.
//
//   main road    generated records (integers, doubles, text, a factor-like
//                text, a date, a logical) pushed into the plug-in, streamed to
//                R (read.Vorlent), written back (write.Vorlent) and taken by a
//                downstream connection that counts them
//   CSV hand-off the same rows written as CSV, read and written by Rscript
//                with data.table's fread and fwrite, and the CSV read back
//   empty run    a tool that does nothing, beside a bare R CMD BATCH of a
//                script that only loads Rcpp and the package
//   peak memory  the stand-in engine's peak resident size (VmHWM) for the main
//                road at 1,000,000 and 10,000,000 rows, each in a process of
//                its own (R's own memory is not the engine's)
//
// Usage: main_road_bench [rows] [--no-peak] (default 1000000 rows; --no-peak
//                                          leaves out the peak-memory passes)
//        main_road_bench --peak ROWS       one main road; prints its VmHWM in kB
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/csv_input.h"
#include "host/cli/csv_writer.h"
#include "host/cli/tool_properties.h"
#include "host/engine.h"
#include "host/plugin_library.h"
#include "host/upstream.h"
#include "recordlib/error.h"
#include "recordlib/record_info.h"
#include "recordlib/utf8_text.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string Shell(const char* command) {
  std::string out;
  if (FILE* p = popen(command, "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A private folder: the settings file naming R, and the CSV hand-off's files.
struct Workspace {
  std::string dir;
  Workspace() {
    char tmpl[] = "/tmp/vorlent-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/RPluginSettings.ini")
        << "[Settings]\nRVersion=" << Shell("Rscript -e 'cat(format(getRversion()))'")
        << "\nRExePath=" << Shell("R RHOME") << "\n";
  }
  ~Workspace() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string File(const char* name) const { return dir + "/" + name; }
};

// The generated rows: a fixed layout, values from the row number.
class Rows {
 public:
  Rows() {
    layout_.AddField(KBT::WStringNoCase(u"id"), KBT::E_FT_Int32);
    layout_.AddField(KBT::WStringNoCase(u"amount"), KBT::E_FT_Double);
    layout_.AddField(KBT::WStringNoCase(u"label"), KBT::E_FT_V_WString, 1073741823);
    layout_.AddField(KBT::WStringNoCase(u"category"), KBT::E_FT_V_WString, 1073741823);
    layout_.AddField(KBT::WStringNoCase(u"day"), KBT::E_FT_Date);
    layout_.AddField(KBT::WStringNoCase(u"flag"), KBT::E_FT_Bool);
    record_ = layout_.CreateRecord();
  }
  const KBT::RecordInfo& Layout() const { return layout_; }
  std::u16string Xml() const {
    KBT::Tstr<KBT::WChar> x = layout_.GetRecordXmlMetaData(true);
    return std::u16string(x.c_str(), x.Length());
  }
  const KBT::RecordData* Row(uint64_t i) {
    static const char16_t* const kCategories[] = {u"alpha", u"beta", u"gamma", u"delta",
                                                  u"eps",   u"zeta", u"eta",   u"theta"};
    record_->Reset();
    layout_.GetField(0)->SetFromInt32(record_.get(), static_cast<int>(i));
    layout_.GetField(1)->SetFromDouble(record_.get(), static_cast<double>(i % 100000) * 0.25);
    char16_t label[32];
    std::string digits = "row-" + std::to_string(i);
    for (size_t k = 0; k < digits.size(); ++k) label[k] = static_cast<char16_t>(digits[k]);
    layout_.GetField(2)->SetFromString(record_.get(), label, digits.size());
    const char16_t* c = kCategories[i % 8];
    layout_.GetField(3)->SetFromString(record_.get(), c, std::char_traits<char16_t>::length(c));
    char day[11];
    std::snprintf(day, sizeof day, "20%02d-%02d-%02d", static_cast<int>(i % 30),
                  static_cast<int>(i % 12 + 1), static_cast<int>(i % 28 + 1));
    layout_.GetField(4)->SetFromString(record_.get(), day, 10);
    layout_.GetField(5)->SetFromBool(record_.get(), i % 3 == 0);
    return record_->GetRecord();
  }

 private:
  KBT::RecordInfo layout_;
  KBT::SmartPointerRefObj<KBT::Record> record_;
};

// A downstream connection that only counts what it is given.
struct CountingOutput {
  KBT::InputCallbacks callbacks{};
  uint64_t records = 0;
  CountingOutput() {
    callbacks.Handle = this;
    callbacks.II_Init = [](void*, const KBT::WChar*) { return 1; };
    callbacks.II_PushRecord = [](void* h, const KBT::RecordData*) {
      ++static_cast<CountingOutput*>(h)->records;
      return 1;
    };
    callbacks.II_UpdateProgress = [](void*, double) {};
    callbacks.II_Close = [](void*) {};
    callbacks.II_Free = [](void*) {};
  }
};

struct RoadResult {
  bool ok = false;
  double whole = 0;
  double toR = 0;    // read.Vorlent, measured in R
  double fromR = 0;  // write.Vorlent, measured in R
  double push = 0;   // records into the tool's input, before the last close runs R
  double run = 0;    // the last close: R's start, the script, the teardown
  uint64_t back = 0;
  std::string error;
};

// One tool run: the script over `rows` generated rows (none: no input).
RoadResult RunTool(const Workspace& ws, const std::string& script, uint64_t rows, bool input) {
  RoadResult r;
  VorlentHost::PluginLibrary plugin(VORLENT_PLUGIN_LIBRARY);
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  engine.SetInitVar(u"SettingsPath", VorlentCli::Utf8ToUtf16(ws.dir));
  std::u16string props = VorlentCli::WrapScriptInProperties(script, false);
  Rows gen;
  CountingOutput out;
  auto start = Clock::now();
  KBT::ToolCallbacks tool{};
  if (plugin.Entry()(1, props.c_str(), engine.Callbacks(), &tool) == 0) {
    r.error = "the entry point refused the tool";
    return r;
  }
  {
    VorlentHost::Upstream up;
    if (input) {
      tool.PI_AddIncomingConnection(tool.Handle, u"", u"#1", up.Callbacks());
      tool.PI_AddOutgoingConnection(tool.Handle, u"Output1", &out.callbacks);
      up.Init(gen.Xml());
      for (uint64_t i = 0; i < rows; ++i) {
        up.Push(gen.Row(i));
        if ((i & 0xFFFF) == 0) up.Progress(static_cast<double>(i) / static_cast<double>(rows));
      }
      up.Progress(1.0);
      r.push = Since(start);
      auto closing = Clock::now();
      up.Close();
      r.run = Since(closing);
    } else {
      tool.PI_PushAllRecords(tool.Handle, -1);
    }
  }
  tool.PI_Close(tool.Handle);
  r.whole = Since(start);
  r.back = out.records;
  r.ok = true;
  for (const auto& m : engine.Messages()) {
    std::string text = KBT::WideToUtf8(m.text.data(), m.text.size());
    if ((m.status & 0x0FFFFFFF) == 3) {
      r.ok = false;
      r.error += text + "\n";
    }
    std::sscanf(text.c_str(), "bench-times %lf %lf", &r.toR, &r.fromR);
  }
  return r;
}

const char* kRoadScript =
    "t0 <- Sys.time(); d <- read.Vorlent(1); t1 <- Sys.time()\n"
    "write.Vorlent(d, 1); t2 <- Sys.time()\n"
    "VorlentMessage(sprintf('bench-times %.6f %.6f', as.numeric(t1 - t0, units = 'secs'),\n"
    "                       as.numeric(t2 - t1, units = 'secs')))\n";

double CsvHandOff(const Workspace& ws, uint64_t rows, uint64_t& back) {
  Rows gen;
  auto start = Clock::now();
  {
    FILE* f = std::fopen(ws.File("in.csv").c_str(), "wb");
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    VorlentCli::CsvWriter writer(f, false);
    writer.Begin(gen.Layout());
    for (uint64_t i = 0; i < rows; ++i) writer.Write(gen.Row(i));
    std::fclose(f);
  }
  std::string cmd = "Rscript -e 'suppressMessages(library(data.table)); d <- fread(\"" +
                    ws.File("in.csv") + "\"); fwrite(d, \"" + ws.File("out.csv") + "\")'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "the CSV hand-off's Rscript failed\n");
  VorlentCli::CsvInput in(ws.File("out.csv"));
  back = in.ReadRecords([](const KBT::RecordData*) { return true; }, [](double) {});
  return Since(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

long PeakOfChild(const char* self, uint64_t rows) {
  std::string cmd = std::string(self) + " --peak " + std::to_string(rows);
  std::string out = Shell(cmd.c_str());
  size_t at = out.rfind("peak-kb ");
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("R_LIBS")) setenv("R_LIBS", VORLENT_RLIB, 1);
  setenv("LANGUAGE", "en", 1);
  try {
    Workspace ws;
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
      RoadResult r = RunTool(ws, kRoadScript, std::strtoull(argv[2], nullptr, 10), true);
      if (!r.ok) std::fprintf(stderr, "%s", r.error.c_str());
      std::printf("peak-kb %ld\n", PeakKb());
      return r.ok ? 0 : 1;
    }
    const uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::printf(
        "Main road over %llu generated rows (Int32, Double, text, factor-like text, Date, "
        "Bool)\n\n",
        static_cast<unsigned long long>(rows));
    RoadResult road = RunTool(ws, kRoadScript, rows, true);
    if (!road.ok) {
      std::fprintf(stderr, "the main road failed:\n%s", road.error.c_str());
      return 1;
    }
    uint64_t csvBack = 0;
    double csv = CsvHandOff(ws, rows, csvBack);
    const double n = static_cast<double>(rows);
    std::printf("  %-34s %10.3f s  %12.0f rows/s\n", "stream to R (read.Vorlent)", road.toR,
                n / road.toR);
    std::printf("  %-34s %10.3f s  %12.0f rows/s\n", "chunks from R (write.Vorlent)", road.fromR,
                n / road.fromR);
    std::printf("  %-34s %10.3f s  %12.0f rows/s  (%llu rows back)\n", "whole run", road.whole,
                n / road.whole, static_cast<unsigned long long>(road.back));
    std::printf("    %-32s %10.3f s\n", "records into the tool's cache", road.push);
    std::printf("    %-32s %10.3f s\n", "the R run (last input's close)", road.run);
    std::printf("  %-34s %10.3f s  %12.0f rows/s  (%llu rows back)\n",
                "CSV hand-off (fread, fwrite)", csv, n / csv,
                static_cast<unsigned long long>(csvBack));
    std::printf("  whole run / CSV hand-off: %.2f   (target at most 0.50)\n\n", road.whole / csv);

    std::vector<double> empty, batch;
    std::ofstream(ws.File("load.R")) << "library(Rcpp)\nlibrary(VorlentRBridge)\n";
    std::string batchCmd = "cd '" + ws.dir + "' && R CMD BATCH --no-save --no-restore load.R";
    for (int i = 0; i < 5; ++i) {
      RoadResult e = RunTool(ws, "invisible(NULL)", 0, false);
      if (!e.ok) {
        std::fprintf(stderr, "the empty run failed:\n%s", e.error.c_str());
        return 1;
      }
      empty.push_back(e.whole);
      auto t = Clock::now();
      if (std::system(batchCmd.c_str()) != 0) std::fprintf(stderr, "R CMD BATCH failed\n");
      batch.push_back(Since(t));
    }
    double e = Median(empty), b = Median(batch);
    std::printf("  %-34s %10.3f s  (median of 5)\n", "empty run", e);
    std::printf("  %-34s %10.3f s  (median of 5)\n", "bare R CMD BATCH (Rcpp, package)", b);
    std::printf("  empty run / bare R CMD BATCH: %.2f   (target at most 1.20)\n\n", e / b);

    if (argc > 2 && std::strcmp(argv[2], "--no-peak") == 0) return 0;
    long small = PeakOfChild(argv[0], 1000000), large = PeakOfChild(argv[0], 10000000);
    std::printf("  %-34s %10.1f MiB\n", "engine peak, 1,000,000 rows", small / 1024.0);
    std::printf("  %-34s %10.1f MiB\n", "engine peak, 10,000,000 rows", large / 1024.0);
    std::printf("  10,000,000 / 1,000,000 rows: %.2f   (target at most 1.20)\n",
                static_cast<double>(large) / static_cast<double>(small));
  } catch (const KBT::Error& e) {
    std::fprintf(stderr, "%s\n", KBT::WideToUtf8(e.GetMessage()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
