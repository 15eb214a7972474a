/*
 * Turns stored output profiles into conversion task records. The dialog's fixed lists hold every
 * value a profile may pick, and codec keys are mapped to engine encoders through ordered tables.
 * File-type rules then adjust the record. TConvertOptions reads the profile titles and folder
 * choices from the settings file and the factory values from VideoFormat.dat. SelectProfile loads
 * a profile and matches its texts to list indices, which BuildOutputOptions reads back as numbers
 * and SaveSettings writes back as texts. A selection of -1 stands for none throughout.
 */
#include "profiles/VideoFormats.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace profiles {

// Besides plain sizes, the list holds SameAsSource and three "Up to" items. BuildOutputOptions
// sets no size for the first and turns the others into a scale filter.
const std::vector<std::string> FrameSizeItems = {
    "80 x 60",   "128 x 96",  "160 x 120", "176 x 144", "320 x 180", "320 x 240",
    "368 x 208", "640 x 360", "640 x 480", "720 x 480", "720 x 576", std::string(SameAsSource),
    "Up to 1920 x 1080", "Up to 1280 x 720", "Up to 854 x 480"};
const std::vector<std::string> VideoBitrateItems = {"190",  "216",  "384",  "400",  "512",  "768",  "1000", "1150",
                                                    "1200", "1500", "2000", "2376", "3000", "4000", "8000"};
const std::vector<std::string> FramerateItems = {"12", "15", "20", "23.976", "25", "29.976", "30", std::string(SameAsSource)};
const std::vector<std::string> AudioBitrateItems = {"32",  "48",  "56",  "64",  "96",  "112",
                                                    "128", "160", "192", "224", "256", "320"};
const std::vector<std::string> SampleRateItems = {"8000", "16000", "24000", "32000", "44100", "48000",
                                                  std::string(SameAsSource)};
const std::vector<std::string> ChannelItems = {"Mono", "Stereo"};

