/*
 * Tests the profile settings. TConvertOptions reads numbered profiles from an INI settings file in
 * a folder, keeps the selected profile and a list index for each editable value, builds output
 * options for a source file, and writes the choices back. Most tests write a settings file into a
 * TempFolder with Settings and Section, construct TConvertOptions on that folder, select a
 * profile, and check the built TOutputOptions through Describe, which puts the fields a profile
 * decides on one line. Further tests cover codec keys, new output names, preferences, and the
 * shipped data files.
 */
#include "profiles/VideoFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "profiles/Preferences.h"
#include "profiles/TempFolder.h"

using namespace profiles;

namespace {

// The stored texts of one profile.
struct Profile {
  // The defaults describe an mp4 profile at 320 x 240 with 768 kbit/s picture, 25 frames a second,
  // and 128 kbit/s sound at 44100 Hz; each case overrides only what it tests. Channels is a list
  // index: 1 builds two channels and 0 builds one.
  std::string FileType = ".mp4", Video = "mp4", Audio = "aac";
  std::string Size = "320 x 240", VideoRate = "768", Rate = "25", AudioRate = "128", SampleRate = "44100";
  int Channels = 1, Edit = 1;
};

// Writes one [VideoFormatN] section with the keys the loader reads. Bit rates are written in
// kbit/s, which the build multiplies by 1000, so 768 becomes vb=768000.
std::string Section(int Index, const Profile& p, const std::string& Title) {
  std::ostringstream s;
  s << "[VideoFormat" << Index << "]\nTitle=" << Title << "\nVideoFormat=" << p.Video << "\nAudioFormat=" << p.Audio
    << "\nFileType=" << p.FileType << "\nEdit=" << p.Edit << "\nFrameSize=" << p.Size << "\nVideoBitrate=" << p.VideoRate
    << "\nFramerate=" << p.Rate << "\nAudioBitrate=" << p.AudioRate << "\nSampleBitrate=" << p.SampleRate
    << "\nChannels=" << p.Channels << "\n";
  return s.str();
}

// A settings file holding these profiles, the first one selected.
std::string Settings(const std::vector<Profile>& Profiles, const std::string& Options = "") {
  // FormatNum gives the profile count, and any Options lines go inside [Options] before the
  // profile sections. That is how OutputFormat and the folder keys reach the loader.
  std::string text = "[Options]\nFormatNum=" + std::to_string(Profiles.size()) + "\n" + Options;
  for (size_t i = 0; i < Profiles.size(); ++i) text += Section(int(i), Profiles[i], "Profile " + std::to_string(i));
  return text;
}

std::string Describe(const TOutputOptions& o) {
  std::ostringstream s;
  s << o.FileName << " " << o.FileExt << " f=" << o.FileFormat << " v=" << o.VideoCodec << "/" << o.VideoTag
    << " a=" << o.AudioCodec << " s=" << o.FrameSize << " r=" << o.FrameRate << " vb=" << o.VideoBitrate
    << " ab=" << o.AudioBitrate << " ar=" << o.AudioSampleRate << " ac=" << o.AudioChannels;
  // The target fields print only when a disc target is set, and vn only when video is off, so most
  // expected strings leave them out.
  if (o.Target) s << " target=" << o.Target << "/" << o.TargetNorm << "/" << o.TargetFallbackNorm;
  if (o.DisableVideo) s << " vn";
  return s.str();
}

// Same is the text that stands for keeping the source's value; it is used for frame size and rate
// and for the output folder alike.
const std::string Same(SameAsSource);

// All cases share one settings file with one profile per case, and case i is built with profile i
// selected. The exists callback answers from the case's Existing set, so nothing on disk is
// consulted.
TEST(VideoFormats, BuildOutputOptions) {
  struct Case {
    Profile P;
    // The output name is the source's base name plus _(new) and the profile's extension. It goes
    // in the source's folder when Folder is Same or empty; "/out" and "/out/" both give /out/.
    std::string Source = "/v/clip.avi";
    std::string Folder = Same;
    // Outputs treated as present: with clip_(new).mp4 present the name becomes clip_(new_1).mp4,
    // and with that one present too it becomes clip_(new_2).mp4.
    std::set<std::string> Existing = {};
    // With Overwrite set, the first name is kept even when it exists.
    bool Overwrite = false;
    // File types can rewrite more than the name. .psp gives f=psp, 15000/1001 and 24000 Hz. .ipod
    // forces mpeg4, aac and 320x240 whatever the profile says. .flv turns 48000 Hz into 22050 and
    // .swf turns 8000 into 22050. .3gp turns 32 kbit/s into 12200 but keeps 48. .ogg forces
    // libtheora and flac, .mkv forces libx264, and the disc types add _auto and set target 1, 2 or
    // 3 with norms 0 and 1.
    std::string Expected;
  } cases[] = {
      {.P = {}, .Expected = "/v/clip_(new).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.Rate = "23.976", .Channels = 0}, .Expected = "/v/clip_(new).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=23.976 vb=768000 ab=128000 ar=44100 ac=1"},
      // existing outputs
      {.P = {}, .Existing = {"/v/clip_(new).mp4"}, .Expected = "/v/clip_(new_1).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {}, .Existing = {"/v/clip_(new).mp4", "/v/clip_(new_1).mp4"}, .Expected = "/v/clip_(new_2).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {}, .Existing = {"/v/clip_(new).mp4"}, .Overwrite = true, .Expected = "/v/clip_(new).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      // output folders
      {.P = {.FileType = ".psp", .Size = "368 x 208", .SampleRate = "48000"}, .Source = "/in/a.mpg", .Folder = "/out/",
       .Expected = "/out/a_(new)_psp.mp4 _psp.mp4 f=psp v=mpeg4/ a=aac s=368x208 r=15000/1001 vb=768000 ab=128000 ar=24000 ac=2"},
      {.P = {}, .Source = "/in/a.mpg", .Folder = "/out", .Expected = "/out/a_(new).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {}, .Source = "/in/a.mpg", .Folder = "", .Expected = "/in/a_(new).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {}, .Source = "/v.d/noext", .Expected = "/v.d/noext_(new).mp4 .mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ""}, .Expected = "/v/clip_(new)  f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      // source values and codec keys
      {.P = {.Video = "DivX", .Audio = "MP3", .Size = Same, .Rate = Same},
       .Expected = "/v/clip_(new).mp4 .mp4 f= v=mpeg4/DIVX a=libmp3lame s= r= vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ".avi", .Video = "XVID", .Audio = "acc"}, .Expected = "/v/clip_(new).avi .avi f= v=libxvid/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ".avi", .Video = "none", .Audio = "mp2"}, .Expected = "/v/clip_(new).avi .avi f= v=/ a= s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      // kinds of output
      {.P = {.FileType = ".ipod", .Video = "h264", .Audio = "mp3", .Size = "640 x 480"},
       .Expected = "/v/clip_(new)_ipod.mp4 _ipod.mp4 f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ".svcd", .Video = "mpg2", .Audio = ""},
       .Expected = "/v/clip_(new)_svcd_auto.mpg _svcd_auto.mpg f= v=mpeg2video/ a= s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2 target=2/0/1"},
      {.P = {.FileType = ".vcd", .Video = "mpg1"}, .Expected = "/v/clip_(new)_vcd_auto.mpg _vcd_auto.mpg f= v=mpeg1video/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2 target=1/0/1"},
      {.P = {.FileType = ".dvd", .Audio = "ac3"}, .Expected = "/v/clip_(new)_dvd_auto.mpg _dvd_auto.mpg f= v=mpeg4/ a=ac3 s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2 target=3/0/1"},
      {.P = {.FileType = ".flv", .Video = "flv", .Audio = "mp3"}, .Expected = "/v/clip_(new).flv .flv f= v=flv/ a=libmp3lame s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ".flv", .Video = "flv", .Audio = "mp3", .SampleRate = "48000"}, .Expected = "/v/clip_(new).flv .flv f= v=flv/ a=libmp3lame s=320x240 r=25 vb=768000 ab=128000 ar=22050 ac=2"},
      {.P = {.FileType = ".swf", .SampleRate = "8000"}, .Expected = "/v/clip_(new).swf .swf f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=22050 ac=2"},
      {.P = {.FileType = ".3gp", .AudioRate = "32"}, .Expected = "/v/clip_(new).3gp .3gp f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=12200 ar=44100 ac=2"},
      {.P = {.FileType = ".3gp", .AudioRate = "48"}, .Expected = "/v/clip_(new).3gp .3gp f= v=mpeg4/ a=aac s=320x240 r=25 vb=768000 ab=48000 ar=44100 ac=2"},
      {.P = {.FileType = ".ogg"}, .Expected = "/v/clip_(new).ogg .ogg f= v=libtheora/ a=flac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ".mkv"}, .Expected = "/v/clip_(new).mkv .mkv f= v=libx264/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
      {.P = {.FileType = ".wma", .Audio = "mp3"}, .Expected = "/v/clip_(new).wma .wma f= v=mpeg4/ a=wmav2 s=320x240 r=25 vb=-1 ab=128000 ar=44100 ac=2 vn"},  // sound only: no picture bit rate
      {.P = {.FileType = ".rm20"}, .Expected = "/v/clip_(new)_rv20.rm _rv20.rm f= v=rv20/ a=aac s=320x240 r=25 vb=768000 ab=128000 ar=44100 ac=2"},
  };
  // Profiles are pushed in case order so that case i's profile is VideoFormat i.
  std::vector<Profile> profiles;
  for (const Case& c : cases) profiles.push_back(c.P);
  TempFolder dir;
  dir.Write("Tessavid.ini", Settings(profiles));
  TConvertOptions options(dir.Path);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    options.SelectProfile(int(i));
    // OutputFolder and Overwrite are plain fields, and each build reads them as they stand when it
    // is called.
    options.OutputFolder = c.Folder;
    options.Overwrite = c.Overwrite;
    TOutputOptions o = options.BuildOutputOptions({c.Source, ""}, [&](const std::string& f) { return c.Existing.count(f) > 0; });
    EXPECT_EQ(Describe(o), c.Expected) << "case " << i;
    // Building from a profile leaves Timestamp at 0 in every case.
    EXPECT_EQ(o.Timestamp, 0.0);
  }
}

// Without an exists callback, the build checks the real disk. Once clip_(new).mp4 is written, the
// next build picks clip_(new_1).mp4.
TEST(VideoFormats, OutputNamesOnDisk) {
  TempFolder dir;
  dir.Write("Tessavid.ini", Settings({Profile{}}));
  TConvertOptions options(dir.Path);
  const std::string source = dir.Write("clip.avi", "x");
  EXPECT_EQ(options.BuildOutputOptions({source, ""}).FileName, dir.File("clip_(new).mp4"));
  dir.Write("clip_(new).mp4", "x");
  EXPECT_EQ(options.BuildOutputOptions({source, ""}).FileName, dir.File("clip_(new_1).mp4"));
}

TEST(VideoFormats, ListsWithoutSelection) {
  TempFolder dir;
  dir.Write("Tessavid.ini", Settings({Profile{.VideoRate = "777", .Channels = 5}}));
  TConvertOptions options(dir.Path);
  // Loading alone leaves the list indexes at -1. Building with them throws EListIndexError naming
  // index -1, and once VideoBitrate holds a valid index the build succeeds.
  EXPECT_EQ(options.VideoBitrate, -1);
  EXPECT_EQ(options.Channels, -1);
  try {
    options.BuildOutputOptions({"/v/clip.avi", ""});
    FAIL() << "no error";
  } catch (const EListIndexError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
  }
  options.VideoBitrate = 0;
  EXPECT_EQ(options.BuildOutputOptions({"/v/clip.avi", ""}).AudioChannels, 0);  // 0 is not applied
}

// OutputFormat=1 in [Options] selects profile 1 at load. Selecting profile 0 matches its stored
// texts against the lists ignoring case, so "SAME AS SOURCE FILE" lands on frame size index 11 and
// "29.976" on frame rate index 5. Edit=0 makes the profile not editable.
TEST(VideoFormats, ProfileChangeSelectsItemsIgnoringCase) {
  TempFolder dir;
  dir.Write("Tessavid.ini", Settings({Profile{.Size = "SAME AS SOURCE FILE", .Rate = "29.976", .Channels = 0, .Edit = 0}, Profile{}},
                                     "OutputFormat=1\n"));
  TConvertOptions options(dir.Path);
  EXPECT_EQ(options.Titles(), (std::vector<std::string>{"Profile 0", "Profile 1"}));
  EXPECT_EQ(options.Profile(), 1);
  EXPECT_TRUE(options.Editable());

  options.SelectProfile(0);
  EXPECT_FALSE(options.Editable());
  EXPECT_EQ(options.FrameSize, 11);
  EXPECT_EQ(options.Framerate, 5);
  EXPECT_EQ(options.Channels, 0);

  options.SelectProfile(2);  // past the list: no profile, the defaults of a missing section
  EXPECT_EQ(options.Profile(), -1);
  EXPECT_EQ(options.Current(), TVideoFormats{});
  EXPECT_TRUE(options.Editable());
  // With no profile selected, frame size matches no item and stays -1, while Channels falls back
  // to index 1.
  EXPECT_EQ(options.FrameSize, -1);
  EXPECT_EQ(options.Channels, 1);
}

// With no settings file there are no profiles, output goes beside the source, and nothing is
// overwritten. The browse start is empty without a source and is the source's folder, with its
// trailing slash, when there is one.
TEST(VideoFormats, MissingSettingsFile) {
  TempFolder dir;
  TConvertOptions options(dir.Path);
  EXPECT_TRUE(options.Titles().empty());
  EXPECT_EQ(options.Profile(), -1);
  EXPECT_TRUE(options.SamePath());
  EXPECT_FALSE(options.Overwrite);
  EXPECT_EQ(options.OutputFolder, Same);
  EXPECT_EQ(options.BrowseStart(nullptr), "");
  TSourceFacts source{"/v/clip.avi", ""};
  EXPECT_EQ(options.BrowseStart(&source), "/v/");
}

// A damaged profile count opens a bounded list: each title is a read of the file, and
// two thousand million of them stalled the program at its start.
TEST(VideoFormats, DamagedProfileCountIsBounded) {
  TempFolder dir;
  // FormatNum is the largest int, but only one section exists. Loading must still finish, list
  // that title, and stop at 1000 titles or fewer.
  dir.Write("Tessavid.ini", "[Options]\nFormatNum=2147483647\n[VideoFormat0]\nTitle=Only\n");
  TConvertOptions options(dir.Path);
  ASSERT_FALSE(options.Titles().empty());
  EXPECT_EQ(options.Titles()[0], "Only");
  EXPECT_LE(options.Titles().size(), 1000u);
}

// ConvertToSamePath=0 together with RecentOutputFolder selects that folder. Choosing the source
// path shows Same, and choosing the output path again brings back the stored folder, so the folder
// survives while Same is shown.
TEST(VideoFormats, OutputFolderChoice) {
  TempFolder dir;
  dir.Write("Tessavid.ini", Settings({Profile{}}, "ConvertToSamePath=0\nRecentOutputFolder=/out/\nOverwriteExistFile=1\n"));
  TConvertOptions options(dir.Path);
  EXPECT_FALSE(options.SamePath());
  EXPECT_TRUE(options.Overwrite);
  EXPECT_EQ(options.OutputFolder, "/out/");
  EXPECT_EQ(options.BrowseStart(nullptr), "/out/");
  options.ChooseSamePath();
  EXPECT_EQ(options.OutputFolder, Same);
  options.ChooseOutputPath();  // shows the stored folder again
  EXPECT_EQ(options.OutputFolder, "/out/");
}

// VideoFormat.dat holds the factory values in a section written in lower case, which the loader
// still finds. RestoreVideoDefaults resets frame size, picture bit rate and frame rate to those
// values and reselects their list indexes. RestoreAudioDefaults does the same for audio bit rate,
// sample rate and channels, and a missing Channels key gives index 1.
TEST(VideoFormats, RestoreDefaultsReadsTheFactoryFile) {
  TempFolder dir;
  dir.Write("Tessavid.ini", Settings({Profile{.Size = "80 x 60", .VideoRate = "190", .Rate = "12", .AudioRate = "32",
                                              .SampleRate = "8000", .Channels = 0}}));
  dir.Write("VideoFormat.dat", "[videoformat0]\nFrameSize=640 x 480\nVideoBitrate=1500\nFramerate=30\n"
                               "AudioBitrate=192\nSampleBitrate=48000\n");
  TConvertOptions options(dir.Path);
  options.RestoreVideoDefaults();
  EXPECT_EQ(options.Current().FrameSize, "640 x 480");
  EXPECT_EQ(options.FrameSize, 8);
  EXPECT_EQ(options.VideoBitrate, 9);
  EXPECT_EQ(options.Framerate, 6);
  EXPECT_EQ(options.AudioBitrate, 0);  // the audio lists are untouched
  EXPECT_EQ(options.Channels, 0);
  options.RestoreAudioDefaults();
  EXPECT_EQ(options.AudioBitrate, 8);
  EXPECT_EQ(options.SampleRate, 5);
  EXPECT_EQ(options.Channels, 1);  // missing: stereo
}

// SaveSettings turns the list indexes back into texts: frame size index 8 is stored as "640 x
// 480", frame rate 7 as Same, and audio bit rate 11 as "320". Only the selected profile's section
// changes, and lines above [Options], such as "; kept", stay at the top.
TEST(VideoFormats, SaveSettingsStoresTheSelectedProfileAndFolder) {
  TempFolder dir;
  dir.Write("Tessavid.ini", "; kept\n" + Settings({Profile{}, Profile{}}));
  TConvertOptions options(dir.Path);
  options.SelectProfile(1);
  options.FrameSize = 8, options.VideoBitrate = 0, options.Framerate = 7;
  options.AudioBitrate = 11, options.SampleRate = 0, options.Channels = 0;
  options.Overwrite = true;
  options.ChooseOutputPath();
  options.OutputFolder = "/out/";
  options.SaveSettings();

  TConvertOptions again(dir.Path);
  EXPECT_EQ(again.Profile(), 1);
  EXPECT_EQ(again.Current().FrameSize, "640 x 480");
  EXPECT_EQ(again.Current().Framerate, Same);
  EXPECT_EQ(again.Current().AudioBitrate, "320");
  EXPECT_EQ(again.Current().Channels, 0);
  EXPECT_EQ(again.Current().VideoFormat, "mp4");
  EXPECT_TRUE(again.Overwrite);
  EXPECT_FALSE(again.SamePath());
  EXPECT_EQ(again.OutputFolder, "/out/");
  again.SelectProfile(0);
  EXPECT_EQ(again.Current().FrameSize, "320 x 240");  // other profiles untouched
  EXPECT_EQ(dir.Read("Tessavid.ini").rfind("; kept\n[Options]\n", 0), 0u);
}

// Video keys map to an encoder and an optional tag, ignoring case; keys without an encoder, such
// as theora and the empty key, give an empty codec and tag. Audio keys behave the same way, with
// acc accepted for aac and mp2 giving no encoder.
TEST(VideoFormats, CodecKeysIgnoreCase) {
  struct Case {
    const char *Key, *Codec, *Tag;
  } video[] = {{"divx", "mpeg4", "DIVX"}, {"DIVX", "mpeg4", "DIVX"}, {"Xvid", "libxvid", ""}, {"x264", "libx264", ""},
               {"H264", "libx264", ""},   {"mp4", "mpeg4", ""},       {"mpg1", "mpeg1video", ""}, {"MPG2", "mpeg2video", ""},
               {"wmv2", "wmv2", ""},      {"flv", "flv", ""},         {"mjpg", "mjpeg", ""},      {"msm4", "msmpeg4", ""},
               {"msv2", "msmpeg4v2", ""}, {"theora", "", ""},         {"", "", ""}};
  for (const Case& c : video) {
    TVideoCodecChoice choice = VideoCodecOfKey(c.Key);
    EXPECT_EQ(choice.Codec, c.Codec) << c.Key;
    EXPECT_EQ(choice.Tag, c.Tag) << c.Key;
  }
  std::pair<const char*, const char*> audio[] = {{"AAC", "aac"},          {"acc", "aac"},          {"pcm", "libmp3lame"},
                                                 {"pcm8", "adpcm_ima_qt"}, {"WAV", "adpcm_ima_wav"}, {"wma1", "wmav1"},
                                                 {"amr", "libopencore_amrnb"}, {"mp2", ""}};
  for (auto [key, codec] : audio) EXPECT_EQ(AudioCodecOfKey(key), codec) << key;
}

// Names are tried as base_(new), then base_(new_1), base_(new_2) and so on with the given
// extension until exists says no. With overwrite set, the first name is returned at once.
TEST(VideoFormats, NewOutputNameCountsFromOne) {
  std::set<std::string> existing = {"b_(new).mp4", "b_(new_1).mp4", "b_(new_2).mp4"};
  auto exists = [&](const std::string& f) { return existing.count(f) > 0; };
  EXPECT_EQ(NewOutputName("b", ".mp4", false, exists), "b_(new_3).mp4");
  EXPECT_EQ(NewOutputName("b", ".avi", false, exists), "b_(new).avi");
  EXPECT_EQ(NewOutputName("b", ".mp4", true, exists), "b_(new).mp4");
}

// A file with no preference keys loads as the default TPreferences. Saving appends all five keys
// to [Options] after FormatNum in a fixed order, writing booleans as 1 or 0 and the count as a
// number.
TEST(Preferences, MissingKeysAreOffAndSavedAsOneOrZero) {
  TempFolder dir;
  TIniFile ini(dir.Write("Tessavid.ini", "[Options]\nFormatNum=0\n"));
  EXPECT_EQ(LoadPreferences(ini), TPreferences{});
  TPreferences p{.DelFileWhenCanceled = true, .OpenFolderWhenDone = true, .ConversionsAtOnce = 3};
  SavePreferences(ini, p);
  EXPECT_EQ(LoadPreferences(ini), p);
  EXPECT_EQ(dir.Read("Tessavid.ini"),
            "[Options]\nFormatNum=0\nDelFileWhenCanceled=1\nDeleteSourceWhenDone=0\nOpenFolderWhenDone=1\n"
            "ShunDownWhenDone=0\nConversionsAtOnce=3\n");
}

// The shipped files: the eighteen profiles in order, every stored text an item of its
// list, and factory values that match the stored ones.
TEST(ShippedProfiles, LoadInOrderWithValidValues) {
  const std::vector<std::string> titles = {
      "MP4 MPEG-4 Video (*.mp4)",
      "iPod MPEG-4 Video (320x240, 4:3) - High Quality",
      "iPod MPEG-4 Video (320x180, 16:9) - High Quality",
      "iPod MPEG-4 Video (320x240, 4:3)",
      "iPod MPEG-4 Video (320x180, 16:9)",
      "iPod MPEG-4 Video (320x240, 4:3) - Low Quality, Less File Size",
      "iPod MPEG-4 Video (320x180, 16:9) - Low Quality, Less File Size",
      "PSP MPEG-4 Video (368x208)",
      "PSP MPEG-4 Video (368x208) - High Quality",
      "PSP AVC Video (368x208)",
      "MP4 MPEG-4 AVC Video (*.mp4)",
      "DivX Video Format (*.avi)",
      "XviD Video Format (*.avi)",
      "Archos Video (*.avi)",
      "Creative Zen Vision (*.avi)",
      "iRiver PMP-100 (*.avi)",
      "MPEG-1/VCD Video (*.mpg)",
      "MPEG-2/SVCD/DVD Video (*.mpg)",
  };
  TConvertOptions options(TESSAVID_DATA_DIR);
  // The shipped profiles keep their numbers and titles; today's profiles follow them.
  ASSERT_GE(options.Titles().size(), titles.size());
  ASSERT_EQ(std::vector<std::string>(options.Titles().begin(), options.Titles().begin() + std::ptrdiff_t(titles.size())),
            titles);
  // The shipped settings select profile 0, output beside the source, and default preferences.
  EXPECT_EQ(options.Profile(), 0);
  EXPECT_TRUE(options.SamePath());
  EXPECT_EQ(LoadPreferences(options.Settings()), TPreferences{});

  TIniFile factory(std::string(TESSAVID_DATA_DIR) + "/VideoFormat.dat");
  for (int n = 0; n < int(titles.size()); ++n) {
    options.SelectProfile(n);
    const TVideoFormats& f = options.Current();
    // Every stored text must be an item of its list, so no index may be -1 after selection.
    for (int index : {options.FrameSize, options.VideoBitrate, options.Framerate, options.AudioBitrate,
                      options.SampleRate, options.Channels})
      EXPECT_GE(index, 0) << titles[n];
    EXPECT_FALSE(VideoCodecOfKey(f.VideoFormat).Codec.empty()) << titles[n];
    // .vcd is the only file type allowed an audio key with no encoder.
    EXPECT_TRUE(!AudioCodecOfKey(f.AudioFormat).empty() || f.FileType == ".vcd") << titles[n];
    EXPECT_FALSE(f.FileType.empty()) << titles[n];

    // Restoring both halves from VideoFormat.dat must leave the profile unchanged, which proves
    // the factory file and the settings file agree for every shipped profile.
    TVideoFormats stored = f;
    options.RestoreVideoDefaults();
    options.RestoreAudioDefaults();
    EXPECT_EQ(options.Current(), stored) << titles[n];

    TOutputOptions o = options.BuildOutputOptions({"/v/clip.avi", ""}, [](const std::string&) { return false; });
    // Whatever suffix or extension a profile adds, every output name starts with the source's base
    // name followed by _(new).
    EXPECT_EQ(o.FileName.rfind("/v/clip_(new)", 0), 0u) << titles[n];
  }
}

}  // namespace
