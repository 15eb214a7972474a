// A folder of 1,100 clips dropped on the window at the usual soft limit of 1,024 open
// files: every file becomes a row, the window goes on handling its events meanwhile, and
// the list holds no file open: a task opens its input when it starts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTimer>

#include <algorithm>

#include "AppTestSupport.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"

using namespace app_test;

namespace {

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Resident memory of the process, kilobytes.
long ResidentKb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The soft limit of open files lowered to Soft (never above the hard one) while it lives.
class TOpenFileLimit {
 public:
  explicit TOpenFileLimit(rlim_t Soft) {
    getrlimit(RLIMIT_NOFILE, &Was_);
    rlimit low = Was_;
    low.rlim_cur = std::min(Soft, Was_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~TOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &Was_); }

 private:
  rlimit Was_{};
};

TEST(ManyFiles, ElevenHundredFilesAtTheUsualLimitAllBecomeRowsWithNoFileHeldOpen) {
  constexpr int Files = 1100;
  TProgramFolder folder;
  const fs::path drop = folder.File("drop");
  fs::create_directories(drop);
  // One tiny clip under 1,100 names: each is a file of its own to open.
  const fs::path first = drop / "clip0000.avi";
  fs::copy_file(Media("one_frame.avi"), first);
  for (int i = 1; i < Files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%04d.avi", i);
    fs::create_hard_link(first, drop / name);
  }
  const TOpenFileLimit limit(1024);

  TfrmMain window(folder.Q());
  TMessages messages;
  window.ShowMessage = messages.Recorder();
  window.ExecConvertOptions = [](TfrmConvertOptions&) { return true; };
  const int before = OpenDescriptors();
  const long residentBefore = ResidentKb();
  int mostOpen = before, ticksWhileProbing = 0, ticksWhileListing = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    mostOpen = std::max(mostOpen, OpenDescriptors());
    if (window.Adding()) ++(window.List().Count() > 0 ? ticksWhileListing : ticksWhileProbing);
  });
  tick.start(10);
  window.AddPaths({QString::fromStdString(drop.string())});
  ASSERT_TRUE(WaitUntil([&] { return !window.Adding(); }, std::chrono::minutes(10)));
  tick.stop();

  ASSERT_EQ(window.List().Count(), Files) << (messages.All.empty() ? "" : messages.All[0].Text.toStdString());
  EXPECT_EQ(window.Trancor().TaskCount(), Files);
  EXPECT_TRUE(messages.All.empty()) << messages.All[0].Text.toStdString();
  EXPECT_GT(ticksWhileProbing, 0) << "the window handled no event while the files were probed";
  EXPECT_GT(ticksWhileListing, 0) << "the window handled no event while the rows were listed";
  EXPECT_LT(mostOpen - before, 32) << "files held open while adding";
  EXPECT_LT(OpenDescriptors() - before, 8) << "files held open by the listed tasks";
  const long perRow = (ResidentKb() - residentBefore) / Files;
  RecordProperty("ResidentKbPerRow", int(perRow));
  std::printf("resident memory per row: %ld KB\n", perRow);
}

}  // namespace