namespace {

// Letters are compared through unsigned char, because tolower on a negative char is undefined.
// "AV1" equals "av1", and texts of different lengths are unequal without comparing any letters.
bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

struct TCodecKey {
  std::string_view Key, Codec, Tag;
  std::string_view Options = {};  // the encoder's engine options, separated by blanks
};

// Rows of one key are its encoders in order of preference.
constexpr std::array<TCodecKey, 20> VideoKeys = {{
    {"divx", "mpeg4", "DIVX"},
    {"xvid", "libxvid", ""},
    {"x264", "libx264", ""},
    {"h264", "libx264", ""},
    {"mp4", "mpeg4", ""},
    {"mpg1", "mpeg1video", ""},
    {"mpg2", "mpeg2video", ""},
    {"wmv1", "wmv1", ""},
    {"wmv2", "wmv2", ""},
    {"h263", "h263", ""},
    {"flv", "flv", ""},
    {"mjpg", "mjpeg", ""},
    {"msm4", "msmpeg4", ""},
    {"msv2", "msmpeg4v2", ""},
    {"hevc", "libx265", "hvc1"},
    {"x265", "libx265", "hvc1"},
    {"vp9", "libvpx-vp9", "", "deadline=good cpu-used=4 row-mt=1"},
    {"av1", "libsvtav1", "", "preset=8"},
    {"av1", "libaom-av1", "", "cpu-used=6 row-mt=1"},
    {"copy", "copy", ""},
}};

// FFmpeg 5.1 has no libfaac and no libamr_nb: the native "aac" encoder and the
// libopencore wrapper took their places.
constexpr std::string_view AacEncoder = "aac";
// Each key appears once, so every audio key maps to a single encoder with no options.
constexpr std::array<TCodecKey, 13> AudioKeys = {{
    {"aac", AacEncoder, ""},
    {"acc", AacEncoder, ""},
    {"ac3", "ac3", ""},
    {"flac", "flac", ""},
    {"mp3", "libmp3lame", ""},
    {"pcm", "libmp3lame", ""},
    {"pcm8", "adpcm_ima_qt", ""},
    {"wav", "adpcm_ima_wav", ""},
    {"amr", "libopencore_amrnb", ""},
    {"wma1", "wmav1", ""},
    {"wma2", "wmav2", ""},
    {"opus", "libopus", ""},
    {"copy", "copy", ""},
}};

// Returns the first row whose key matches, ignoring case. VideoCodecOfKey relies on this to start
// at the first row of a run of rows that share a key.
const TCodecKey* FindKey(const TCodecKey* First, const TCodecKey* Last, std::string_view Key) {
  const TCodecKey* found = std::find_if(First, Last, [&](const TCodecKey& k) { return SameText(k.Key, Key); });
  return found == Last ? nullptr : found;
}

// A FileType that names a disc: a part of ".vcd.svcd.dvd".
bool IsDiscType(const std::string& FileType) {
  // ".vcd", ".svcd" and ".dvd" are each found in the text. The empty FileType is rejected first,
  // because finding "" succeeds in any string.
  return !FileType.empty() && std::string_view(".vcd.svcd.dvd").find(FileType) != std::string_view::npos;
}

// The changes of one kind of output; the first rule whose types hold the FileType
// applies, and no other.
struct TFileTypeRule {
  // A rule with one type leaves the second one empty.
  std::array<std::string_view, 2> Types;
  void (*Apply)(TOutputOptions& O, std::string& Ext);
};

// Order matters, because only the first matching rule applies. ".matroska" changes only the format
// and extension, while a FileType of ".mkv" gets libx264.
const TFileTypeRule FileTypeRules[] = {
    {{".flv", ".swf"},
     [](TOutputOptions& O, std::string&) {
       // Flash video carries MP3 audio at these rates only
       if (O.AudioSampleRate != 11025 && O.AudioSampleRate != 22050 && O.AudioSampleRate != 44100)
         O.AudioSampleRate = 22050;
     }},
    {{".ogg"},
     [](TOutputOptions& O, std::string&) {
       O.VideoCodec = "libtheora";
       O.AudioCodec = "flac";
     }},
    {{".psp"},
     [](TOutputOptions& O, std::string& Ext) {
       O.FileFormat = "psp";
       O.VideoCodec = "mpeg4";
       O.AudioCodec = AacEncoder;
       O.AudioSampleRate = 24000;
       // A rational rate of about 14.985 frames per second.
       O.FrameRate = "15000/1001";
       Ext = "_psp.mp4";
     }},
    {{".ipod"},
     [](TOutputOptions& O, std::string& Ext) {
       O.VideoCodec = "mpeg4";
       O.AudioCodec = AacEncoder;
       O.FrameSize = "320x240";
       Ext = "_ipod.mp4";
     }},
    {{".rm10"},
     [](TOutputOptions& O, std::string& Ext) {
       O.VideoCodec = "rv10";
       Ext = "_rv10.rm";
     }},
    {{".rm20"},
     [](TOutputOptions& O, std::string& Ext) {
       O.VideoCodec = "rv20";
       Ext = "_rv20.rm";
     }},
    {{".mp4", ".wmv"}, [](TOutputOptions&, std::string&) {}},
    {{".matroska"},
     [](TOutputOptions& O, std::string& Ext) {
       O.FileFormat = "matroska";
       Ext = ".mkv";
     }},
    // Sound only.
    {{".m4a", ".flac"}, [](TOutputOptions& O, std::string&) { O.DisableVideo = true; }},
    {{".opus", ".mp3"}, [](TOutputOptions& O, std::string&) { O.DisableVideo = true; }},
    {{".mkv"}, [](TOutputOptions& O, std::string&) { O.VideoCodec = "libx264"; }},
    {{".wma"},
     [](TOutputOptions& O, std::string&) {
       O.DisableVideo = true;
       O.AudioCodec = "wmav2";
     }},
    {{".3gp"},
     [](TOutputOptions& O, std::string&) {
       if (O.AudioBitrate <= 32000) O.AudioBitrate = 12200;  // the AMR rate of mobile phones
     }},
};

void ApplyFileTypeRule(const std::string& FileType, TOutputOptions& O, std::string& Ext) {
  for (const TFileTypeRule& rule : FileTypeRules) {
    // Without the empty check, an empty FileType would match the empty second type of every
    // one-type rule and take the ".ogg" changes.
    if (FileType == rule.Types[0] || (!rule.Types[1].empty() && FileType == rule.Types[1])) {
      rule.Apply(O, Ext);
      return;
    }
  }
  // Disc targets apply only when no rule matched. For example, ".svcd" gives Target 2 and any
  // other disc type gives 3.
  if (IsDiscType(FileType)) {
    O.Target = FileType == ".vcd" ? 1 : FileType == ".svcd" ? 2 : 3;
    O.TargetNorm = 0;          // auto
    O.TargetFallbackNorm = 1;  // PAL
  }
}

// The item at a list's selection; no selection fails like the list itself.
const std::string& Item(const std::vector<std::string>& List, int Index) {
  // A value of -1, the marker for no selection, lands here and throws.
  if (Index < 0 || size_t(Index) >= List.size()) throw EListIndexError(Index);
  return List[size_t(Index)];
}

// The items are whole numbers, so "128" gives 128. stoi throws on a list item that does not start
// with a number.
int32_t ItemNumber(const std::vector<std::string>& List, int Index) { return std::stoi(Item(List, Index)); }

std::string ItemText(const std::vector<std::string>& List, int Index) {
  // Unlike Item, this gives an empty text for no selection, so SaveSettings can store an
  // unselected list without failing.
  return Index >= 0 && size_t(Index) < List.size() ? List[size_t(Index)] : std::string();
}

int IndexOfText(const std::vector<std::string>& List, std::string_view Text) {
  auto found = std::find_if(List.begin(), List.end(), [&](const std::string& item) { return SameText(item, Text); });
  // The first item that matches, ignoring case, or -1 when none does. An unknown stored text
  // therefore leaves its list unselected.
  return found == List.end() ? -1 : int(found - List.begin());
}

// A stored 0 is Mono and 1 is Stereo. Any other count gives -1, which means no selection.
int ChannelIndex(int32_t Channels) { return Channels >= 0 && size_t(Channels) < ChannelItems.size() ? Channels : -1; }

std::string RemoveBlanks(std::string S) {
  // "640 x 480" becomes "640x480", the form the engine's frame size takes.
  S.erase(std::remove(S.begin(), S.end(), ' '), S.end());
  return S;
}

// The frame sizes that limit the picture's shorter side without enlarging it: the
// scaler keeps the shape (an even width or height) and the orientation.
struct TSizeLimit {
  std::string_view Item;
  int Side;
};
constexpr TSizeLimit SizeLimits[] = {{"Up to 1920 x 1080", 1080}, {"Up to 1280 x 720", 720}, {"Up to 854 x 480", 480}};

std::string SizeLimitFilter(std::string_view Item) {
  for (const TSizeLimit& limit : SizeLimits)
    if (limit.Item == Item) {
      const std::string side = std::to_string(limit.Side);
      // Take "Up to 1280 x 720" with a 1920x1080 source: the width is at least the height, so h is
      // min(1080,720) = 720 and w = -2 keeps the shape with an even width, 1280. A 1080x1920
      // source gets w = 720 instead. A 640x360 source keeps 360, because min never enlarges.
      return "scale=w='if(gte(iw,ih),-2,min(iw," + side + "))':h='if(gte(iw,ih),min(ih," + side + "),-2)'";
    }
  return {};
}

// Engine options separated by blanks, as "name=value" lines.
std::string OptionLinesOf(std::string_view Options) {
  std::string lines, word;
  // The extra pass at i == size flushes the last word. For example, "deadline=good cpu-used=4
  // row-mt=1" gives three lines, and runs of blanks or tabs leave no empty lines.
  for (size_t i = 0; i <= Options.size(); ++i) {
    if (i < Options.size() && Options[i] != ' ' && Options[i] != '\t') {
      word += Options[i];
      continue;
    }
    if (!word.empty()) lines += (lines.empty() ? "" : "\n") + word;
    word.clear();
  }
  return lines;
}

void AddLines(std::string& Lines, const std::string& More) {
  // Joins only non-empty parts, so no line is blank and no newline leads.
  if (!More.empty()) Lines += (Lines.empty() ? "" : "\n") + More;
}

// The codecs a profile's record names: the keys' encoders, then the file type's rule.
TOutputOptions CodecsOf(const TVideoFormats& Profile, const TEncoderLookup& Present) {
  // Only the codec fields and the DisableVideo/DisableAudio flags matter to MissingEncoderReason.
  // The file-type rule runs last so that, as in BuildOutputOptions, it overrides the keys' codecs.
  TOutputOptions O;
  std::string ext;
  TVideoCodecChoice video = VideoCodecOfKey(Profile.VideoFormat, Present);
  O.VideoCodec = video.Codec;
  O.AudioCodec = AudioCodecOfKey(Profile.AudioFormat);
  ApplyFileTypeRule(Profile.FileType, O, ext);
  return O;
}

// The path without the extension of its last component (a leading dot is part of the name).
std::string WithoutExtension(const std::string& Path) {
  size_t slash = Path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = Path.rfind('.');
  // "/a/b.c/clip" is unchanged because its dot lies before the last component. ".hidden" also
  // stays, since its dot is where the name starts, while "/a/clip.mp4" gives "/a/clip".
  return dot != std::string::npos && dot > nameStart ? Path.substr(0, dot) : Path;
}

std::string FolderOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  // "/a/b/clip.mp4" gives "/a/b/", with the slash kept. A bare name gives an empty text.
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

// Far more than any settings file holds.
constexpr int MaxStoredProfiles = 1000;

std::string WithTrailingDelimiter(std::string Folder) {
  // An empty folder stays empty, so a file name appended to it remains relative.
  if (!Folder.empty() && Folder.back() != '/') Folder += '/';
  return Folder;
}

}  // namespace

