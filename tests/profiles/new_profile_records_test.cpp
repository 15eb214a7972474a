// The records of the newer profiles without media: the encoder a key falls back to, the
// reason a profile cannot be used, the constant-quality settings, and the bit rate and
// passes of a size limit.
#include <gtest/gtest.h>

#include <set>

#include "profiles/VideoFormats.h"

using namespace profiles;

namespace {

TEST(NewProfileRecords, TakeTheFirstEncoderPresentOrSayWhichAreMissing) {
  const TVideoFormats av1{.VideoFormat = "av1", .AudioFormat = "opus", .FileType = ".webm"};
  const auto without = [](std::set<std::string> Missing) {
    return [Missing](const std::string& Name) { return Missing.count(Name) == 0; };
  };
  EXPECT_EQ(VideoCodecOfKey("av1", without({})).Codec, "libsvtav1");
  EXPECT_EQ(VideoCodecOfKey("av1", without({"libsvtav1"})).Codec, "libaom-av1");
  EXPECT_EQ(VideoCodecOfKey("av1", without({"libsvtav1"})).Options, "cpu-used=6\nrow-mt=1");
  EXPECT_EQ(MissingEncoderReason(av1, without({"libsvtav1"})), "");
  EXPECT_EQ(MissingEncoderReason(av1, without({"libsvtav1", "libaom-av1"})),
            "the installed media libraries have no libsvtav1 or libaom-av1 encoder");
  EXPECT_EQ(MissingEncoderReason(av1, without({"libsvtav1", "libaom-av1", "libopus"})),
            "the installed media libraries have no libsvtav1 or libaom-av1 and no libopus encoders");
  // Copying needs no encoder; a sound-only profile needs no video one.
  EXPECT_EQ(MissingEncoderReason({.VideoFormat = "copy", .AudioFormat = "copy", .FileType = ".matroska"},
                                 without({"libx264"})),
            "");
  EXPECT_EQ(MissingEncoderReason({.VideoFormat = "h264", .AudioFormat = "mp3", .FileType = ".mp3"},
                                 without({"libx264"})),
            "");
}

TEST(NewProfileRecords, ConstantQualityReplacesTheBitRateOnTheEncodersScale) {
  TOutputOptions o;
  o.VideoCodec = "libvpx-vp9";
  o.VideoQuality = 99;  // clamped to the encoder's range
  const std::vector<TOptionSetting> expected = {{TSettingKind::Generic, "vb", {}, 0},
                                                {TSettingKind::Generic, "crf", {}, 63}};
  EXPECT_EQ(QualitySettings(o), expected);
  o.VideoCodec = "mpeg4";  // no constant quality: nothing
  EXPECT_TRUE(QualitySettings(o).empty());
  o.VideoCodec = "libx264";
  o.DisableVideo = true;
  EXPECT_TRUE(QualitySettings(o).empty());
}

TEST(NewProfileRecords, SizeLimitGivesTwoPassesUnderTheSize) {
  // 8 MB over 60 s with 128 kbit/s of sound: 8e6 * 8 * 0.96 / 60 - 128000.
  EXPECT_EQ(SizeLimitVideoBitrate(8000000, 60000000, 128000), 896000);
  EXPECT_EQ(SizeLimitVideoBitrate(8000000, 0, 128000), 0);              // unknown length
  EXPECT_EQ(SizeLimitVideoBitrate(8000000, 3600000000LL, 128000), 0);  // an hour cannot fit

  TOutputOptions o;
  o.VideoCodec = "libx264";
  o.AudioBitrate = 128000;
  o.VideoQuality = 22;
  o.SizeLimit = 8000000;
  o.ExtOptions = "movflags=+faststart";
  const std::vector<TOutputOptions> passes = SizeLimitPasses(o, 60000000, "/out/x.log");
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].FileFormat, "null");
  EXPECT_TRUE(passes[0].DisableAudio);
  EXPECT_EQ(passes[0].ExtOptions, "movflags=+faststart\npass=1\npasslogfile=/out/x.log");
  EXPECT_EQ(passes[1].ExtOptions, "movflags=+faststart\npass=2\npasslogfile=/out/x.log");
  for (const TOutputOptions& p : passes) {
    EXPECT_EQ(p.VideoBitrate, 896000);
    EXPECT_EQ(p.VideoQuality, -1);
  }
  // A log name that would add option lines of its own is refused.
  EXPECT_TRUE(SizeLimitPasses(o, 60000000, "/out/x\nvcodec=copy").empty());
}

}  // namespace
