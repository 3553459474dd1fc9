// main_road_bench: the main road end to end, beside a CSV hand-off of the same
// rows, at several sizes, each measurement in a process of its own.
//
//   main road    generated records (integers, doubles, text, a factor-like
//                text, a date, a logical) pushed into the plug-in, streamed to
//                R (read.Vorlent: the first read of the run's fresh R), written
//                back (write.Vorlent) and taken by a downstream connection
//                that counts them
//   CSV hand-off the same rows written as CSV, read and written by
//                "Rscript --vanilla" with data.table's fread and fwrite on one
//                thread, and the CSV read back
//   scaling      both at 10,000, 100,000, 1,000,000 and 5,000,000 rows, with
//                their ratios, R's read per row between the sizes, and the
//                peak resident size of R in each (the largest of the waited-for
//                child processes)
//   empty run    a tool that does nothing, beside a bare R CMD BATCH of a
//                script that only loads Rcpp and the package
//   peak memory  the stand-in engine's peak resident size (VmHWM) for the main
//                road at 1,000,000 and 10,000,000 rows
//
// Usage: main_road_bench [--rows N,N,...] [--no-peak]
//        main_road_bench --road ROWS | --csv ROWS   one measurement; prints a
//                                                   "result" line of numbers
#include <sys/resource.h>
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
  double toR = 0;         // read.Vorlent, measured in R: the first read of a fresh R
  double toRCpu = 0;      // R's processor time in it (less hurt by a busy machine)
  double fromR = 0;       // write.Vorlent, measured in R
  double push = 0;        // records into the tool's input, before the last close
  double run = 0;         // the last close: what is left of R's work, the teardown
  double firstLine = -1;  // the script's first line, from the tool's creation
  uint64_t back = 0;
  std::string error;
};

double EpochNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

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
  const double startEpoch = EpochNow();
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
    double first = 0;
    if (std::sscanf(text.c_str(), "bench-times %lf %lf %lf %lf", &r.toR, &r.fromR, &first,
                    &r.toRCpu) == 4)
      r.firstLine = first - startEpoch;
  }
  return r;
}

// The script's first line notes the wall clock, so that R's start shows.
const char* kRoadScript =
    "t00 <- as.numeric(Sys.time())\n"
    "c0 <- proc.time(); t0 <- Sys.time(); d <- read.Vorlent(1); t1 <- Sys.time()\n"
    "c1 <- proc.time(); write.Vorlent(d, 1); t2 <- Sys.time()\n"
    "VorlentMessage(sprintf('bench-times %.6f %.6f %.6f %.6f', as.numeric(t1 - t0, units = "
    "'secs'),\n"
    "                       as.numeric(t2 - t1, units = 'secs'), t00,\n"
    "                       sum((c1 - c0)[1:2])))\n";

struct CsvResult {
  double whole = 0;
  double fread = 0;  // in R, the first read of a fresh R
  double fwrite = 0;
  uint64_t back = 0;
};

// The same rows handed off as a user would: CSV written, read and written by
// Rscript --vanilla with data.table on one thread, the result read back.
CsvResult CsvHandOff(const Workspace& ws, uint64_t rows) {
  CsvResult r;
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
  const std::string cmd =
      "Rscript --vanilla -e 'suppressMessages(library(data.table)); setDTthreads(1); "
      "t0 <- Sys.time(); d <- fread(\"" +
      ws.File("in.csv") + "\"); t1 <- Sys.time(); fwrite(d, \"" + ws.File("out.csv") +
      "\"); t2 <- Sys.time(); cat(sprintf(\"csv-times %.6f %.6f\\n\", "
      "as.numeric(t1 - t0, units = \"secs\"), as.numeric(t2 - t1, units = \"secs\")))'";
  const std::string out = Shell(cmd.c_str());
  if (std::sscanf(out.c_str(), "csv-times %lf %lf", &r.fread, &r.fwrite) != 2)
    std::fprintf(stderr, "the CSV hand-off's Rscript failed: %s\n", out.c_str());
  VorlentCli::CsvInput in(ws.File("out.csv"));
  r.back = in.ReadRecords([](const KBT::RecordData*) { return true; }, [](double) {});
  r.whole = Since(start);
  std::remove(ws.File("in.csv").c_str());
  std::remove(ws.File("out.csv").c_str());
  return r;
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

// The largest peak resident size of any process this one has waited for
// (R and its front ends), in kB.
long ChildrenPeakKb() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// One measurement in a process of its own, so that each peak is its own:
// "<self> --road|--csv ROWS" prints one line of numbers.
std::vector<double> InChild(const char* self, const char* what, uint64_t rows) {
  const std::string cmd = std::string(self) + " " + what + " " + std::to_string(rows);
  const std::string out = Shell(cmd.c_str());
  std::vector<double> values;
  const size_t at = out.rfind("result ");
  if (at == std::string::npos) return values;
  const char* p = out.c_str() + at + 7;
  char* end = nullptr;
  for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
    values.push_back(v);
    p = end;
  }
  return values;
}