EListIndexError::EListIndexError(int Index)
    : std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")") {}

std::string ProfileSection(int Index) { return "VideoFormat" + std::to_string(Index); }

// Index -1 reads the section "VideoFormat-1". Channels and Edit default to 1 when their keys are
// missing, and the text keys default to empty.
TVideoFormats ReadVideoFormats(const TIniFile& Settings, int Index) {
  const std::string section = ProfileSection(Index);
  auto text = [&](std::string_view key) { return Settings.ReadString(section, key, ""); };
  TVideoFormats f;
  f.VideoFormat = text("VideoFormat");
  f.AudioFormat = text("AudioFormat");
  f.FrameSize = text("FrameSize");
  f.VideoBitrate = text("VideoBitrate");
  f.Framerate = text("Framerate");
  f.AudioBitrate = text("AudioBitrate");
  f.SampleBitrate = text("SampleBitrate");
  f.Channels = Settings.ReadInteger(section, "Channels", 1);
  f.IsPSP = text("IsPSP");
  f.Edit = Settings.ReadInteger(section, "Edit", 1);
  f.FileType = text("FileType");
  f.Quality = text("Quality");
  f.SizeLimit = text("SizeLimit");
  f.Options = text("Options");
  f.Group = text("Group");
  return f;
}

TVideoCodecChoice VideoCodecOfKey(std::string_view Key, const TEncoderLookup& Present) {
  const TCodecKey* first = FindKey(VideoKeys.begin(), VideoKeys.end(), Key);
  if (!first) return {};
  const TCodecKey* chosen = first;
  // Rows of one key sit next to each other, so the walk stops at the first row with another key.
  // "copy" needs no encoder. For "av1" with libaom-av1 present but no libsvtav1, the result is
  // libaom-av1 with "cpu-used=6\nrow-mt=1". With no Present, or none found, the first row stays.
  if (Present)
    for (const TCodecKey* k = first; k != VideoKeys.end() && SameText(k->Key, Key); ++k)
      if (k->Codec == "copy" || Present(std::string(k->Codec))) {
        chosen = k;
        break;
      }
  return {std::string(chosen->Codec), std::string(chosen->Tag), OptionLinesOf(chosen->Options)};
}

