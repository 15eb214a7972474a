// The temporary file an output is written as: ours alone, taken over only when it is a
// part of ours whose conversion stopped or died, never a file of the user's or a part
// kept by a failed conversion; and what the file system does to it that other tests
// cannot make it do (a lock call that fails, no anonymous files, a folder removed while
// writing). The lock and link calls are replaced in this test program only.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/EngineJob.h"
#include "engine/StagedOutput.h"

namespace fs = std::filesystem;

namespace {

// Lock calls fail with this error (0: they work): on every file, or with NamedOnly on
// files that have a name (not on one made without a name, so that the lock of a file
// made or found by its name is reached).
std::atomic<int> LockFault{0};
std::atomic<bool> NamedOnly{false};

bool HasNoName(int Fd) {
  char link[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(Fd)).c_str(), link, sizeof link);
  return n > 10 && std::string(link, size_t(n)).ends_with(" (deleted)");
}
// Linking a file in by its descriptor fails as where /proc is missing.
std::atomic<bool> NoLinkByDescriptor{false};

std::string Text(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The names in Folder, sorted.
std::vector<std::string> Names(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& Entry : fs::directory_iterator(Folder)) names.push_back(Entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes Bytes through the name Begin gave ("file:" and a path).
void WriteThrough(const std::string& Target, const std::string& Bytes) {
  std::ofstream(Target.substr(5), std::ios::binary) << Bytes;
}

}  // namespace

extern "C" int flock(int Fd, int Operation) {
  static const auto next = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  if (const int fault = LockFault; fault != 0 && !(NamedOnly && HasNoName(Fd))) {
    errno = fault;
    return -1;
  }
  return next(Fd, Operation);
}

extern "C" int linkat(int OldFolder, const char* Old, int NewFolder, const char* New, int Flags) {
  static const auto next = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(dlsym(RTLD_NEXT, "linkat"));
  if (NoLinkByDescriptor && std::strncmp(Old, "/proc/", 6) == 0) {
    errno = ENOENT;
    return -1;
  }
  return next(OldFolder, Old, NewFolder, New, Flags);
}

namespace {

class StagedOutput : public ::testing::Test {
 protected:
  // Whether the scratch folder's file system keeps extended attributes (parts are marked).
  bool Marks() const {
    const std::string probe = Dir.File("probe");
    std::ofstream(probe).flush();
    const bool kept = setxattr(probe.c_str(), "user.tessavid.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
  }
  void TearDown() override {
    LockFault = 0;
    NamedOnly = false;
    NoLinkByDescriptor = false;
  }
  TScratchDir Dir;
};

// What a conversion leaves under the temporary name of Final, made by a child process
// that then ends as the case says: killed while writing, stopped, or failed.
enum class TLeft { Killed, Stopped, Failed };
void LeavePart(const std::string& Final, TLeft How, const std::string& Bytes) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    engine_io::TStagedOutput Staged;
    std::string Error;
    const std::string Target = Staged.Begin(Final, Error);
    if (Target.empty()) _exit(1);
    WriteThrough(Target, Bytes);
    if (How != TLeft::Killed) Staged.Keep(How == TLeft::Stopped);
    _exit(0);  // no destructor: a killed process removes nothing
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Only a part of ours whose conversion stopped or died is taken over, by a new file (the
// old one is removed, never truncated: another name of it keeps its data). A part kept by
// a failed conversion, a file of the user's under the name, a copy of a part, a hard or
// symbolic link there: each stays as it was, the output goes to the next name, and the
// note says so. A user's "NAME.part" is another name altogether.
TEST_F(StagedOutput, OnlyAStoppedOrKilledPartOfOursIsTakenOver) {
  if (!Marks()) GTEST_SKIP() << "no extended attributes on " << Dir.Path();
  const std::string Final = Dir.File("talk.mp4"), Part = Final + ".tessavid.part";
  std::ofstream(Final + ".part") << "a browser's download";
  std::ofstream(Dir.File("precious")) << "precious";
  const struct {
    const char* Name;
    std::function<void()> Make;
    bool TakenOver;
  } cases[] = {
      {"killed while writing", [&] { LeavePart(Final, TLeft::Killed, "killed"); }, true},
      {"stopped", [&] { LeavePart(Final, TLeft::Stopped, "stopped"); }, true},
      {"kept by a failed conversion", [&] { LeavePart(Final, TLeft::Failed, "salvaged"); }, false},
      {"a file of the user's", [&] { std::ofstream(Part) << "my own video"; }, false},
      {"a copy of a killed part, mark and all",
       [&] {
         LeavePart(Final, TLeft::Killed, "killed");
         char mark[64];
         const ssize_t n = getxattr(Part.c_str(), "user.tessavid.part", mark, sizeof mark);
         ASSERT_GT(n, 0);
         fs::remove(Part);
         std::ofstream(Part) << "copied";
         ASSERT_EQ(setxattr(Part.c_str(), "user.tessavid.part", mark, size_t(n), 0), 0);
       },
       false},
      {"a hard link", [&] { ASSERT_EQ(::link(Dir.File("precious").c_str(), Part.c_str()), 0); }, false},
      {"a symbolic link", [&] { fs::create_symlink(Dir.File("precious"), Part); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    const std::string Before = fs::is_symlink(Part) ? "" : Text(Part);
    struct stat Old {};
    lstat(Part.c_str(), &Old);
    const int Holder = open(Part.c_str(), O_RDONLY);  // another name for the old file's data
    engine_io::TStagedOutput Staged;
    std::string Error;
    const std::string Target = Staged.Begin(Final, Error);
    ASSERT_FALSE(Target.empty()) << Error;
    if (c.TakenOver) {
      EXPECT_EQ(Staged.TemporaryName(), Part);
      EXPECT_EQ(Staged.Note(), "");
      struct stat New {};
      stat(Part.c_str(), &New);
      EXPECT_NE(New.st_ino, Old.st_ino);
      char Buffer[64] = {};
      EXPECT_EQ(pread(Holder, Buffer, sizeof Buffer, 0), ssize_t(Before.size()));
    } else {
      EXPECT_EQ(Staged.TemporaryName(), Final + ".1.tessavid.part");
      EXPECT_EQ(Staged.Note(), Part + ": left as it is (not a part of a stopped conversion of ours); the output is "
                                      "written as " + Final + ".1.tessavid.part until it is finished");
    }
    close(Holder);
    WriteThrough(Target, "the output");
    ASSERT_TRUE(Staged.Commit(true, Error)) << Error;
    EXPECT_EQ(Text(Final), "the output");
    // The finished output carries no mark: renamed to a temporary name, it is no part.
    EXPECT_LT(getxattr(Final.c_str(), "user.tessavid.part", nullptr, 0), 0);
    EXPECT_FALSE(fs::exists(Final + ".1.tessavid.part"));
    if (c.TakenOver) {
      EXPECT_FALSE(fs::exists(Part));
    } else {
      EXPECT_EQ(fs::is_symlink(Part) ? "" : Text(Part), Before);
    }
    fs::remove(Part);
    fs::remove(Final);
  }
  EXPECT_EQ(Text(Dir.File("precious")), "precious");
  EXPECT_EQ(Text(Final + ".part"), "a browser's download");
}

// A part that another conversion holds refuses the output, in words a run that shares
// its work with others tells from other failures, whichever numbered name it is under.
// Without Replace, a file under the final name refuses it too, as does a symbolic link
// that leads nowhere; none of these leaves a file behind.
TEST_F(StagedOutput, AnOutputInOtherHandsIsRefusedBeforeAnythingIsWritten) {
  const std::string Final = Dir.File("talk.mp4");
  std::ofstream(Final + ".tessavid.part") << "my own video";
  std::string Error;
  engine_io::TStagedOutput Writer;
  ASSERT_FALSE(Writer.Begin(Final, Error).empty()) << Error;
  ASSERT_EQ(Writer.TemporaryName(), Final + ".1.tessavid.part");
  EXPECT_TRUE(engine_io::BeingWritten(Final));

  engine_io::TStagedOutput Second;
  EXPECT_TRUE(Second.Begin(Final, Error).empty());
  EXPECT_EQ(Error, Final + ": another conversion is writing it now");
  EXPECT_EQ(engine_io::HandedOver("Could not open '" + Final + "': " + Error), engine_io::THandedOver::BeingWritten);
  Writer.Discard();
  EXPECT_FALSE(engine_io::BeingWritten(Final));
  EXPECT_EQ(Names(Dir.Path()), std::vector<std::string>{"talk.mp4.tessavid.part"});

  std::ofstream(Final) << "finished by another conversion";
  EXPECT_TRUE(Second.Begin(Final, Error, false).empty());
  EXPECT_EQ(Error, Final + ": a file took this name as the conversion started; it is left as it is");
  EXPECT_EQ(engine_io::HandedOver(Error), engine_io::THandedOver::Appeared);
  EXPECT_EQ(Text(Final), "finished by another conversion");
  fs::remove(Final);

  fs::create_symlink(Dir.File("nowhere/x.mp4"), Final);
  for (const bool Replace : {false, true}) {
    EXPECT_TRUE(Second.Begin(Final, Error, Replace).empty());
    EXPECT_EQ(Error, Final + ": a symbolic link that leads to no file has this name; the output is not written "
                             "through it");
    EXPECT_EQ(engine_io::HandedOver(Error), engine_io::THandedOver::No);
  }
  EXPECT_TRUE(fs::is_symlink(Final));
  EXPECT_EQ(Names(Dir.Path()), (std::vector<std::string>{"talk.mp4", "talk.mp4.tessavid.part"}));
}

// Only "held by another" means another conversion: any other failure of the lock call
// (ENOLCK on a network share without its lock service) is told as itself, and the file
// made for the output goes, whether it was made without a name first or by its name; a
// killed part found there is left as it was.
TEST_F(StagedOutput, ALockThatFailsIsToldAsItselfAndLeavesNothing) {
  const std::string Final = Dir.File("talk.mp4"), Part = Final + ".tessavid.part";
  for (const bool Anonymous : {true, false}) {
    SCOPED_TRACE(Anonymous ? "made without a name" : "made by its name");
    NoLinkByDescriptor = !Anonymous;
    NamedOnly = !Anonymous;
    for (const int Fault : {ENOLCK, EINTR}) {
      LockFault = Fault;
      engine_io::TStagedOutput Staged;
      std::string Error;
      EXPECT_TRUE(Staged.Begin(Final, Error).empty());
      EXPECT_EQ(Error, Fault == ENOLCK ? Dir.Path() + ": no file locks available (a network share without its lock "
                                                      "service?)"
                                       : Final + ": " + std::strerror(Fault));
      EXPECT_EQ(engine_io::HandedOver(Error), engine_io::THandedOver::No);
      EXPECT_TRUE(fs::is_empty(Dir.Path()));
    }
  }
  LockFault = 0;
  NoLinkByDescriptor = false;
  LeavePart(Final, TLeft::Killed, "killed");
  LockFault = ENOLCK;
  NamedOnly = true;
  engine_io::TStagedOutput Staged;
  std::string Error;
  EXPECT_TRUE(Staged.Begin(Final, Error).empty());
  EXPECT_EQ(Error, Dir.Path() + ": no file locks available (a network share without its lock service?)");
  EXPECT_EQ(Names(Dir.Path()), std::vector<std::string>{"talk.mp4.tessavid.part"});
  EXPECT_EQ(Text(Part), "killed");
}

// Where the file system links no anonymous file in, the part is made by its name, and
// marked as well: a killed one is taken over all the same.
TEST_F(StagedOutput, APartMadeByItsNameIsMarkedToo) {
  if (!Marks()) GTEST_SKIP() << "no extended attributes on " << Dir.Path();
  NoLinkByDescriptor = true;
  const std::string Final = Dir.File("talk.mp4");
  LeavePart(Final, TLeft::Killed, "killed");
  engine_io::TStagedOutput Staged;
  std::string Error;
  ASSERT_FALSE(Staged.Begin(Final, Error).empty()) << Error;
  EXPECT_EQ(Staged.TemporaryName(), Final + ".tessavid.part");
  EXPECT_EQ(fs::file_size(Final + ".tessavid.part"), 0u);
}

// The output folder removed while converting: nothing is said to be kept where nothing
// is, and nothing is renamed.
TEST_F(StagedOutput, AFolderRemovedWhileWritingKeepsNothingItCannot) {
  for (const bool Finished : {true, false}) {
    SCOPED_TRACE(Finished ? "finished" : "stopped");
    const std::string Folder = Dir.File("out"), Final = Folder + "/talk.mp4";
    fs::create_directory(Folder);
    engine_io::TStagedOutput Staged;
    std::string Error;
    const std::string Target = Staged.Begin(Final, Error);
    ASSERT_FALSE(Target.empty()) << Error;
    WriteThrough(Target, "converted");
    fs::remove_all(Folder);
    if (Finished) {
      EXPECT_FALSE(Staged.Commit(false, Error));
      EXPECT_EQ(Error, Folder + ": the output folder was removed while converting; the output went with it");
    } else {
      EXPECT_EQ(Staged.Keep(true), "");
    }
    EXPECT_EQ(Staged.Kept(), "");
    EXPECT_FALSE(fs::exists(Folder));
  }
  // The part moved away: what took its name is not renamed to the output's.
  const std::string Final = Dir.File("talk.mp4"), Part = Final + ".tessavid.part";
  engine_io::TStagedOutput Staged;
  std::string Error;
  const std::string Target = Staged.Begin(Final, Error);
  ASSERT_FALSE(Target.empty()) << Error;
  WriteThrough(Target, "converted");
  fs::rename(Part, Dir.File("moved"));
  std::ofstream(Part) << "another file";
  EXPECT_FALSE(Staged.Commit(true, Error));
  EXPECT_EQ(Error, Part + ": the temporary file was moved or removed while converting; the output is not kept");
  EXPECT_FALSE(fs::exists(Final));
  EXPECT_EQ(Text(Part), "another file");
}

}  // namespace