int MeasureInThisProcess(const Workspace& ws, const char* what, uint64_t rows) {
  if (std::strcmp(what, "--road") == 0) {
    RoadResult r = RunTool(ws, kRoadScript, rows, true);
    if (!r.ok || r.back != rows) {
      std::fprintf(stderr, "the main road failed (%llu rows back):\n%s",
                   static_cast<unsigned long long>(r.back), r.error.c_str());
      return 1;
    }
    std::printf("result %.6f %.6f %.6f %.6f %.6f %.6f %ld %ld %.6f\n", r.whole, r.toR, r.fromR,
                r.push, r.run, r.firstLine, PeakKb(), ChildrenPeakKb(), r.toRCpu);
    return 0;
  }
  CsvResult c = CsvHandOff(ws, rows);
  if (c.back != rows) {
    std::fprintf(stderr, "the CSV hand-off gave %llu rows back\n",
                 static_cast<unsigned long long>(c.back));
    return 1;
  }
  std::printf("result %.6f %.6f %.6f %ld\n", c.whole, c.fread, c.fwrite, ChildrenPeakKb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("R_LIBS")) setenv("R_LIBS", VORLENT_RLIB, 1);
  setenv("LANGUAGE", "en", 1);
  try {
    Workspace ws;
    if (argc == 3 && (std::strcmp(argv[1], "--road") == 0 || std::strcmp(argv[1], "--csv") == 0))
      return MeasureInThisProcess(ws, argv[1], std::strtoull(argv[2], nullptr, 10));

    std::vector<uint64_t> sizes = {10000, 100000, 1000000, 5000000};
    bool peaks = true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--no-peak") == 0) {
        peaks = false;
      } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
        sizes.clear();
        for (const char* p = argv[++i]; *p;) {
          char* end = nullptr;
          sizes.push_back(std::strtoull(p, &end, 10));
          p = *end == ',' ? end + 1 : end;
          if (end == p && *p) break;
        }
      } else {
        std::fprintf(stderr, "usage: %s [--rows N,N,...] [--no-peak]\n", argv[0]);
        return 2;
      }
    }
    std::printf(
        "Main road against a CSV hand-off (Int32, Double, text, factor-like text, Date, Bool);\n"
        "each measurement in a fresh process (and so a fresh R)\n\n");
    std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %9s %7s %9s %9s\n", "rows", "run s", "push s",
                "close s", "1st line", "read s", "read cpu", "write s", "CSV s", "ratio", "fread s",
                "read/fr");
    struct Row {
      uint64_t rows;
      std::vector<double> road, csv;
    };
    std::vector<Row> table;
    for (uint64_t rows : sizes) {
      Row row{rows, InChild(argv[0], "--road", rows), InChild(argv[0], "--csv", rows)};
      if (row.road.size() < 9 || row.csv.size() < 4) {
        std::fprintf(stderr, "the measurement at %llu rows failed\n",
                     static_cast<unsigned long long>(rows));
        return 1;
      }
      const std::vector<double>& r = row.road;
      const std::vector<double>& c = row.csv;
      std::printf("%10llu %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %7.2f %9.3f %9.2f\n",
                  static_cast<unsigned long long>(rows), r[0], r[3], r[4], r[5], r[1], r[8], r[2],
                  c[0], r[0] / c[0], c[1], r[1] / c[1]);
      std::fflush(stdout);
      table.push_back(row);
    }
    std::printf(
        "\n  run: the whole tool run; push: the records into the tool; close: the last\n"
        "  input's close to the run's end; 1st line: the script's first line, from the\n"
        "  tool's creation; read/write: read.Vorlent and write.Vorlent in R, read cpu R's\n"
        "  processor time in the read; ratio: run /\n"
        "  CSV hand-off (targets: at most 1.0 at 10,000 rows, 0.5 from 1,000,000)\n\n");
    std::printf("%10s %14s %14s %14s\n", "rows", "R peak MiB", "CSV R MiB", "R / CSV R");
    for (const Row& row : table)
      std::printf("%10llu %14.1f %14.1f %14.2f\n", static_cast<unsigned long long>(row.rows),
                  row.road[7] / 1024.0, row.csv[3] / 1024.0, row.road[7] / row.csv[3]);
    std::printf("  (target: R's peak at most that of R in the CSV hand-off)\n\n");

    for (size_t i = 0; i < table.size(); ++i)
      for (size_t j = 0; j < table.size(); ++j)
        if (table[i].rows == 1000000 && table[j].rows == 5000000)
          std::printf("  run at 5,000,000 / run at 1,000,000 rows: %.2f   (target at most 5.5)\n",
                      table[j].road[0] / table[i].road[0]);
    for (size_t i = 1; i < table.size(); ++i) {
      const double dr = static_cast<double>(table[i].rows - table[i - 1].rows);
      std::printf("  R's read per row, %llu to %llu rows: %.2f us\n",
                  static_cast<unsigned long long>(table[i - 1].rows),
                  static_cast<unsigned long long>(table[i].rows),
                  1e6 * (table[i].road[1] - table[i - 1].road[1]) / dr);
    }
    std::printf("\n");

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

    if (!peaks) return 0;
    // The table's 1,000,000-row run, when it had one, measured its peak already.
    std::vector<double> small;
    for (const Row& row : table)
      if (row.rows == 1000000) small = row.road;
    if (small.empty()) small = InChild(argv[0], "--road", 1000000);
    std::vector<double> large = InChild(argv[0], "--road", 10000000);
    if (small.size() < 9 || large.size() < 9) {
      std::fprintf(stderr, "a peak-memory pass failed\n");
      return 1;
    }
    std::printf("  %-34s %10.1f MiB\n", "engine peak, 1,000,000 rows", small[6] / 1024.0);
    std::printf("  %-34s %10.1f MiB\n", "engine peak, 10,000,000 rows", large[6] / 1024.0);
    std::printf("  10,000,000 / 1,000,000 rows: %.2f   (target at most 1.20)\n",
                large[6] / small[6]);
    std::printf("  %-34s %10.1f MiB  (%.3f s)\n", "R peak, 10,000,000 rows", large[7] / 1024.0,
                large[0]);
  } catch (const KBT::Error& e) {
    std::fprintf(stderr, "%s\n", KBT::WideToUtf8(e.GetMessage()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