std::vector<std::string> VideoEncodersOfKey(std::string_view Key) {
  std::vector<std::string> encoders;
  // Every row of the key is scanned, so all alternatives come back in table order.
  for (const TCodecKey& k : VideoKeys)
    if (SameText(k.Key, Key)) encoders.emplace_back(k.Codec);
  return encoders;
}

std::string MissingEncoderReason(const TVideoFormats& Profile, const TEncoderLookup& Present) {
  // Without a lookup, every encoder counts as present and nothing is reported.
  if (!Present) return {};
  const TOutputOptions O = CodecsOf(Profile, Present);
  std::vector<std::string> missing;
  auto check = [&](const std::string& Codec, std::vector<std::string> Choices) {
    if (Codec.empty() || Codec == "copy" || Present(Codec)) return;
    if (Choices.empty()) Choices.push_back(Codec);
    std::string names;
    // Several choices read as "a, b or c". For example, "av1" with neither encoder gives
    // "libsvtav1 or libaom-av1".
    for (size_t i = 0; i < Choices.size(); ++i) names += (i ? i + 1 == Choices.size() ? " or " : ", " : "") + Choices[i];
    missing.push_back(names);
  };
  std::vector<std::string> videoChoices = VideoEncodersOfKey(Profile.VideoFormat);
  // If a file-type rule replaced the key's codec, as ".ogg" does with libtheora, the key's
  // alternatives no longer apply and only the actual codec is named.
  if (std::find(videoChoices.begin(), videoChoices.end(), O.VideoCodec) == videoChoices.end()) videoChoices.clear();
  if (!O.DisableVideo) check(O.VideoCodec, videoChoices);
  if (!O.DisableAudio) check(O.AudioCodec, {});
  if (missing.empty()) return {};
  // At most two checks can fail. For example, both failing gives "the installed media libraries
  // have no libsvtav1 or libaom-av1 and no libopus encoders".
  std::string reason = "the installed media libraries have no " + missing[0];
  if (missing.size() > 1) reason += " and no " + missing[1];
  return reason + " encoder" + (missing.size() > 1 ? "s" : "");
}

