// What the file system does to a job that other tests cannot make it do: a read that
// fails in the middle of an input (a disk error, a share gone away), a file system that
// refuses the final rename, temporary names that are not free. The system calls are
// replaced in this test program only, and only for the files a test names.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/StagedOutput.h"
#include "media/LogLevels.h"

namespace fs = std::filesystem;

namespace {

// Reads of the file at FailPath fail with EIO from byte FailAfter on.
std::string FailPath;
std::atomic<int64_t> FailAfter{-1};
// The final rename: 0 works; EINVAL: no RENAME_NOREPLACE and no links (some FUSE and
// shared folders of virtual machines); EPERM: every rename refused.
std::atomic<int> RenameFault{0};

bool IsFailingFile(int Fd) {
  if (FailAfter < 0 || FailPath.empty()) return false;
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(Fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  return n > 0 && std::string(link, size_t(n)) == FailPath;
}

std::string Text(const std::string& Path) {
  std::ifstream In(Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
  static const auto next = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  if (IsFailingFile(Fd) && lseek(Fd, 0, SEEK_CUR) >= FailAfter) {
    errno = EIO;
    return -1;
  }
  return next(Fd, Buffer, Count);
}

extern "C" int renameat2(int OldFolder, const char* Old, int NewFolder, const char* New, unsigned Flags) {
  static const auto next =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(dlsym(RTLD_NEXT, "renameat2"));
  if (RenameFault != 0) {
    errno = RenameFault;
    return -1;
  }
  return next(OldFolder, Old, NewFolder, New, Flags);
}

extern "C" int link(const char* From, const char* To) {
  static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "link"));
  if (RenameFault != 0) {
    errno = EPERM;
    return -1;
  }
  return next(From, To);
}

extern "C" int rename(const char* From, const char* To) {
  static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (RenameFault == EPERM) {
    errno = EPERM;
    return -1;
  }
  return next(From, To);
}

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }
  void SetUp() override { media::SetLibraryLogLevel(-1); }
  void TearDown() override {
    FailAfter = -1;
    RenameFault = 0;
  }
  TScratchDir Dir;
};

// A read that fails half-way is no end of the input: the job fails saying where, in
// either loop, and keeps the part converted without touching the final name.
TEST_F(Faults, AReadErrorInTheMiddleFailsTheJob) {
  const std::string Source = Dir.File("source.avi");
  fs::copy_file(MediaFile("clip.avi"), Source);
  FailPath = Source;
  FailAfter = int64_t(fs::file_size(Source) / 2);
  for (const int Staged : {0, 1}) {
    SCOPED_TRACE(Staged ? "staged" : "single loop");
    const std::string Final = Dir.File(Staged ? "out1.mkv" : "out0.mkv");
    std::ofstream(Final) << "an earlier output";
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Source)) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Final, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    Job.E.Staged = Staged;
    Job.Run();
    EXPECT_FALSE(Job.E.IsCompleted());
    ASSERT_TRUE(Job.E.IsExceptionRaised());
    const std::string Error = Job.E.GetErrorMessage();
    EXPECT_EQ(Error.rfind("Could not read input #0: Input/output error at ", 0), 0u) << Error;
    EXPECT_NE(Error.find(" of 2.0 s; the part converted is kept as " + Final + ".tessavid.part"), std::string::npos)
        << Error;
    EXPECT_EQ(Text(Final), "an earlier output");
    EXPECT_TRUE(DecodeFile(Job.E.KeptPart()).Opened);
  }
}

// Where the file system has neither RENAME_NOREPLACE nor hard links, a complete output
// still takes its free final name; where it refuses every rename, the finished output
// stays under its temporary name and the failure says where.
TEST_F(Faults, ARefusedRenameKeepsTheFinishedOutput) {
  {
    RenameFault = EINVAL;
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
    ASSERT_TRUE(Job.Output(Dir.File("nolinks.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    Job.E.ReplaceOutput = false;
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
    EXPECT_TRUE(DecodeFile(Dir.File("nolinks.mkv")).Opened);
    EXPECT_FALSE(fs::exists(Dir.File("nolinks.mkv.tessavid.part")));
  }
  {
    RenameFault = EPERM;
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
    ASSERT_TRUE(Job.Output(Dir.File("refused.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    Job.E.ReplaceOutput = false;
    Job.Run();
    EXPECT_FALSE(Job.E.IsCompleted());
    const std::string Part = Dir.File("refused.mkv.tessavid.part");
    EXPECT_EQ(Job.E.GetErrorMessage(), Dir.Path() + ": permission denied; the output is kept as " + Part);
    EXPECT_EQ(Job.E.KeptPart(), Part);
    EXPECT_FALSE(fs::exists(Dir.File("refused.mkv")));
    EXPECT_TRUE(DecodeFile(Part).Opened);
  }
}

// A final name that fits the file system whose temporary name would not gets a shortened
// temporary name; and a replaced read-only file's permissions reach the new file only
// after it is written.
TEST_F(Faults, LongNamesAndReadOnlyFilesAreWritten) {
  const std::string Long = Dir.File(std::string(250, 'x') + ".wav");
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("audio_only.wav")));
  ASSERT_TRUE(Job.Output(Long, {{"acodec", "pcm_s16le"}}));
  Job.Run();
  EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_TRUE(fs::exists(Long));
  EXPECT_LE(fs::path(engine_io::PartName(Long)).filename().string().size(), 255u);
  EXPECT_TRUE(engine_io::IsTemporaryName(engine_io::PartName(Long)));

  const std::string ReadOnly = Dir.File("readonly.wav");
  std::ofstream(ReadOnly) << "old";
  fs::permissions(ReadOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TEngineJob Again;
  ASSERT_TRUE(Again.Input(MediaFile("audio_only.wav")));
  ASSERT_TRUE(Again.Output(ReadOnly, {{"acodec", "pcm_s16le"}}));
  Again.E.ReplaceOutput = true;
  Again.Run();
  EXPECT_TRUE(Again.E.IsCompleted()) << Again.E.GetErrorMessage();
  EXPECT_GT(fs::file_size(ReadOnly), 1000u);
  EXPECT_EQ(fs::status(ReadOnly).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
