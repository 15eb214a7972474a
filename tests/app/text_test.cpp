// The plain functions behind the main window: texts, the action-state table and the
// optical-drive check.
#include <gtest/gtest.h>

#include <climits>

#include "app/ActionState.h"
#include "app/AppText.h"
#include "app/AvcListModel.h"
#include "app/ListStatus.h"
#include "app/OpticalDrive.h"

using namespace app;

// Bytes below 1024 print whole with B, negatives too; from 1024 on the value is divided by 1024
// per step into KB, MB or GB with two decimals and the locale's group separator. The unit follows
// the byte count, not the rounded figure: 1048575 / 1024 = 1023.999 stays in KB and shows
// 1,024.00, while 1572864 / 1048576 = 1.5 gives 1.50 MB. GB is the last unit, so 5 << 40 reads
// 5,120.00 GB.
TEST(AppText, FormatSizeUsesBytesBelowOneKilobyteAndTwoDecimalsAbove) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QLocale de(QLocale::German, QLocale::Germany);
  const struct {
    int64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1023, "1023B"},
      {-5, "-5B"},
      {1024, "1.00 KB"},
      {1048575, "1,024.00 KB"},  // still below one megabyte
      {1572864, "1.50 MB"},
      {1073741823, "1,024.00 MB"},
      {int64_t(1) << 30, "1.00 GB"},
      {int64_t(5) << 40, "5,120.00 GB"},
      {INT64_MAX, "8,589,934,592.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.Bytes, us).toStdString(), c.Text) << c.Bytes;
  // The decimal separator follows the QLocale passed in.
  EXPECT_EQ(FormatSize(1572864, de).toStdString(), "1,50 MB");
}

// Seconds in, H:MM:SS out: 3725 s is 1 h, 2 min and 5 s, and hours take as many digits as they
// need, so 360000 s gives 100:00:00.
TEST(AppText, FormatDurationIsEmptyForNothingAndHoursMinutesSecondsOtherwise) {
  EXPECT_EQ(FormatDuration(0), "");
  EXPECT_EQ(FormatDuration(-3), "");
  EXPECT_EQ(FormatDuration(59), "0:00:59");
  EXPECT_EQ(FormatDuration(3725), "1:02:05");
  EXPECT_EQ(FormatDuration(360000), "100:00:00");
}

// A floored whole percentage: past the total is held at 100, and a zero or negative total or a
// negative position gives 0%. A product by 100 taken in int would overflow once the position
// passes INT_MAX / 100 ms, about 5.97 hours, which the INT_MAX case checks.
TEST(AppText, ProgressIsAWholePercentageHeldBetweenZeroAndHundred) {
  EXPECT_EQ(ProgressText(2500, 10000), "25%");
  EXPECT_EQ(ProgressText(9999, 10000), "99%");  // rounded down
  EXPECT_EQ(ProgressText(12000, 10000), "100%");
  EXPECT_EQ(ProgressText(5000, 0), "0%");
  EXPECT_EQ(ProgressText(5000, -1), "0%");
  EXPECT_EQ(ProgressText(INT_MAX, INT_MAX), "100%") << "no overflow past six hours";
  EXPECT_EQ(ProgressText(-40, 1000), "0%");
}

// Milliseconds in, truncated to whole seconds, so 2999 ms is 0:00:02; unlike FormatDuration zero
// shows 0:00:00 and only a negative time is empty.
TEST(AppText, TheCurrentTimeShowsFromTheStart) {
  EXPECT_EQ(ElapsedText(10), "0:00:00");
  EXPECT_EQ(ElapsedText(0), "0:00:00");
  EXPECT_EQ(ElapsedText(2999), "0:00:02");
  EXPECT_EQ(ElapsedText(3725000), "1:02:05");
  EXPECT_EQ(ElapsedText(-1), "");
}

// The text is not used as a format template, so '%1 %2' stays literal, and a trailing CR LF is
// cut. The error cases: a full stop is added only to the first two, whose texts end in a letter or
// digit.
TEST(AppText, LogLinesAndErrorTexts) {
  EXPECT_EQ(TaskLogLine(0, 2, QStringLiteral("Stream mapping:")), "#0.2: Stream mapping:");
  EXPECT_EQ(TaskLogLine(-1, 0, QStringLiteral("x")), "#-1.0: x");
  EXPECT_EQ(TaskLogLine(0, 2, QStringLiteral("overhead 0.38%\r\n")), "#0.2: overhead 0.38%");
  EXPECT_EQ(TaskLogLine(0, 2, QStringLiteral("%1 %2")), "#0.2: %1 %2");
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"Cannot open file", "Cannot open file."}, {"Error 42", "Error 42."}, {"Done.", "Done."},
               {"Stop!", "Stop!"},  {"(none)", "(none)"},  {"", ""}, {"a -", "a -"}};
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.In)).toStdString(), c.Out);
}

