// The end-of-task switches as the window applies them after a task ended: they act only
// on the files the task recorded. A part that another file replaced, or that another
// conversion holds, stays; a source that another row still reads, or that another file
// replaced during the conversion, is not moved to the trash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "app/EndActions.h"
#include "engine/StagedOutput.h"

using namespace app_test;

namespace {

// Source, output and unfinished part are real files under in/. Members are initialised in
// declaration order, so Folder exists before File() builds the paths.
struct TEndFolder {
  TProgramFolder Folder;
  std::string Source = Folder.File("in/a.avi");
  std::string Output = Folder.File("in/a.mp4");
  std::string Part = engine_io::PartName(Output);
  TEndFolder() {
    fs::create_directories(Folder.File("in"));
    Folder.Write("in/a.avi", "the source");
    Folder.Write("in/a.mp4", "the output");
    Folder.Write("in/" + fs::path(Part).filename().string(), "the stopped part");
  }
};

// Puts another file under Path's name, as a rename over it does.
void ReplaceFile(const std::string& Path, const std::string& Content) {
  // Writing a new file and renaming it over Path gives the name a different file, unlike rewriting
  // the old one in place.
  std::ofstream(Path + ".new", std::ios::binary) << Content;
  fs::rename(Path + ".new", Path);
}

// Every case gets a fresh folder, so no case sees another's leftovers.
TEST(EndActions, AStoppedPartIsRemovedOnlyWhileItIsTheTasksOwnAndNobodyHoldsIt) {
  enum class TMeanwhile { Nothing, Replaced, Locked, Gone };
  const struct {
    TMeanwhile Meanwhile;
    bool Removed;
    const char* Note;
  } cases[] = {
      {TMeanwhile::Nothing, true, ""},
      {TMeanwhile::Replaced, false, "another file took the unfinished part's name; it is left as it is"},
      {TMeanwhile::Locked, false, "another conversion is writing this file now; it is left as it is"},
      {TMeanwhile::Gone, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Meanwhile));
    TEndFolder f;
    app::TRecordedEnd end;
    end.End = {task_end::TOutcome::Stopped, f.Source, f.Output, f.Part};
    // The identities are taken before the case's change, as they would be when the task ended.
    end.Input = app::IdentityNow(f.Source);
    end.Part = app::IdentityNow(f.Part);
    int holder = -1;
    if (c.Meanwhile == TMeanwhile::Replaced) ReplaceFile(f.Part, "a part of another conversion");
    if (c.Meanwhile == TMeanwhile::Gone) fs::remove(f.Part);
    // An exclusive flock on a separate descriptor stands for another conversion writing the part.
    if (c.Meanwhile == TMeanwhile::Locked) {
      holder = open(f.Part.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const task_end::TEndActions actions = app::ApplyRecordedEnd(end, {.RemoveUnfinished = true, .TrashSource = true});
    // The lock is released only after ApplyRecordedEnd has run, so it saw the part held.
    if (holder >= 0) close(holder);
    EXPECT_EQ(actions.PartRemoved, c.Removed);
    // A note is the part's path, then ": ", then the reason; it is empty when the part was removed
    // or was already gone.
    EXPECT_EQ(actions.Note, c.Note[0] ? f.Part + ": " + c.Note : std::string());
    if (c.Meanwhile == TMeanwhile::Replaced) {
      EXPECT_EQ(f.Folder.Read("in/" + fs::path(f.Part).filename().string()), "a part of another conversion");
    }
    if (c.Meanwhile == TMeanwhile::Locked) {
      EXPECT_TRUE(fs::exists(f.Part));
    }
    if (c.Removed) {
      EXPECT_FALSE(fs::exists(f.Part));
    }
    EXPECT_EQ(f.Folder.Read("in/a.mp4"), "the output");
    EXPECT_TRUE(f.Folder.Trashed().empty()) << "a stopped task's source stays";
  }
}

// A finished task's part is removed first, so only the source's handling is tested.
TEST(EndActions, ASourceGoesToTheTrashOnlyWhenItIsTheFileConvertedAndNoRowStillReadsIt) {
  const struct {
    bool Replaced;
    const char* UsedBy;
    bool Trashed;
    const char* Note;
  } cases[] = {
      {false, "", true, ""},
      {false, "row 2", false, ": the source is not moved to the trash: row 2 of the list still converts it"},
      {true, "", false,
       ": the source is not moved to the trash: another file took its name while it was converted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.UsedBy) + (c.Replaced ? " replaced" : ""));
    TEndFolder f;
    fs::remove(f.Part);
    app::TRecordedEnd end;
    end.End = {task_end::TOutcome::Done, f.Source, f.Output, ""};
    end.Input = app::IdentityNow(f.Source);
    // A non-empty SourceUsedBy names the row that still reads the source, and that name appears in
    // the note.
    end.SourceUsedBy = c.UsedBy;
    if (c.Replaced) ReplaceFile(f.Source, "a new file under the source's name");
    const task_end::TEndActions actions = app::ApplyRecordedEnd(end, {.RemoveUnfinished = true, .TrashSource = true});
    EXPECT_EQ(actions.SourceTrashed, c.Trashed);
    // These notes begin with ": ", so they are appended directly to the source's path.
    EXPECT_EQ(actions.Note, c.Note[0] ? f.Source + c.Note : std::string());
    EXPECT_EQ(f.Folder.Trashed(), c.Trashed ? std::vector<std::string>{"a.avi"} : std::vector<std::string>{});
    if (!c.Trashed) {
      EXPECT_EQ(f.Folder.Read("in/a.avi"), c.Replaced ? "a new file under the source's name" : "the source");
    }
  }
}

}  // namespace