std::string AudioCodecOfKey(std::string_view Key) {
  const TCodecKey* k = FindKey(AudioKeys.begin(), AudioKeys.end(), Key);
  // An unknown key gives empty, leaving the container's default audio codec.
  return k ? std::string(k->Codec) : std::string();
}

bool FileExistsOnDisk(const std::string& FileName) {
  struct stat st {};
  // Any entry that stat can reach counts, folders included.
  return stat(FileName.c_str(), &st) == 0;
}

std::string NewOutputName(const std::string& Base, const std::string& Ext, bool Overwrite, const TFileExists& Exists) {
  std::string name = Base + "_(new)" + Ext;
  // When Overwrite is set, Exists is never called and "_(new)" is used as is. Otherwise
  // "/out/clip" and ".mp4" try "/out/clip_(new).mp4", then "/out/clip_(new_1).mp4", and so on.
  for (int n = 1; !Overwrite && Exists(name); ++n) name = Base + "_(new_" + std::to_string(n) + ")" + Ext;
  return name;
}

// Both files are named inside Folder, whether or not it ends with a slash.
TConvertOptions::TConvertOptions(const std::string& Folder)
    : TConvertOptions(Folder, TIniFile(WithTrailingDelimiter(Folder) + std::string(SettingsFileName))) {}

