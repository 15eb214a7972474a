// The files of a run: one answer to "same file?" for every spelling and link, and the
// claims of inputs, outputs and the outputs' temporary files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component/FileClaims.h"
#include "engine/StagedOutput.h"

namespace {

namespace fs = std::filesystem;
using TKind = TFileClaims::TKind;

class FileClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tessavid-claims-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "sub");
    std::ofstream(File("a.avi")) << "a";
    std::ofstream(File("b.avi")) << "b";
    fs::create_symlink("a.avi", File("link.avi"));
    fs::create_hard_link(File("a.avi"), File("hard.avi"));
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string File(const std::string& Name) const { return (Dir / Name).string(); }
  fs::path Dir;
};

TEST_F(FileClaims, EverySpellingAndLinkOfAFileIsThatFile) {
  const struct {
    std::string A, B;
    bool Same;
  } cases[] = {
      {File("a.avi"), "file:" + File("a.avi"), true},
      {File("a.avi"), File("sub/../a.avi"), true},
      {File("a.avi"), File("link.avi"), true},
      {File("a.avi"), File("hard.avi"), true},
      {File("a.avi"), File("b.avi"), false},
      {File("new.mp4"), File("./sub/../new.mp4"), true},  // not on disk yet: by its path
      {File("new.mp4"), File("new2.mp4"), false},
      {"http://host/a.avi", "http://host/a.avi", true},
      {"http://host/a.avi", "http://host/b.avi", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TFileClaims::SameFile(c.A, c.B), c.Same) << c.A << " / " << c.B;
  EXPECT_EQ(TFileClaims::LocalPath("http://host/a.avi"), "");
  EXPECT_EQ(TFileClaims::LocalPath("file:" + File("sub/../x.mp4")), File("x.mp4"));
}

TEST_F(FileClaims, OnlyOurTemporaryNamesAreTemporary) {
  EXPECT_TRUE(TFileClaims::IsTemporary(engine_io::PartName(File("out.mp4"))));
  EXPECT_TRUE(TFileClaims::IsTemporary(engine_io::PartName(File("out.mp4"), 2)));
  EXPECT_FALSE(TFileClaims::IsTemporary(File("out.mp4.part"))) << "a user's own .part file";
  EXPECT_FALSE(TFileClaims::IsTemporary(File("out.mp4")));
}

TEST_F(FileClaims, AnInputIsMetByItsLinksAndAnOutputAlsoByItsTemporaryFiles) {
  TFileClaims claims;
  claims.Claim(TKind::Input, 0, File("a.avi"));
  claims.Claim(TKind::Output, 0, File("out.mp4"));
  claims.Claim(TKind::Output, 1, File("sub/other.mp4"));
  claims.Claim(TKind::Input, 2, "http://host/a.avi");  // a URL claims nothing

  const struct {
    std::string Name;
    int Owner;  // -1: no claim met
    TKind Kind;
  } cases[] = {
      {File("hard.avi"), 0, TKind::Input},
      {"file:" + File("link.avi"), 0, TKind::Input},
      {File("./out.mp4"), 0, TKind::Output},
      {engine_io::PartName(File("out.mp4")), 0, TKind::Output},
      {engine_io::PartName(File("out.mp4"), 3), 0, TKind::Output},
      {engine_io::PartName(File("sub/other.mp4")), 1, TKind::Output},
      {File("out.mp4.part"), -1, TKind::Input},
      {engine_io::PartName(File("out.mp4.x.mp4")), -1, TKind::Input},
      {File("b.avi"), -1, TKind::Input},
      {"http://host/a.avi", -1, TKind::Input},
  };
  for (const auto& c : cases) {
    const auto met = claims.Find(c.Name);
    ASSERT_EQ(met.has_value(), c.Owner >= 0) << c.Name;
    if (!met) continue;
    EXPECT_EQ(met->Owner, c.Owner) << c.Name;
    EXPECT_EQ(met->Kind, c.Kind) << c.Name;
  }
  EXPECT_FALSE(claims.Find(File("hard.avi"), TKind::Output));
  EXPECT_FALSE(claims.Find(TFileClaims::Resolve(File("out.mp4")), TKind::Output, 0)) << "its own claim";

  // A task that leaves the list: its claims go, and those after it move down.
  claims.Erase(0);
  EXPECT_FALSE(claims.Find(File("a.avi")));
  ASSERT_TRUE(claims.Find(File("sub/other.mp4")));
  EXPECT_EQ(claims.Find(File("sub/other.mp4"))->Owner, 0);
  claims.Release(0, TKind::Output);
  EXPECT_FALSE(claims.Find(File("sub/other.mp4")));
}

// A claimed file's identity on disk counts only while its name still leads to it: once
// the file is replaced, the old identity (kept here under another name, as a reused inode
// number would be) meets nothing, and the claim is met by its path alone.
TEST_F(FileClaims, AnIdentityCountsOnlyWhileTheClaimedNameLeadsToIt) {
  TFileClaims claims;
  claims.Claim(TKind::Output, 0, File("b.avi"));
  claims.Claim(TKind::Input, 1, File("a.avi"));
  fs::create_hard_link(File("b.avi"), File("old-b.avi"));
  std::ofstream(File("b.new")) << "new b";
  fs::rename(File("b.new"), File("b.avi"));
  fs::remove(File("a.avi"));  // its other names, hard.avi, keep its inode
  EXPECT_FALSE(claims.Find(File("old-b.avi")));
  EXPECT_FALSE(claims.Find(File("hard.avi")));
  ASSERT_TRUE(claims.Find(File("b.avi")));
  EXPECT_EQ(claims.Find(File("b.avi"))->Owner, 0);
}

}  // namespace