// The '[name @ address]' tag hides a line only at level 2; at levels 0, 1 and 3 it shows, as do
// untagged lines and brackets without ' @ '.
TEST(AppText, TheLogLeavesOutTheLibrariesInformationAboutTheirObjects) {
  const struct {
    int Level;
    const char* Msg;
    bool Shown;
  } cases[] = {
      {2, "[aac @ 00007F18B15FFD20]Qavg: 543.855", false},
      {2, "[libx264 @ 000055D0C0A1B2C0]frame I:1 Avg QP:20.00", false},
      {1, "[h264 @ 00007F18B15FFD20]error while decoding MB 3 4", true},
      {0, "[mp4 @ 00007F18B15FFD20]muxer failed", true},
      {2, "Stream mapping:", true},
      {2, "  Stream #0:0 -> #0:0 [copy]", true},
      {2, "[not a library object]", true},
      {3, "[aac @ 00007F18B15FFD20]debug", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowsInLog(c.Level, QString::fromUtf8(c.Msg)), c.Shown) << c.Msg;
}

// Input, Total, Size, Output, Progress, Current, Size: names stretch, the rest stay.
TEST(ListColumns, TheFileNamesShareTheSpareWidth) {
  // The five fixed columns sum 70 + 80 + 65 + 95 + 80 = 390; the two name columns take 80 and 90,
  // 170 in all.
  const TColumnWidths least{80, 70, 80, 90, 65, 95, 80};
  const TColumnWidths current{80, 70, 80, 90, 65, 95, 80};
  // 390 pixels of fixed columns; 170 fits the names exactly.
  EXPECT_EQ(FitColumns(current, least, 560), (TColumnWidths{80, 70, 80, 90, 65, 95, 80}));
  // 340 spare, shared 80:90 and the remainder to the last, so that the row is filled.
  EXPECT_EQ(FitColumns(current, least, 730), (TColumnWidths{160, 70, 80, 180, 65, 95, 80}));
  // 341 spare: 341 * 80 / 170 = 160.47 gives 160, and the output name takes the rest, 181.
  EXPECT_EQ(FitColumns(current, least, 731), (TColumnWidths{160, 70, 80, 181, 65, 95, 80}));
  // Too narrow: every column keeps its least and the list scrolls.
  EXPECT_EQ(FitColumns(current, least, 300), least);
  // A fixed column the user widened keeps its width; one narrowed below its least does not.
  const TColumnWidths dragged{80, 120, 80, 90, 10, 95, 80};
  // Fixed columns now take 120 + 80 + 65 + 95 + 80 = 440, leaving 290: 290 * 80 / 170 = 136.47
  // gives 136 and the rest, 154, goes to the output name.
  EXPECT_EQ(FitColumns(dragged, least, 730), (TColumnWidths{136, 120, 80, 154, 65, 95, 80}));
}

namespace {

std::string Flags(const TRunActionStates& S) {
  std::string f;
  for (bool on : S) f += on ? '1' : '0';
  return f;
}

}  // namespace

// Add Remove Clear Start Stop Pause Resume, through a window's life.
TEST(ActionState, TheTableDrivesTheWindowsLife) {
  // Each step feeds the previous flags back, so the table is checked as a sequence. Removing with
  // rows left keeps the flags, removing the last row goes back to Add alone, and the states 9 and
  // -1 leave that as it is.
  TRunActionStates s{};
  const struct {
    int State;
    bool Rows;
    const char* After;
  } steps[] = {
      {asCreated, false, "1000000"},  {asTaskAdded, true, "1111000"}, {asRemoved, true, "1111000"},
      {asRemoved, false, "1000000"},  {asTaskAdded, true, "1111000"}, {asStarted, true, "0000110"},
      {asPaused, true, "0000101"},    {asResumed, true, "0000110"},   {asStopped, true, "0000010"},
      {asAllEnded, true, "0010000"},  {asCleared, false, "1000000"},  {9, false, "1000000"},
      {-1, false, "1000000"},
  };
  for (const auto& step : steps) {
    s = NextActionStates(step.State, s, step.Rows);
    EXPECT_EQ(Flags(s), step.After) << "state " << step.State;
  }
}

// From all on, asStopped turns only Stop off; asTaskAdded turns on Remove, Clear and Start while
// Add keeps the off it came with.
TEST(ActionState, StatesThatLeaveActionsAloneKeepWhateverWasThere) {
  const TRunActionStates all{true, true, true, true, true, true, true};
  EXPECT_EQ(Flags(NextActionStates(asStopped, all, true)), "1111011");
  EXPECT_EQ(Flags(NextActionStates(asTaskAdded, TRunActionStates{}, true)), "0111000");
}

// Text in the Linux mountinfo layout. The deepest mount point holding the path decides: iso9660
// and udf count, so does fuseblk on /dev/sr1, vfat on /dev/sdc1 does not. Points match by whole
// components, so /media/cdromx is outside /media/cdrom; \040 stands for a space; the tmpfs inside
// /media/cdrom wins below it.
TEST(OpticalDrive, TheMountHoldingTheFolderDecides) {
  const QString mounts = QStringLiteral(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 11:0 / /media/cdrom ro,relatime shared:20 - iso9660 /dev/sr0 ro\n"
      "41 22 11:1 / /media/dvd ro,relatime shared:21 - udf /dev/sdb1 ro\n"
      "42 22 11:2 / /mnt/disc ro,relatime - fuseblk /dev/sr1 ro\n"
      "43 22 8:17 / /media/my\\040disc rw shared:22 - vfat /dev/sdc1 rw\n"
      "44 22 11:3 / /media/cd\\040rom ro master:3 - iso9660 /dev/sr2 ro\n"
      "45 40 0:50 / /media/cdrom/over rw - tmpfs tmpfs rw\n");
  const struct {
    const char* Path;
    bool Optical;
  } cases[] = {
      {"/home/user/videos", false},  {"/media/cdrom", true},         {"/media/cdrom/VIDEO_TS", true},
      {"/media/cdromx", false},      {"/media/dvd/a", true},         {"/mnt/disc/x", true},
      {"/media/my disc/x", false},   {"/media/cd rom/x", true},      {"/media/cdrom/over/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOnOpticalDrive(QString::fromUtf8(c.Path), mounts), c.Optical) << c.Path;
  EXPECT_FALSE(IsOnOpticalDrive(QStringLiteral("/x"), QString()));
}

// Reads this machine's own mount table; /tmp is assumed not to be on a disc.
TEST(OpticalDrive, FoldersOfThisSystemAreReadFromItsMounts) {
  EXPECT_FALSE(FolderIsOnOpticalDrive(QStringLiteral("/tmp")));
  EXPECT_FALSE(FolderIsOnOpticalDrive(QString()));
}

// A run of two rows, 10 s and 30 s, followed through progress events on a clock.
TEST(ListStatus, FiguresFollowTheRunAndLeavePausesOut) {
  TListStatus s;
  s.AddRow(10000);
  s.AddRow(30000);
  EXPECT_EQ(StatusText(s.Figures(0), false), "2 files");
  s.RunStarted(0);
  enum TKind { Progress, Completed, Failed, Pause, Resume };
  const struct {
    int64_t At;
    TKind Kind;
    int Row;
    int64_t Ms;
    // At 20000 the ten paused seconds drop out: 10 s of run made 10000 + 15000 ms, so 2.5x, 25000
    // / 40000 = 62.5 shown as 62, and 15 s of output at 2.5x leaves 6 s. At 21000, 25000 ms over
    // 11 s gives the speed.
    TListFigures Expected;  // done, failed, total, percent, speed, seconds left
  } steps[] = {
      {1000, Progress, 0, 1000, {0, 0, 2, 2, -1, -1}},  // too early for a speed
      {4000, Progress, 0, 8000, {0, 0, 2, 20, 2.0, 16}},  // (2 s + 30 s) at 2x
      {5000, Completed, 0, 0, {1, 0, 2, 25, 2.0, 15}},
      {5000, Pause, 0, 0, {1, 0, 2, 25, 2.0, 15, true}},
      {15000, Resume, 0, 0, {1, 0, 2, 25, 2.0, 15}},     // ten paused seconds do not count
      {20000, Progress, 1, 15000, {1, 0, 2, 62, 2.5, 6}},
      {21000, Failed, 1, 0, {1, 1, 2, 62, 25000.0 / 11000, 0}},  // the failed file counts as far as it got
  };
  for (const auto& step : steps) {
    switch (step.Kind) {
      case Progress: s.Progress(step.Row, step.Ms, 0); break;
      case Completed: s.Ended(step.Row, true, false); break;
      case Failed: s.Ended(step.Row, false, true); break;
      case Pause: s.Paused(step.At); break;
      case Resume: s.Resumed(step.At); break;
    }
    EXPECT_EQ(s.Figures(step.At), step.Expected) << "at " << step.At;
  }
  // 25000 / 11000 = 2.27 prints as 2.3x, and 0 seconds left reads 'almost done'.
  EXPECT_EQ(StatusText(s.Figures(21000), true).toStdString(),
            "1 of 2 files done, 1 failed  \u00b7  62%  \u00b7  speed 2.3x  \u00b7  almost done");
  // A row of unknown duration leaves the time left unknown, but not the speed.
  s.AddRow(0);
  // Row 2 has duration 0: its 3000 ms count toward the speed, the percentage stays 62, and the
  // time left becomes -1, which the text leaves out.
  s.Progress(2, 3000, 0);
  EXPECT_EQ(s.Figures(22000).SecondsLeft, -1);
  EXPECT_GT(s.Figures(22000).Speed, 0);
  EXPECT_EQ(StatusText(s.Figures(22000), true).toStdString(),
            "1 of 3 files done, 1 failed  \u00b7  62%  \u00b7  speed 2.3x");
}