TConvertOptions::TConvertOptions(const std::string& Folder, TIniFile Settings)
    : Settings_(std::move(Settings)), Factory_(WithTrailingDelimiter(Folder) + std::string(FactoryFileName)) {
  // Each title is a read of the file: a damaged count must not stall the program.
  const int count = std::min(Settings_.ReadInteger(OptionsSection, "FormatNum", 0), MaxStoredProfiles);
  // The stored selection is only read here; SelectProfile checks it once the titles are known.
  int selected = Settings_.ReadInteger(OptionsSection, "OutputFormat", 0);
  Overwrite = Settings_.ReadInteger(OptionsSection, "OverwriteExistFile", 0) == 1;
  OutputFolder = Settings_.ReadString(OptionsSection, "RecentOutputFolder", SameAsSource);
  // With the default of 1, ChooseSamePath replaces the folder just read by SameAsSource, although
  // SaveSettings still writes OutputFolder back.
  if (Settings_.ReadInteger(OptionsSection, "ConvertToSamePath", 1) == 1)
    ChooseSamePath();
  else
    ChooseOutputPath();
  // One read per title, up to count. The profile sections are numbered from 0.
  for (int n = 0; n < count; ++n) Titles_.push_back(Settings_.ReadString(ProfileSection(n), "Title", ""));
  SelectProfile(selected);
}

std::string TConvertOptions::Group(int Index) const {
  // Read from the file on each call rather than kept. An index outside the titles gives empty
  // without a read.
  return Index >= 0 && size_t(Index) < Titles_.size() ? Settings_.ReadString(ProfileSection(Index), "Group", "") : "";
}

std::string TConvertOptions::Unavailable(int Index) const {
  if (Index < 0 || size_t(Index) >= Titles_.size()) return {};
  // The stored profile is read afresh, so the result reflects the file rather than unsaved list
  // choices.
  return MissingEncoderReason(ReadVideoFormats(Settings_, Index), EncoderPresent);
}

TQualityRange TConvertOptions::QualityRange() const {
  // A null QualityOptionOf result gives an all-zero range.
  const TQualityOption* q = QualityOptionOf(VideoCodecOfKey(Current_.VideoFormat, EncoderPresent).Codec);
  if (!q) return {};
  // The factory's value wins, with the profile's own text as fallback. Text that is not a number
  // gives 0, which the clamp pulls into the range.
  const int stored = std::atoi(Factory_.ReadString(ProfileSection(Profile_), "Quality", Current_.Quality).c_str());
  return {q->Lowest, q->Highest, std::clamp(stored, q->Lowest, q->Highest)};
}

void TConvertOptions::SelectProfile(int Index) {
  // An index outside the titles selects none, and Current_ is then read from section
  // "VideoFormat-1".
  Profile_ = Index >= 0 && size_t(Index) < Titles_.size() ? Index : -1;
  Current_ = ReadVideoFormats(Settings_, Profile_);
  SelectItems();
}

void TConvertOptions::SelectItems() {
  FrameSize = IndexOfText(FrameSizeItems, Current_.FrameSize);
  VideoBitrate = IndexOfText(VideoBitrateItems, Current_.VideoBitrate);
  Framerate = IndexOfText(FramerateItems, Current_.Framerate);
  AudioBitrate = IndexOfText(AudioBitrateItems, Current_.AudioBitrate);
  SampleRate = IndexOfText(SampleRateItems, Current_.SampleBitrate);
  Channels = ChannelIndex(Current_.Channels);
  // The stored quality is clamped to the encoder's range. A profile without constant quality gets
  // -1.
  Quality = ConstantQuality() ? std::clamp(std::atoi(Current_.Quality.c_str()), QualityRange().Lowest,
                                           QualityRange().Highest)
                              : -1;
}

