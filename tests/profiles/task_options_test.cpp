/*
 * Tests how input and output option records turn into ordered lists of named settings, along with
 * the helpers beside them: the disc target preset, the hook choice, hook time range parsing, and
 * converting a local date-time to Unix seconds. Each test fills a record, calls InputSettings or
 * OutputSettings, and compares the result either entry by entry or through Describe, which
 * flattens a list into one string so a whole list is checked in one expectation. Several tests
 * depend on six output settings being present even for a default record.
 */
#include "component/TaskOptions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

namespace {

using K = TSettingKind;

// "name=value" of each setting, in order; Integer values bare, Real values with a ".".
std::string Describe(const std::vector<TOptionSetting>& Settings) {
  std::ostringstream s;
  for (const TOptionSetting& o : Settings) {
    s << o.Name << "=";
    // Each kind is marked so that kinds can be told apart in the expected strings. Texts and
    // formats are quoted, Real values get a trailing f, Generic values get a g: prefix, and every
    // other kind prints the bare integer. For example, a Generic 2324 prints as packetsize=g:2324.
    switch (o.Kind) {
      case K::InputFormat:
      case K::OutputFormat:
      case K::Text: s << "'" << o.Text << "'"; break;
      case K::Real: s << o.Real << "f"; break;
      case K::Generic: s << "g:" << o.Integer; break;
      default: s << o.Integer;
    }
    // Every item ends in a space, so each non-empty expected string ends in one, and an empty list
    // gives "".
    s << " ";
  }
  return s.str();
}

TEST(TaskOptions, DefaultRecordsApplyOnlyTheAlwaysFields) {
  EXPECT_EQ(Describe(InputSettings(TInputOptions{})), "");
  // The six settings alang, async, padcolor, vsync, slang and copyts appear even for a default
  // record. The default Timestamp adds nothing, so 1234 does not show up.
  EXPECT_EQ(Describe(OutputSettings(TOutputOptions{}, 1234)),
            "alang='' async=0 padcolor=0 vsync=-1 slang='' copyts=0 ");
  // Target 0 means no disc preset, and with no hook flag set the choice is TimeRanges.
  EXPECT_EQ(TargetPreset(TOutputOptions{}), std::nullopt);
  EXPECT_EQ(HookChoice(TOutputOptions{}), THookChoice::TimeRanges);
}

TEST(TaskOptions, EveryOutputFieldInTableOrder) {
  TOutputOptions o;
  o.FileFormat = "psp";
  o.PacketSize = 2324;
  o.MuxRate = 1411200;
  o.MuxDelay = 0.5f;
  o.MuxPreload = 0.25f;
  o.AudioCodec = "aac";
  o.DisableAudio = true;
  o.AudioVolume = 0;  // 0 is a volume
  o.AudioChannels = 2;
  o.AudioSampleRate = 24000;
  o.AudioBitrate = 128000;
  o.AudioBitrateTolerance = 100;
  o.AudioLanguage = "eng";
  o.AudioSyncMethod = 1;
  o.AudioTag = "mp4a";
  o.VideoCodec = "mpeg4";
  o.DisableVideo = true;
  o.FrameRate = "15000/1001";
  o.FrameSize = "368x208";
  o.FrameAspectRatio = "16:9";
  o.CropTop = 0, o.CropBottom = 2, o.CropLeft = 4, o.CropRight = 6;
  o.PadTop = 8, o.PadBottom = 10, o.PadLeft = 12, o.PadRight = 14;
  // 0x0000FF is an ordinary colour and passes through unchanged as padcolor=255, unlike the system
  // colour form tested below.
  o.PadColor = 0x0000FF;
  o.GopSize = 12;
  o.VideoBitrate = 512000;
  o.VideoMaxRate = 600000;
  o.VideoMinRate = 100000;
  o.VideoBitrateTolerance = 4000;
  o.VideoBufferSize = 327680;
  o.VideoSyncMethod = 2;
  o.VideoTag = "DIVX";
  o.VideoFilters = "null";
  o.DisableSubtitle = true;
  o.SubtitleLanguage = "fre";
  o.CopyTimestamps = true;
  o.RecordingTime = 1500;
  // A Timestamp of 0 makes OutputSettings use its second argument, so the list shows
  // timestamp=1234.
  o.Timestamp = 0;
  o.Year = 2009;
  o.Track = 3;
  o.Title = "T", o.Author = "A", o.Copyright = "C", o.Comment = "N", o.Album = "L", o.Genre = "G";
  // The expected string fixes the table order. acodec and vcodec still appear although
  // DisableAudio and DisableVideo are set, so the disable flags add an=1 and vn=1 without hiding
  // the codec fields.
  EXPECT_EQ(Describe(OutputSettings(o, 1234)),
            "f='psp' packetsize=g:2324 muxrate=g:1411200 muxdelay=0.5f muxpreload=0.25f acodec='aac' an=1 "
            "vol=0 ac=2 ar=24000 ab=g:128000 abt=g:100 alang='eng' async=1 atag='mp4a' vcodec='mpeg4' vn=1 "
            "r='15000/1001' s='368x208' aspect='16:9' croptop=0 cropbottom=2 cropleft=4 cropright=6 "
            "padtop=8 padbottom=10 padleft=12 padright=14 padcolor=255 g=g:12 vb=g:512000 maxrate=g:600000 "
            "minrate=g:100000 bt=g:4000 bufsize=g:327680 vsync=2 vtag='DIVX' vfilters='null' sn=1 "
            "slang='fre' copyts=1 t=1500 timestamp=1234 year=2009 track=3 title='T' author='A' "
            "copyright='C' comment='N' album='L' genre='G' ");
}

// Each case moves one group of fields away from the default and checks only what that adds. Zero
// counts as unset for sizes, rates, delays, recording time, year and track, but a zero padding
// band is still emitted.
TEST(TaskOptions, ConditionsAtTheirBoundaries) {
  struct Case {
    const char* What;
    void (*Set)(TOutputOptions&);
    const char* Expected;  // the settings besides the six that always apply
  } cases[] = {
      {"zero sizes and rates are not set", [](TOutputOptions& o) { o.PacketSize = 0, o.AudioBitrate = 0, o.AudioChannels = 0; }, ""},
      {"zero delays are not set", [](TOutputOptions& o) { o.MuxDelay = 0, o.MuxPreload = 0; }, ""},
      {"a zero band is set", [](TOutputOptions& o) { o.PadRight = 0; }, "padright=0 "},
      {"a negative timestamp is not set", [](TOutputOptions& o) { o.Timestamp = -0.5; }, ""},
      {"zero recording time is not set", [](TOutputOptions& o) { o.RecordingTime = 0, o.Year = 0, o.Track = 0; }, ""},
      {"target and hook fields are not settings", [](TOutputOptions& o) { o.Target = 2, o.CustomHook = true, o.HookTimeRanges = "1-2"; }, ""},
  };
  const std::string always = Describe(OutputSettings(TOutputOptions{}, 0));
  for (const Case& c : cases) {
    TOutputOptions o;
    c.Set(o);
    std::string got = Describe(OutputSettings(o, 0));
    // Each of the six always-present names is cut out at its first occurrence. All six must be in
    // the result, because erase at npos throws std::out_of_range.
    for (const char* name : {"alang='' ", "async=0 ", "padcolor=0 ", "vsync=-1 ", "slang='' ", "copyts=0 "})
      got.erase(got.find(name), std::string(name).size());
    EXPECT_EQ(got, c.Expected) << c.What;
  }
}

// Meta-data texts stop at the first NUL and are cut to a byte limit: 511 for author and comment,
// 31 for genre. An empty field such as album gives no setting at all.
TEST(TaskOptions, MetaDataTextsStopAtNulAndFitTheirFields) {
  TOutputOptions o;
  o.Title = std::string("Title\0hidden", 12);
  o.Author = std::string(600, 'a');
  o.Comment = std::string(510, 'c') + "\xC3\xA9";  // the two-byte character would straddle the end
  o.Genre = std::string(40, 'g');
  std::vector<TOptionSetting> s = OutputSettings(o, 0);
  auto text = [&](const char* name) {
    for (const TOptionSetting& e : s)
      if (e.Name == name) return e.Text;
    return std::string("<none>");
  };
  EXPECT_EQ(text("title"), "Title");
  EXPECT_EQ(text("author"), std::string(511, 'a'));
  // 510 'c' bytes plus the two-byte character would make 512 bytes, one over the 511 limit, so the
  // whole character is dropped rather than split.
  EXPECT_EQ(text("comment"), std::string(510, 'c'));
  EXPECT_EQ(text("genre"), std::string(31, 'g'));
  EXPECT_EQ(text("album"), "<none>");
}

// 0xFF00000F is read as system colour 15 and resolved through the lookup passed as the third
// argument. With no lookup, the colour becomes 0.
TEST(TaskOptions, SystemPadColoursResolveThroughTheLookup) {
  TOutputOptions o;
  o.PadColor = int32_t(0xFF00000F);  // system colour 15
  auto lookup = [](int index) { return index == 15 ? 0x00C0C0C0 : -1; };
  // Index 2 is padcolor because only the six always-present settings are in the list, starting
  // alang, async, padcolor.
  EXPECT_EQ(OutputSettings(o, 0, lookup)[2], (TOptionSetting{K::Integer, "padcolor", {}, 0xC0C0C0}));
  EXPECT_EQ(OutputSettings(o, 0)[2], (TOptionSetting{K::Integer, "padcolor", {}, 0}));
}

TEST(TaskOptions, InputSettings) {
  TInputOptions in;
  in.FileFormat = "mpeg";
  in.StartTime = 1500;
  in.ProgramId = 0;
  // StartTime is in milliseconds and is emitted in microseconds, so 1500 gives ss=1500000.
  // ProgramId 0 is emitted while -1 is not, and an empty format is left out.
  EXPECT_EQ(Describe(InputSettings(in)), "f='mpeg' ss=1500000 programid=0 ");
  in.StartTime = 0;
  in.ProgramId = -1;
  in.FileFormat.clear();
  EXPECT_EQ(Describe(InputSettings(in)), "");
}

// Ranges are separated by commas, and each start and end in milliseconds is split at the first
// "-". Blanks and empty parts are skipped, and kept ranges come out in microseconds. "1000-2000"
// gives 1000000 to 2000000, "300-100" is dropped because its end is before its start, and "5-5" is
// kept.
TEST(TaskOptions, HookTimeRanges) {
  struct Case {
    const char* Text;
    std::vector<THookTimeRange> Expected;
  } cases[] = {
      {"1000-2000, 5000 - 8000,9000,300-100", {{1000000, 2000000}, {5000000, 8000000}}},
      {"", {}},
      {"  ,, 5-5 ,", {{5000, 5000}}},
      {"abc-2000", {{-1000, 2000000}}},          // a start that is no number counts -1 ms
      {"0-abc, 10-", {}},                        // so does an end, which drops the range
      {"-5-100", {}},                            // the first "-" splits: start empty, end "5-100"
      {"1-9999999999999999", {}},                // an end past the microsecond range
      {"+7-+9", {{7000, 9000}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHookTimeRanges(c.Text), c.Expected) << c.Text;
}

// Targets 1, 2 and 3 give vcd, svcd and dvd, while 0 and 4 give no preset. Norm 0 and an unknown 7
// both give auto, 1 gives pal and 2 gives ntsc. The fallback gives pal for 1 and ntsc for 0 and 2.
TEST(TaskOptions, TargetPresetAndHookChoice) {
  struct Case {
    int Target, Norm, Fallback;
    std::optional<TTargetPreset> Expected;
  } cases[] = {
      {1, 0, 1, TTargetPreset{"vcd", "auto", "pal"}},
      {2, 1, 0, TTargetPreset{"svcd", "pal", "ntsc"}},
      {3, 2, 2, TTargetPreset{"dvd", "ntsc", "ntsc"}},
      {3, 7, 1, TTargetPreset{"dvd", "auto", "pal"}},
      {0, 1, 1, std::nullopt},
      {4, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    TOutputOptions o;
    o.Target = c.Target, o.TargetNorm = c.Norm, o.TargetFallbackNorm = c.Fallback;
    EXPECT_EQ(TargetPreset(o), c.Expected) << c.Target << " " << c.Norm;
  }
  TOutputOptions o;
  o.BeforeHook = true;
  EXPECT_EQ(HookChoice(o), THookChoice::Before);
  // When both flags are set, CustomHook wins over BeforeHook.
  o.CustomHook = true;
  EXPECT_EQ(HookChoice(o), THookChoice::Custom);
}

// Local date-times take the zone's offset in force on that date.
TEST(TaskOptions, TimestampOfALocalDateTime) {
  // TZ is saved here and restored at the end, with tzset after every change, so the rest of the
  // process sees the zone it started with.
  const char* saved = getenv("TZ");
  std::string savedZone = saved ? saved : "";
  // Days count from the epoch where 25569 is 1970-01-01 and the fraction is time of day. In UTC,
  // 25569.5 is noon, which is 43200 seconds.
  struct Case {
    const char* Zone;
    double Days;
    int64_t Expected;
  } cases[] = {
      {"UTC0", 25569.5, 43200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 39995.5, 1246449600 - 7200},  // 2009-07-01 12:00, summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 39828.5, 1232020800 - 3600},  // 2009-01-15 12:00
  };
  for (const Case& c : cases) {
    setenv("TZ", c.Zone, 1);
    tzset();
    EXPECT_EQ(LocalDateTimeToUnix(c.Days), c.Expected) << c.Zone << " " << c.Days;
    TOutputOptions o;
    o.Timestamp = c.Days;
    // With only Timestamp set, the list is the six always-present settings plus timestamp at index
    // 6, holding the converted seconds.
    EXPECT_EQ(OutputSettings(o, 0)[6], (TOptionSetting{K::Integer, "timestamp", {}, c.Expected}));
  }
  if (saved) setenv("TZ", savedZone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
