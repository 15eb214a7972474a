// The progress texts and the view that puts them on a terminal (live lines redrawn in
// place) or into a pipe or file (one plain line per update).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli/Progress.h"

namespace {

using cli::TProgressFacts;

TEST(CliProgress, Texts) {
  EXPECT_EQ(cli::ClockText(0), "00:00:00");
  EXPECT_EQ(cli::ClockText(59999), "00:00:59");
  EXPECT_EQ(cli::ClockText(3723000), "01:02:03");
  EXPECT_EQ(cli::ClockText(360000000), "100:00:00");
  EXPECT_EQ(cli::ClockText(-1), "--:--:--");
  EXPECT_EQ(cli::DurationText(420), "0.4 s");
  EXPECT_EQ(cli::DurationText(61000), "00:01:01");
  EXPECT_EQ(cli::SizeText(0), "0 B");
  EXPECT_EQ(cli::SizeText(1023), "1023 B");
  EXPECT_EQ(cli::SizeText(1024), "1.0 KiB");
  EXPECT_EQ(cli::SizeText(1536 * 1024), "1.5 MiB");
  EXPECT_EQ(cli::SizeText(int64_t(3) << 30), "3.0 GiB");
  EXPECT_EQ(cli::OneLine("a\tb\nc\033[2J"), "a?b?c?[2J");
}

TEST(CliProgress, LineShowsPercentTimeSizeSpeedAndTimeLeft) {
  TProgressFacts f{"[1/2] clip.avi", 4500, 10000, 1258291, 1.5};
  // 4.5 s of output in 1.5 s: 3x, so the 5.5 s left take about 1.8 s.
  EXPECT_EQ(cli::ProgressLine(f), "[1/2] clip.avi: 45% time 00:00:04 size 1.2 MiB speed 3.00x left 00:00:01");

  f.TotalMs = -1;  // a length the input does not tell
  EXPECT_EQ(cli::ProgressLine(f), "[1/2] clip.avi: --% time 00:00:04 size 1.2 MiB speed 3.00x left --");

  f = {"[1/1] a", 200, 10000, 10, 0.01};  // too early to know the speed
  EXPECT_EQ(cli::ProgressLine(f), "[1/1] a: 2% time 00:00:00 size 10 B speed -- left --");

  f = {"[1/1] a", 12000, 10000, 10, 2.0};  // output running past the expected length
  EXPECT_EQ(cli::ProgressLine(f), "[1/1] a: 100% time 00:00:12 size 10 B speed 6.00x left 00:00:00");
}

// A view writing into memory.
struct TCapture {
  char* OutText = nullptr;
  char* ErrText = nullptr;
  size_t OutSize = 0, ErrSize = 0;
  FILE* Out = open_memstream(&OutText, &OutSize);
  FILE* Err = open_memstream(&ErrText, &ErrSize);
  ~TCapture() {
    std::fclose(Out);
    std::fclose(Err);
    std::free(OutText);
    std::free(ErrText);
  }
  std::string OutNow() {
    std::fflush(Out);
    return std::string(OutText, OutSize);
  }
  std::string ErrNow() {
    std::fflush(Err);
    return std::string(ErrText, ErrSize);
  }
};

TEST(CliProgress, PlainViewPrintsALinePerUpdate) {
  TCapture c;
  cli::TProgressView view(c.Out, c.Err, false);
  view.Progress(0, "a 10%");
  view.Progress(1, "b 5%");
  view.Message("a log line");
  view.Progress(0, "a 60%");
  view.Finish(0, "a done", false);
  view.Finish(1, "tessavid-cli: b: failed", true);
  EXPECT_EQ(c.OutNow(), "a 10%\nb 5%\na 60%\na done\n");
  EXPECT_EQ(c.ErrNow(), "a log line\ntessavid-cli: b: failed\n");
}

TEST(CliProgress, LiveViewRedrawsOneLinePerRunningTask) {
  TCapture c;
  cli::TProgressView view(c.Out, c.Err, true, [] { return 12; });
  const std::string erase1 = "\r\033[2K\033[A\033[2K";
  const std::string erase2 = "\r\033[2K\033[A\033[2K\033[A\033[2K";

  view.Progress(1, "b 5%");
  EXPECT_EQ(c.OutNow(), "b 5%\n");
  view.Progress(0, "a 10%");  // drawn in task order, below everything else
  EXPECT_EQ(c.OutNow(), "b 5%\n" + erase1 + "a 10%\nb 5%\n");

  const size_t before = c.OutNow().size();
  view.Message("log");  // goes above the live lines, which come back below it
  EXPECT_EQ(c.OutNow().substr(before), erase2 + "a 10%\nb 5%\n");
  EXPECT_EQ(c.ErrNow(), "log\n");

  const size_t mark = c.OutNow().size();
  view.Finish(0, "a done", false);  // printed for good; only b stays live
  EXPECT_EQ(c.OutNow().substr(mark), erase2 + "a done\nb 5%\n");

  // Lines are cut to the width less one column, and control characters cannot break
  // the count of lines on screen.
  const size_t last = c.OutNow().size();
  view.Progress(1, "b\n1234567890abc");
  EXPECT_EQ(c.OutNow().substr(last), erase1 + "b?123456789\n");
}

}  // namespace
