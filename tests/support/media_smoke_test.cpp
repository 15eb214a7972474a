// Checks that the generated media set is in place, with plain stdio only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

// Checks that the media folder named by TESSAVID_TEST_MEDIA_DIR holds each listed file with
// content, plus the hostile specials: an empty file, a self-referencing link, a folder and a
// mode-000 file.
const std::string kMedia = TESSAVID_TEST_MEDIA_DIR;

// Returns the byte size found by seeking to the end, or -1 when opening or seeking fails, so 0
// marks a present but empty file.
long SizeOf(const std::string& name) {
  FILE* f = std::fopen((kMedia + "/" + name).c_str(), "rb");
  if (!f) return -1;
  const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  std::fclose(f);
  return size;
}

TEST(MediaSmoke, EveryFileHasContent) {
  for (const char* name :
       {"clip.avi", "clip.mp4", "multi.mkv", "clip.mpg", "audio_only.mp3", "audio_only.wav",
        "video_only.avi", "subfirst.mkv", "tsjump.mkv", "odd.avi", "hostile/truncated_05.mp4",
        "hostile/truncated_50.mp4", "hostile/truncated_90.mp4", "hostile/truncated_05.avi",
        "hostile/truncated_50.avi", "hostile/truncated_90.avi", "hostile/random.avi",
        "hostile/random.mp4", "hostile/garbage_header.mkv", ".complete"})
    EXPECT_GT(SizeOf(name), 0) << name;
}

TEST(MediaSmoke, HostileSpecialsAreInPlace) {
  EXPECT_EQ(SizeOf("hostile/empty.avi"), 0);
  EXPECT_EQ(SizeOf("hostile/unreadable_link.avi"), -1);  // a link to itself
  struct stat st {};
  ASSERT_EQ(stat((kMedia + "/hostile/dir.avi").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat((kMedia + "/hostile/unreadable.avi").c_str(), &st), 0);
  // stat needs no read permission on the file itself, so it succeeds here; only the permission
  // bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0u);
}

}  // namespace
