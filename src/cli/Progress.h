#pragma once
// Progress of the running conversions: the text of one task's progress line, and the
// view that puts lines on the terminal (one live line per running task, redrawn in
// place) or, when standard output is not a terminal, one plain line per update.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace cli {

// "HH:MM:SS" (hours grow past two digits); "--:--:--" for a negative value.
std::string ClockText(int64_t Milliseconds);
// A wall-clock duration: "0.4 s" below a minute, ClockText above.
std::string DurationText(int64_t Milliseconds);
// "512 B", "12.3 KiB", "4.5 MiB", "1.2 GiB".
std::string SizeText(int64_t Bytes);

struct TProgressFacts {
  std::string Label;           // "[1/2] clip.avi"
  int64_t CurrentMs = 0;       // output time so far
  int64_t TotalMs = -1;        // expected output duration, -1 unknown
  int64_t Size = 0;            // bytes written so far
  double ElapsedSeconds = 0;   // wall-clock time since the task started
};

// "[1/2] clip.avi: 45% time 00:00:04 size 1.2 MiB speed 3.10x left 00:00:02"; the
// parts that cannot be known yet show as "--".
std::string ProgressLine(const TProgressFacts& Facts);

// Printable on one terminal line: control characters become "?".
std::string OneLine(std::string Text);

// All output of a run goes through one view, from any thread.
class TProgressView {
 public:
  // Live: Out is a terminal whose width Width() gives (columns).
  TProgressView(FILE* Out, FILE* Err, bool Live, std::function<int()> Width = nullptr);

  // Replaces the task's progress: its live line, or one more plain line.
  void Progress(int Task, const std::string& Line);
  // Ends the task's live line and prints Line for good, on Err when ToErr.
  void Finish(int Task, const std::string& Line, bool ToErr);
  // A line on Err (a log line, an error), kept clear of the live lines.
  void Message(const std::string& Line);

 private:
  void EraseLive();
  void DrawLive();

  std::mutex Mutex_;
  FILE* Out_;
  FILE* Err_;
  bool Live_;
  std::function<int()> Width_;
  std::map<int, std::string> Lines_;  // the live line of each task that has one
  int Drawn_ = 0;                     // live lines on screen now
};

}  // namespace cli
