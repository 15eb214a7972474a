// The first pass's statistics folder: private, gone with its owner, and a folder left by
// a process that died is removed by the next one made beside it; never one in use, and
// never one that is not ours alone or what lies beyond it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "component/PassLogFolder.h"
#include "profiles/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A folder as a process that died leaves it: mode 0700, its lock file held by nobody, an
// hour old.
fs::path Abandoned(const fs::path& Parent, const std::string& Name, bool WithLock = true) {
  const fs::path Folder = Parent / Name;
  fs::create_directories(Folder);
  fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(Folder / "pass-0.log") << "statistics";
  if (WithLock) {
    std::ofstream(Folder / "lock").flush();
    const utimbuf HourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
    utime((Folder / "lock").c_str(), &HourAgo);
  }
  return Folder;
}

TEST(PassLogFolder, IsPrivateGoneWithItsOwnerAndClearsWhatTheDeadLeft) {
  TempFolder Dir;
  setenv("XDG_CACHE_HOME", Dir.File("cache").c_str(), 1);
  const fs::path Parent = Dir.File("cache/tessavid");
  std::string Error;
  std::unique_ptr<TPassLogFolder> Live = TPassLogFolder::Create(Error);
  ASSERT_TRUE(Live) << Error;
  EXPECT_EQ(fs::path(Live->Path()).parent_path(), Parent);
  EXPECT_EQ(fs::status(Live->Path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Made an hour old, it is still held: the next folder leaves it alone.
  const utimbuf HourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
  utime((fs::path(Live->Path()) / "lock").c_str(), &HourAgo);

  const fs::path Dead = Abandoned(Parent, "tessavid-passes-dead01");
  const fs::path Young = Abandoned(Parent, "tessavid-passes-young1");
  utime((Young / "lock").c_str(), nullptr);  // just made: its owner may be about to lock it
  const fs::path Unlocked = Abandoned(Parent, "tessavid-passes-nolock", false);
  const fs::path Other = Abandoned(Parent, "keep-me");

  std::unique_ptr<TPassLogFolder> Next = TPassLogFolder::Create(Error);
  ASSERT_TRUE(Next) << Error;
  EXPECT_FALSE(fs::exists(Dead));
  EXPECT_TRUE(fs::exists(Live->Path()));
  EXPECT_TRUE(fs::exists(Young));
  EXPECT_TRUE(fs::exists(Unlocked));
  EXPECT_TRUE(fs::exists(Other));

  const std::string Gone = Live->Path();
  Live.reset();
  EXPECT_FALSE(fs::exists(Gone));
  unsetenv("XDG_CACHE_HOME");
}

// Stale by its lock, but not a folder of ours alone as the program makes them: a link
// to a folder elsewhere, another mode, another user's, a name the program never gives.
// Each stays with what is in it and what it leads to. A stale folder of ours loses only
// its flat entries: a folder put inside it stays, and so does it.
TEST(PassLogFolder, TheSweepTakesOnlyFoldersOfOursAloneAndOnlyTheirFiles) {
  TempFolder Dir;
  setenv("XDG_CACHE_HOME", Dir.File("cache").c_str(), 1);
  const fs::path Parent = Dir.File("cache/tessavid");
  fs::create_directories(Parent);
  const fs::path Elsewhere = Abandoned(Dir.File("elsewhere"), "tessavid-passes-target");
  const bool Root = geteuid() == 0;
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    bool Swept;
  } cases[] = {
      {"tessavid-passes-dead01", [](const fs::path& F) { Abandoned(F.parent_path(), F.filename()); }, true},
      {"tessavid-passes-link01", [&](const fs::path& F) { fs::create_directory_symlink(Elsewhere, F); }, false},
      {"tessavid-passes-open01",
       [](const fs::path& F) {
         Abandoned(F.parent_path(), F.filename());
         fs::permissions(F, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                         fs::perm_options::replace);
       },
       false},
      {"tessavid-passes-other1",
       [&](const fs::path& F) {
         Abandoned(F.parent_path(), F.filename());
         if (Root) {
           ASSERT_EQ(chown(F.c_str(), 65534, 65534), 0);
         }
       },
       !Root},
      {"tessavid-passes-toolong", [](const fs::path& F) { Abandoned(F.parent_path(), F.filename()); }, false},
  };
  for (const auto& c : cases) c.Make(Parent / c.Name);
  const fs::path Nested = Abandoned(Parent, "tessavid-passes-nest01");
  Abandoned(Nested, "inner");

  std::string Error;
  std::unique_ptr<TPassLogFolder> Next = TPassLogFolder::Create(Error);
  ASSERT_TRUE(Next) << Error;
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(Parent / c.Name)), !c.Swept) << c.Name;
    if (!c.Swept) {
      EXPECT_TRUE(fs::exists(Parent / c.Name / "pass-0.log")) << c.Name;
    }
  }
  EXPECT_TRUE(fs::exists(Elsewhere / "pass-0.log"));
  EXPECT_TRUE(fs::exists(Elsewhere / "lock"));
  EXPECT_FALSE(fs::exists(Nested / "pass-0.log"));
  EXPECT_TRUE(fs::exists(Nested / "inner" / "pass-0.log"));
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
