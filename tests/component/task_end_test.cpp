// What happens to a task's files when it ends: the unfinished part removed only on
// request and only when it is ours, the source to the user's trash only after a complete
// conversion, and the trash as the freedesktop.org specification lays it out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "component/TaskEnd.h"
#include "engine/StagedOutput.h"

namespace {

namespace fs = std::filesystem;
using namespace task_end;

std::string Read(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& Path, const std::string& Text) { std::ofstream(Path) << Text; }

int ModeOf(const fs::path& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A temporary home (without .local/share) and working folder; the environment and the
// current folder are restored afterwards.
class TaskEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tessavid-task-end-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    for (const char* folder : {"home", "work", "cwd"}) fs::create_directories(Dir / folder);
    for (const char* name : {"HOME", "XDG_DATA_HOME"})
      if (const char* value = std::getenv(name)) Saved[name] = value;
    setenv("HOME", (Dir / "home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    OldCwd = fs::current_path();
    fs::current_path(Dir / "cwd");
  }
  void TearDown() override {
    fs::current_path(OldCwd);
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      if (Saved.count(name))
        setenv(name, Saved[name].c_str(), 1);
      else
        unsetenv(name);
    }
    fs::remove_all(Dir);
  }
  fs::path Work(const std::string& Name) const { return Dir / "work" / Name; }
  fs::path HomeTrash() const { return Dir / "home" / ".local" / "share" / "Trash"; }

  fs::path Dir, OldCwd;
  std::map<std::string, std::string> Saved;
};

TEST_F(TaskEnd, OutcomeOfTheEndEvent) {
  EXPECT_EQ(OutcomeOf(true, false, true), TOutcome::Done);
  EXPECT_EQ(OutcomeOf(false, true, true), TOutcome::Failed);
  EXPECT_EQ(OutcomeOf(false, true, false), TOutcome::Failed);
  EXPECT_EQ(OutcomeOf(false, false, true), TOutcome::Stopped);
  EXPECT_EQ(OutcomeOf(false, false, false), TOutcome::NotStarted);
}

// The home trash is made where it is missing, with its parents, private to the user; each
// file gets a record made first, and a name taken is not reused.
TEST_F(TaskEnd, MoveToTrashMakesTheHomeTrashAndRecordsEachFile) {
  const std::string name = "my clip 100%é.avi";
  Write(Work(name), "first");
  std::string error;
  ASSERT_TRUE(MoveToTrash(Work(name).string(), error)) << error;
  EXPECT_FALSE(fs::exists(Work(name)));
  EXPECT_EQ(Read(HomeTrash() / "files" / name), "first");
  for (const fs::path& folder : {HomeTrash(), HomeTrash() / "files", HomeTrash() / "info"})
    EXPECT_EQ(ModeOf(folder), 0700) << folder;
  const std::string info = Read(HomeTrash() / "info" / (name + ".trashinfo"));
  const std::string encoded = (Dir / "work").string() + "/my%20clip%20100%25%C3%A9.avi";
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + std::regex_replace(encoded, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;

  Write(Work(name), "second");
  ASSERT_TRUE(MoveToTrash(Work(name).string(), error)) << error;
  EXPECT_EQ(Read(HomeTrash() / "files" / "my clip 100%é.2.avi"), "second");
  EXPECT_TRUE(fs::exists(HomeTrash() / "info" / "my clip 100%é.2.avi.trashinfo"));
  EXPECT_EQ(Read(HomeTrash() / "files" / name), "first") << "the earlier one stays";
  EXPECT_TRUE(fs::is_empty(Dir / "cwd")) << "nothing is made in the current folder";
}

TEST_F(TaskEnd, MoveToTrashUsesXdgDataHomeAndFailsWithoutTouchingTheFile) {
  setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
  Write(Work("a.avi"), "a");
  std::string error;
  ASSERT_TRUE(MoveToTrash(Work("a.avi").string(), error)) << error;
  EXPECT_TRUE(fs::exists(Dir / "data" / "Trash" / "files" / "a.avi"));
  EXPECT_FALSE(fs::exists(HomeTrash()));

  // A trash that cannot be made: false in plain words, the file where it was.
  setenv("XDG_DATA_HOME", (Dir / "blocked").c_str(), 1);
  fs::create_directories(Dir / "blocked");
  Write(Dir / "blocked" / "Trash", "a file where the trash would be");
  Write(Work("b.avi"), "b");
  EXPECT_FALSE(MoveToTrash(Work("b.avi").string(), error));
  EXPECT_NE(error.find("trash"), std::string::npos) << error;
  EXPECT_EQ(Read(Work("b.avi")), "b");

  // A relative data folder is not used (it would be under the current folder).
  setenv("XDG_DATA_HOME", "relative", 1);
  ASSERT_TRUE(MoveToTrash(Work("b.avi").string(), error)) << error;
  EXPECT_TRUE(fs::exists(HomeTrash() / "files" / "b.avi"));
  EXPECT_TRUE(fs::is_empty(Dir / "cwd"));

  EXPECT_FALSE(MoveToTrash(Work("missing.avi").string(), error));
  EXPECT_FALSE(error.empty());
}

// A file on another file system than the home goes to that file system's own trash,
// recorded by its path under the top folder.
TEST_F(TaskEnd, MoveToTrashOnAnotherFileSystemUsesItsTopFolderTrash) {
  struct stat home {}, shm {};
  if (stat(Dir.c_str(), &home) != 0 || stat("/dev/shm", &shm) != 0 || home.st_dev == shm.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  const fs::path folder = fs::path("/dev/shm") / ("tessavid-trash-" + std::to_string(getpid()));
  fs::create_directories(folder);
  Write(folder / "a.avi", "a");
  std::string error;
  const bool moved = MoveToTrash((folder / "a.avi").string(), error);
  const fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(getuid()));
  const fs::path info = trash / "info" / "a.avi.trashinfo", file = trash / "files" / "a.avi";
  const bool inTrash = fs::exists(file) && Read(info).find("\nPath=" + folder.filename().string() + "/a.avi\n") !=
                                               std::string::npos;
  // Only what this test made goes again.
  fs::remove(file);
  fs::remove(info);
  fs::remove_all(folder);
  ASSERT_TRUE(moved) << error;
  EXPECT_TRUE(inTrash);
  EXPECT_EQ(ModeOf(trash), 0700);
  EXPECT_FALSE(fs::exists(HomeTrash()));
}

// The end policy: only the task's own unfinished part is ever removed, and the source
// goes to the trash only after a complete conversion with its output on disk.
TEST_F(TaskEnd, ApplyRemovesOnlyOurUnfinishedPartAndTrashesOnlyAfterACompleteConversion) {
  const std::string source = Work("in.avi").string(), output = Work("out.mp4").string();
  const std::string part = engine_io::PartName(output);
  const struct {
    const char* Name;
    TOutcome Outcome;
    TEndSwitches Switches;
    std::string Kept;            // the engine's kept part
    const char* OutputText;      // under the final name beforehand (a user's or a complete output), null: none
    bool PartRemoved, SourceTrashed;
    const char* Note;            // part of the note, "" for none
  } cases[] = {
      {"stopped, remove", TOutcome::Stopped, {true, false}, part, "user's file", true, false, ""},
      {"stopped, keep", TOutcome::Stopped, {false, true}, part, nullptr, false, false, "the part converted is kept as"},
      {"stopped, remove, a kept name not ours", TOutcome::Stopped, {true, false}, output + ".part", "user's", false,
       false, ""},
      {"stopped, remove, the final name as kept", TOutcome::Stopped, {true, false}, output, "user's", false, false,
       ""},
      {"failed, remove, trash", TOutcome::Failed, {true, true}, part, "earlier output", false, false,
       "the part converted is kept as"},
      {"done, trash", TOutcome::Done, {false, true}, "", "complete", false, true, ""},
      {"done, trash, empty output", TOutcome::Done, {false, true}, "", "", false, false, "is missing or empty"},
      {"done, no trash", TOutcome::Done, {true, false}, "", "complete", false, false, ""},
      {"not started, trash", TOutcome::NotStarted, {true, true}, "", nullptr, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir / "work");
    fs::remove_all(Dir / "home");
    fs::create_directories(Dir / "work");
    fs::create_directories(Dir / "home");
    Write(source, "source");
    Write(part, "part");
    Write(output + ".part", "a user's download");
    if (c.OutputText) Write(output, c.OutputText);
    const TEndActions actions = Apply({c.Outcome, source, output, c.Kept}, c.Switches);
    EXPECT_EQ(actions.PartRemoved, c.PartRemoved);
    EXPECT_EQ(fs::exists(part), !c.PartRemoved);
    EXPECT_EQ(actions.SourceTrashed, c.SourceTrashed);
    EXPECT_EQ(fs::exists(source), !c.SourceTrashed);
    EXPECT_EQ(fs::exists(HomeTrash() / "files" / "in.avi"), c.SourceTrashed);
    if (c.OutputText) {
      EXPECT_EQ(Read(output), c.OutputText) << "the final name is never touched";
    }
    EXPECT_EQ(Read(output + ".part"), "a user's download");
    if (*c.Note) {
      EXPECT_NE(actions.Note.find(c.Note), std::string::npos) << actions.Note;
    } else {
      EXPECT_EQ(actions.Note, "");
    }
  }
}

}  // namespace