void TConvertOptions::RestoreVideoDefaults() {
  const std::string section = ProfileSection(Profile_);
  // Only the lists are reset, from the factory file. Other fields of Current_ and the settings
  // file are left alone until SaveSettings.
  Current_.FrameSize = Factory_.ReadString(section, "FrameSize", "");
  Current_.VideoBitrate = Factory_.ReadString(section, "VideoBitrate", "");
  Current_.Framerate = Factory_.ReadString(section, "Framerate", "");
  FrameSize = IndexOfText(FrameSizeItems, Current_.FrameSize);
  VideoBitrate = IndexOfText(VideoBitrateItems, Current_.VideoBitrate);
  Framerate = IndexOfText(FramerateItems, Current_.Framerate);
  // The quality returns to the range's default, which itself is clamped to the range.
  if (ConstantQuality()) Quality = QualityRange().Default;
}

void TConvertOptions::RestoreAudioDefaults() {
  const std::string section = ProfileSection(Profile_);
  Current_.AudioBitrate = Factory_.ReadString(section, "AudioBitrate", "");
  Current_.SampleBitrate = Factory_.ReadString(section, "SampleBitrate", "");
  // The missing key gives 1, which is Stereo, the same default ReadVideoFormats uses.
  Current_.Channels = Factory_.ReadInteger(section, "Channels", 1);
  AudioBitrate = IndexOfText(AudioBitrateItems, Current_.AudioBitrate);
  SampleRate = IndexOfText(SampleRateItems, Current_.SampleBitrate);
  Channels = ChannelIndex(Current_.Channels);
}

void TConvertOptions::ChooseSamePath() {
  SamePath_ = true;
  // SamePath_ is what SaveSettings stores as ConvertToSamePath.
  OutputFolder = SameAsSource;
}

void TConvertOptions::ChooseOutputPath() {
  SamePath_ = false;
  // The field goes back to the last stored folder, not to the one typed since.
  OutputFolder = Settings_.ReadString(OptionsSection, "RecentOutputFolder", SameAsSource);
}

std::string TConvertOptions::BrowseStart(const TSourceFacts* Source) const {
  // A null Source with "Same as source file" gives empty, leaving the start to the browser.
  if (OutputFolder != SameAsSource) return OutputFolder;
  return Source ? FolderOf(Source->FileName) : std::string();
}

TInputOptions TConvertOptions::BuildInputOptions(const TSourceFacts& Source) const {
  TInputOptions in;
  in.FileName = Source.FileName;
  in.FileFormat = Source.FormatName;
  return in;
}

