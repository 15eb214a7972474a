// The binding's helpers: error texts, string splitting, file sizes, rationals, clipping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "media/Helpers.h"
#include "media/MediaLibraries.h"

namespace fs = std::filesystem;

namespace {

// Each row pairs a library error code with the full text OpenErrorText builds for the subject
// "in.avi". Invalid data and an unfound demuxer share the unknown-format text. EIO and end of file
// share the two-line truncation text, whose lines are joined by CRLF. EACCES and EMFILE add the
// system's reason in parentheses. AVERROR_UNKNOWN gets the bare "Error while opening file". The
// code is streamed with each failed row so the row can be identified.
TEST(OpenErrorText, ChoosesTheTemplateByCode) {
  const std::string unknown = "in.avi: Unknown format";
  const std::string io = "in.avi: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
  const struct {
    int Code;
    std::string Text;
  } cases[] = {
      {AVERROR_INVALIDDATA, unknown},
      {AVERROR_DEMUXER_NOT_FOUND, unknown},
      {AVERROR(EDOM),
       "in.avi: Incorrect image filename syntax.\r\n"
       "Use '%d' to specify the image number:\r\n"
       "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
       "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
      {AVERROR(EINVAL), "in.avi: Error while parsing header"},
      {AVERROR(ENOMEM), "in.avi: memory allocation error occurred"},
      {AVERROR(EIO), io},
      {AVERROR_EOF, io},
      {AVERROR(ENOENT), "in.avi: no such file or directory"},
      {AVERROR(EACCES), "in.avi: Error while opening file (Permission denied)"},
      {AVERROR(EMFILE), "in.avi: Error while opening file (Too many open files)"},
      {AVERROR_UNKNOWN, "in.avi: Error while opening file"},
  };
  for (const auto& c : cases) EXPECT_EQ(media::OpenErrorText("in.avi", c.Code), c.Text) << c.Code;
}

// The subject is copied verbatim even when it holds printf directives such as %d, %s or %n. An
// empty subject still gets the ": " prefix.
TEST(OpenErrorText, SubjectIsNeverTakenAsAFormat) {
  EXPECT_EQ(media::OpenErrorText("img%d %s %n.jpg", AVERROR(ENOENT)), "img%d %s %n.jpg: no such file or directory");
  EXPECT_EQ(media::OpenErrorText("", AVERROR(EINVAL)), ": Error while parsing header");
}

// Head starts as "stale", so every row proves SplitFirst writes it. Without Remove the source
// keeps its whole text. With Remove it keeps only what follows the first delimiter. When there is
// no delimiter, Remove empties the source: "abc" gives head "abc" and rest "". A two-character
// delimiter such as ", " is taken out as a whole.
TEST(SplitFirst, HeadAndRestWithAndWithoutRemove) {
  const struct {
    const char *S, *Delimiter;
    bool Remove;
    const char *Head, *Rest;
  } cases[] = {
      {"a=b=c", "=", false, "a", "a=b=c"},
      {"a=b=c", "=", true, "a", "b=c"},
      {"abc", "=", false, "abc", "abc"},
      {"abc", "=", true, "abc", ""},
      {"=b", "=", true, "", "b"},
      {"a=", "=", true, "a", ""},
      {"x, y, z", ", ", true, "x", "y, z"},
      {"", ",", true, "", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.S, head = "stale";
    media::SplitFirst(s, c.Delimiter, c.Remove, head);
    EXPECT_EQ(head, c.Head) << c.S << " remove=" << c.Remove;
    EXPECT_EQ(s, c.Rest) << c.S << " remove=" << c.Remove;
  }
}

TEST(FileSizeOf, MissingSmallAndBeyondFourGiB) {
  // mkdtemp fills in the XXXXXX of this array in place, so it must be a writable buffer and not a
  // literal.
  char scratch[] = "/tmp/tessavid-helpers-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const fs::path folder = scratch;

  // A missing file and an empty name both give -1 rather than 0, so an empty file can be told
  // apart from a failure.
  EXPECT_EQ(media::FileSizeOf((folder / "missing.avi").string()), -1);
  EXPECT_EQ(media::FileSizeOf(""), -1);

  std::ofstream(folder / "small.txt") << "12345";
  EXPECT_EQ(media::FileSizeOf((folder / "small.txt").string()), 5);

  // Sparse: takes no disk space, but its size needs more than 32 bits.
  const int64_t big = (int64_t(5) << 30) + 3;
  // The size is 5 GiB plus 3 bytes, 5368709123, which is above 2^32. A size held in 32 bits would
  // come out as 1073741827. ftruncate sets the length without writing data.
  const std::string bigName = (folder / "big.bin").string();
  const int fd = open(bigName.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, big), 0);
  close(fd);
  EXPECT_EQ(media::FileSizeOf(bigName), big);

  fs::remove_all(folder);
}

// The INT_MIN and INT_MAX rows must still clamp to -3 and 3, and both bounds themselves are
// returned unchanged.
TEST(ClipInt, ClampsToTheRange) {
  const struct {
    int A, Min, Max, Result;
  } cases[] = {{-5, 0, 10, 0}, {15, 0, 10, 10}, {7, 0, 10, 7}, {0, 0, 10, 0}, {10, 0, 10, 10},
               {INT_MIN, -3, 3, -3}, {INT_MAX, -3, 3, 3}};
  for (const auto& c : cases) EXPECT_EQ(media::ClipInt(c.A, c.Min, c.Max), c.Result) << c.A;
}

// CompareRational returns only the sign, -1, 0 or 1. The row 2/4 against 1/2 gives 0, so equal
// values written in different terms compare equal. In the large rows a cross product is 2000000000
// × 3 = 6000000000.
TEST(CompareRational, SignOfTheDifference) {
  const struct {
    AVRational A, B;
    int Sign;
  } cases[] = {
      {{1, 2}, {1, 3}, 1},
      {{1, 3}, {1, 2}, -1},
      {{2, 4}, {1, 2}, 0},
      {{-1, 2}, {1, 3}, -1},
      {{2000000000, 3}, {1999999999, 3}, 1},  // the cross products need 64 bits
      {{1, 2000000000}, {1, 1999999999}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media::CompareRational(c.A, c.B), c.Sign) << c.A.num << "/" << c.A.den << " vs " << c.B.num << "/" << c.B.den;
  // 30000/1001 must equal plain double division, about 29.97.
  EXPECT_DOUBLE_EQ(media::RationalToDouble({30000, 1001}), 30000.0 / 1001.0);
}

// The rationals that reduce go through the library's av_reduce.
class RationalTest : public ::testing::Test {
 protected:
  // The libraries are loaded once for the whole suite, with versioned file names, so av_reduce is
  // bound before any test runs.
  static void SetUpTestSuite() { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }
};

// Numerator and denominator are compared separately, so an unreduced 2/4 does not pass for 1/2.
void ExpectRational(AVRational actual, AVRational expected) {
  EXPECT_EQ(actual.num, expected.num);
  EXPECT_EQ(actual.den, expected.den);
}

// The rows show the reduction at work. 1/6 − 2/12 must come out as 0/1. 30000/1001 − 30 = (30000 −
// 30030)/1001 = −30/1001. 3/4 − 1/4 reduces to 1/2. The last row's exact difference, 2 × INT_MAX,
// does not fit in an int.
TEST_F(RationalTest, SubtractRationalReduces) {
  const struct {
    AVRational A, B, Difference;
  } cases[] = {
      {{1, 2}, {1, 3}, {1, 6}},
      {{1, 3}, {1, 2}, {-1, 6}},
      {{1, 6}, {2, 12}, {0, 1}},
      {{30000, 1001}, {30, 1}, {-30, 1001}},
      {{3, 4}, {1, 4}, {1, 2}},
      {{INT_MAX, 1}, {-INT_MAX, 1}, {INT_MAX, 1}},  // beyond the bound: the nearest that fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A.num << "/" << c.A.den << " - " << c.B.num << "/" << c.B.den);
    ExpectRational(media::SubtractRational(c.A, c.B), c.Difference);
  }
}

// Every row is also checked against the bound on both |num| and den. 1000.5 with bound 100 clamps
// to 100/1. The value 1e30 and the infinities clamp to ±Max over 1. NaN gives 0/0, which the bound
// checks still accept.
TEST_F(RationalTest, DoubleToRationalFindsTheClosestWithinTheBound) {
  const struct {
    double D;
    int Max;
    AVRational Result;
  } cases[] = {
      {29.97, 100000, {2997, 100}},
      {30000.0 / 1001.0, 1001000, {30000, 1001}},
      {0.5, 255, {1, 2}},
      {-0.5, 255, {-1, 2}},
      {25, 1000, {25, 1}},
      {1.0 / 3.0, 1000, {1, 3}},
      {0, 1000, {0, 1}},
      {1000.5, 100, {100, 1}},
      {3e9, INT_MAX, {INT_MAX, 1}},
      {1e30, 1000, {1000, 1}},
      {-1e30, 1000, {-1000, 1}},
      {HUGE_VAL, 1000, {1000, 1}},
      {NAN, 1000, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.D << " within " << c.Max);
    const AVRational r = media::DoubleToRational(c.D, c.Max);
    ExpectRational(r, c.Result);
    EXPECT_LE(std::abs(r.num), c.Max);
    EXPECT_LE(r.den, c.Max);
  }
}

}  // namespace
