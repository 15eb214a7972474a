// The plain functions behind the main window: texts, the action-state table and the
// optical-drive check.
#include <gtest/gtest.h>

#include <climits>

#include "app/ActionState.h"
#include "app/AppText.h"
#include "app/OpticalDrive.h"

using namespace app;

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
  EXPECT_EQ(FormatSize(1572864, de).toStdString(), "1,50 MB");
}

TEST(AppText, FormatDurationIsEmptyForNothingAndHoursMinutesSecondsOtherwise) {
  EXPECT_EQ(FormatDuration(0), "");
  EXPECT_EQ(FormatDuration(-3), "");
  EXPECT_EQ(FormatDuration(59), "0:00:59");
  EXPECT_EQ(FormatDuration(3725), "1:02:05");
  EXPECT_EQ(FormatDuration(360000), "100:00:00");
}

TEST(AppText, ProgressIsAWholePercentageHeldBetweenZeroAndHundred) {
  EXPECT_EQ(ProgressText(2500, 10000), "25%");
  EXPECT_EQ(ProgressText(9999, 10000), "99%");  // rounded down
  EXPECT_EQ(ProgressText(12000, 10000), "100%");
  EXPECT_EQ(ProgressText(5000, 0), "0%");
  EXPECT_EQ(ProgressText(5000, -1), "0%");
  EXPECT_EQ(ProgressText(INT_MAX, INT_MAX), "100%") << "no overflow past six hours";
  EXPECT_EQ(ProgressText(-40, 1000), "0%");
}

TEST(AppText, LogLinesAndErrorTexts) {
  EXPECT_EQ(TaskLogLine(0, 2, QStringLiteral("Stream mapping:")), "#0.2: Stream mapping:");
  EXPECT_EQ(TaskLogLine(-1, 0, QStringLiteral("x")), "#-1.0: x");
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"Cannot open file", "Cannot open file."}, {"Error 42", "Error 42."}, {"Done.", "Done."},
               {"Stop!", "Stop!"},  {"(none)", "(none)"},  {"", ""}, {"a -", "a -"}};
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.In)).toStdString(), c.Out);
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

TEST(ActionState, StatesThatLeaveActionsAloneKeepWhateverWasThere) {
  const TRunActionStates all{true, true, true, true, true, true, true};
  EXPECT_EQ(Flags(NextActionStates(asStopped, all, true)), "1111011");
  EXPECT_EQ(Flags(NextActionStates(asTaskAdded, TRunActionStates{}, true)), "0111000");
}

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

TEST(OpticalDrive, FoldersOfThisSystemAreReadFromItsMounts) {
  EXPECT_FALSE(FolderIsOnOpticalDrive(QStringLiteral("/tmp")));
  EXPECT_FALSE(FolderIsOnOpticalDrive(QString()));
}