TOutputOptions TConvertOptions::BuildOutputOptions(const TSourceFacts& Source, const TFileExists& Exists) const {
  TOutputOptions O;
  std::string ext = Current_.FileType;
  // Each Item call throws EListIndexError when its list has no selection. For example, "128"
  // becomes 128000 bit/s.
  O.AudioBitrate = ItemNumber(AudioBitrateItems, AudioBitrate) * 1000;
  // The rate is left unset for "Same as source file".
  if (const std::string& rate = Item(SampleRateItems, SampleRate); rate != SameAsSource) O.AudioSampleRate = std::stoi(rate);
  O.AudioChannels = Channels + 1;  // no selection gives 0, which is not applied
  // A limit item becomes a filter and sets no size. The source's size sets neither a filter nor a
  // size.
  const std::string& size = Item(FrameSizeItems, FrameSize);
  if (std::string limit = SizeLimitFilter(size); !limit.empty())
    O.VideoFilters = std::move(limit);
  else if (size != SameAsSource)
    O.FrameSize = RemoveBlanks(size);
  // "700" gives 700000000 bytes, and a negative number gives 0.
  if (SizeLimited()) O.SizeLimit = int64_t(std::max(0, std::atoi(Current_.SizeLimit.c_str()))) * 1000000;
  if (const std::string& rate = Item(FramerateItems, Framerate); rate != SameAsSource) O.FrameRate = rate;
  // Codecs come from the keys first, so the file-type rule below can override them.
  TVideoCodecChoice video = VideoCodecOfKey(Current_.VideoFormat, EncoderPresent);
  O.VideoCodec = video.Codec;
  O.VideoTag = video.Tag;
  O.AudioCodec = AudioCodecOfKey(Current_.AudioFormat);
  O.ExtOptions = video.Options;
  AddLines(O.ExtOptions, OptionLinesOf(Current_.Options));
  // The rule may change the extension, the codecs, or DisableVideo, which the bit-rate choice
  // below depends on.
  ApplyFileTypeRule(Current_.FileType, O, ext);
  // A constant-quality or size-limited profile has no bit rate of its own, nor has one
  // that copies the picture or has none.
  if (ConstantQuality())
    O.VideoQuality = Quality;
  else if (!SizeLimited() && !O.DisableVideo && O.VideoCodec != "copy")
    O.VideoBitrate = ItemNumber(VideoBitrateItems, VideoBitrate) * 1000;
  O.Timestamp = 0;  // stamped with the time of conversion
  // Disc types replace any extension. For example, ".vcd" gives "_vcd_auto.mpg".
  if (IsDiscType(Current_.FileType)) ext = "_" + Current_.FileType.substr(1) + "_auto.mpg";
  O.FileExt = ext;
  if (Profile_ >= 0 && size_t(Profile_) < Titles_.size()) O.ProfileTitle = Titles_[size_t(Profile_)];

  // An empty folder field would put the output in the working folder: it counts as
  // the source's folder.
  std::string base = WithoutExtension(Source.FileName);
  // Only the name of the source is kept. "/in/clip" with folder "/out" becomes "/out/clip" before
  // the "_(new)" suffix is added.
  if (OutputFolder != SameAsSource && !OutputFolder.empty()) {
    size_t slash = base.rfind('/');
    base = WithTrailingDelimiter(OutputFolder) + (slash == std::string::npos ? base : base.substr(slash + 1));
  }
  O.FileName = NewOutputName(base, ext, Overwrite, Exists);
  return O;
}

void TConvertOptions::SaveSettings() const {
  // With no profile selected, only the Options keys are written, and OutputFormat is stored as -1.
  if (Profile_ >= 0) {
    const std::string section = ProfileSection(Profile_);
    Settings_.WriteString(section, "FrameSize", ItemText(FrameSizeItems, FrameSize));
    Settings_.WriteString(section, "VideoBitrate", ItemText(VideoBitrateItems, VideoBitrate));
    Settings_.WriteString(section, "Framerate", ItemText(FramerateItems, Framerate));
    Settings_.WriteString(section, "AudioBitrate", ItemText(AudioBitrateItems, AudioBitrate));
    Settings_.WriteString(section, "SampleBitrate", ItemText(SampleRateItems, SampleRate));
    // An unselected channel list stores -1, which ChannelIndex reads back as no selection.
    Settings_.WriteInteger(section, "Channels", Channels);
    if (ConstantQuality() && Quality >= 0) Settings_.WriteInteger(section, "Quality", Quality);
  }
  Settings_.WriteInteger(OptionsSection, "OutputFormat", Profile_);
  Settings_.WriteInteger(OptionsSection, "ConvertToSamePath", SamePath_ ? 1 : 0);
  Settings_.WriteInteger(OptionsSection, "OverwriteExistFile", Overwrite ? 1 : 0);
  Settings_.WriteString(OptionsSection, "RecentOutputFolder", OutputFolder);
}

}  // namespace profiles
