/*
 * Keeps a progress bar and printed lines from mixing on one terminal. Message and RText erase the
 * bar, print and flush, then have RedrawProgress draw it again below; Note and Problem erase it
 * and leave it to a later Progress. progressShown_ says whether a bar stands on the current line,
 * and lastPercent_ and lastTenth_ hold what was last reported, so that repeats print nothing.
 */
#include "host/cli/terminal.h"

#include <unistd.h>

#include <cmath>

#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

constexpr const char* kRed = "\033[1;31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kReset = "\033[0m";
constexpr int kBarWidth = 30;

}  // namespace

Terminal::Terminal(FILE* out, FILE* err, bool inPlace, bool colour, bool quiet)
    : out_(out), err_(err), inPlace_(inPlace), colour_(colour), quiet_(quiet) {}

// Both the bar and the colours hang on stderr, so redirecting stdout alone keeps them.
Terminal Terminal::ForStandardStreams(bool quiet) {
  bool tty = isatty(STDERR_FILENO) == 1;
  return Terminal(stdout, stderr, tty, tty, quiet);
}

void Terminal::ClearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  progressShown_ = false;
}

void Terminal::EndProgress() {
  if (progressShown_) {
    std::fputc('\n', err_);
    std::fflush(err_);
    progressShown_ = false;
  }
}

void Terminal::Message(const VorlentHost::EngineMessage& m) {
  int kind = VorlentHost::StatusKind(m.status);
  if (kind == 4 || kind == 10 || kind == 50) return;
  // Problems go to stderr and pass quiet; of them only kind 3 is red.
  bool problem = kind == 2 || kind == 3 || kind == 5 || kind == 6;
  if (quiet_ && !problem) return;
  ClearProgress();
  std::string text = KBT::WideToUtf8(m.text.data(), m.text.size());
  FILE* to = problem ? err_ : out_;
  if (colour_ && problem)
    std::fprintf(to, "%s%s:%s %s\n", kind == 3 ? kRed : kYellow, VorlentHost::StatusName(m.status),
                 kReset, text.c_str());
  else
    std::fprintf(to, "%s: %s\n", VorlentHost::StatusName(m.status), text.c_str());
  std::fflush(to);
  RedrawProgress();
}

void Terminal::RedrawProgress() {
  // At once, so the line stays under the messages.
  if (inPlace_ && lastPercent_ >= 0 && lastPercent_ < 100) {
    int p = lastPercent_;
    // Progress returns early on an unchanged percent; -1 gets the redraw past that check.
    lastPercent_ = -1;
    Progress(p / 100.0);
  }
}

void Terminal::RText(const std::string& text) {
  ClearProgress();
  std::fprintf(err_, "%s\n", text.c_str());
  std::fflush(err_);
  RedrawProgress();
}

void Terminal::Progress(double fraction) {
  if (quiet_) return;
  // Written as a negation so that NaN, which fails every comparison, becomes 0 too and never
  // reaches the cast to int.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  int percent = static_cast<int>(std::floor(fraction * 100.0));
  if (inPlace_) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    // Rounds down: 7 percent gives 7 * 30 / 100 = 2 '#' and 28 '.', and only 100 fills the bar.
    int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(err_, "\r\033[KProgress [%s] %3d%%", bar.c_str(), percent);
    std::fflush(err_);
    progressShown_ = true;
    return;
  }
  int tenth = percent / 10;
  // 0.37 gives tenth 3 and prints 30%; 0.39 then prints nothing. The initial -1 lets 0% print.
  if (tenth == lastTenth_) return;
  lastTenth_ = tenth;
  std::fprintf(out_, "Progress: %d%%\n", tenth * 10);
  std::fflush(out_);
}

void Terminal::Note(const std::string& text) {
  ClearProgress();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Terminal::Error(const std::string& text) {
  Problem(kRed, "Error", text);
}

void Terminal::Warning(const std::string& text) {
  Problem(kYellow, "Warning", text);
}

void Terminal::Problem(const char* colour, const char* label, const std::string& text) {
  ClearProgress();
  if (colour_)
    std::fprintf(err_, "%s%s:%s %s\n", colour, label, kReset, text.c_str());
  else
    std::fprintf(err_, "%s: %s\n", label, text.c_str());
  std::fflush(err_);
}

}  // namespace VorlentCli
