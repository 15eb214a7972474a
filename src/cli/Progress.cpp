#include "cli/Progress.h"

#include <algorithm>
#include <cinttypes>

namespace cli {

namespace {

std::string Printf(const char* Format, auto... Values) {
  char text[128];
  std::snprintf(text, sizeof text, Format, Values...);
  return text;
}

// Text cut to Columns characters (UTF-8 sequences count as one).
std::string Fit(const std::string& Text, int Columns) {
  int count = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if ((static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80) continue;
    if (count++ == Columns) return Text.substr(0, i);
  }
  return Text;
}

}  // namespace

std::string ClockText(int64_t Milliseconds) {
  if (Milliseconds < 0) return "--:--:--";
  const int64_t seconds = Milliseconds / 1000;
  return Printf("%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string DurationText(int64_t Milliseconds) {
  return Milliseconds >= 0 && Milliseconds < 60000 ? Printf("%.1f s", Milliseconds / 1000.0) : ClockText(Milliseconds);
}

std::string SizeText(int64_t Bytes) {
  if (Bytes < 1024) return Printf("%" PRId64 " B", std::max<int64_t>(Bytes, 0));
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = double(Bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) value /= 1024, ++unit;
  return Printf("%.1f %s", value, units[unit]);
}

std::string ProgressLine(const TProgressFacts& F) {
  const bool knownTotal = F.TotalMs > 0;
  std::string percent = "--%";
  if (knownTotal) percent = Printf("%d%%", int(std::clamp<int64_t>(F.CurrentMs * 100 / F.TotalMs, 0, 100)));
  // Output time per wall-clock time; too early to tell in the first tenth of a second.
  const bool knownSpeed = F.ElapsedSeconds >= 0.1 && F.CurrentMs > 0;
  const double speed = knownSpeed ? F.CurrentMs / 1000.0 / F.ElapsedSeconds : 0;
  std::string left = "--";
  if (knownTotal && knownSpeed)
    left = ClockText(int64_t(std::max<int64_t>(F.TotalMs - F.CurrentMs, 0) / speed));
  return F.Label + ": " + percent + " time " + ClockText(F.CurrentMs) + " size " + SizeText(F.Size) + " speed " +
         (knownSpeed ? Printf("%.2fx", speed) : std::string("--")) + " left " + left;
}

std::string OneLine(std::string Text) {
  for (char& c : Text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return Text;
}

TProgressView::TProgressView(FILE* Out, FILE* Err, bool Live, std::function<int()> Width)
    : Out_(Out), Err_(Err), Live_(Live), Width_(std::move(Width)) {}

void TProgressView::Progress(int Task, const std::string& Line) {
  std::lock_guard Guard(Mutex_);
  if (!Live_) {
    std::fprintf(Out_, "%s\n", Line.c_str());
    std::fflush(Out_);
    return;
  }
  EraseLive();
  Lines_[Task] = OneLine(Line);
  DrawLive();
}

void TProgressView::Finish(int Task, const std::string& Line, bool ToErr) {
  std::lock_guard Guard(Mutex_);
  EraseLive();
  Lines_.erase(Task);
  std::fprintf(ToErr ? Err_ : Out_, "%s\n", Line.c_str());
  std::fflush(ToErr ? Err_ : Out_);
  DrawLive();
}

void TProgressView::Message(const std::string& Line) {
  std::lock_guard Guard(Mutex_);
  EraseLive();
  std::fprintf(Err_, "%s\n", Line.c_str());
  std::fflush(Err_);
  DrawLive();
}

// The live lines sit below everything else; each ends with a line feed, so the cursor
// rests at the start of the line below them.
void TProgressView::EraseLive() {
  if (!Live_ || Drawn_ == 0) return;
  // The line below may hold what the terminal echoed (such as ^C): clear it too.
  std::fputs("\r\033[2K", Out_);
  for (; Drawn_ > 0; --Drawn_) std::fputs("\033[A\033[2K", Out_);  // up one line, clear it
  std::fflush(Out_);
}

void TProgressView::DrawLive() {
  if (!Live_) return;
  // One character short of the width, so that no line wraps and the count stays right.
  const int columns = std::max(Width_ ? Width_() : 80, 2) - 1;
  for (const auto& [task, line] : Lines_) {
    std::fprintf(Out_, "%s\n", Fit(line, columns).c_str());
    ++Drawn_;
  }
  std::fflush(Out_);
}

}  // namespace cli
