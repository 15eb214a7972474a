// The first pass's statistics folder: private, gone with its owner, and a folder left by
// a process that died is removed by the next one made beside it, never one in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "component/PassLogFolder.h"
#include "profiles/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A folder as a process that died leaves it: its lock file held by nobody, an hour old.
fs::path Abandoned(const fs::path& Parent, const std::string& Name, bool WithLock = true) {
  const fs::path Folder = Parent / Name;
  fs::create_directories(Folder);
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

}  // namespace
