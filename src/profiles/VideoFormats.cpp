#include "profiles/VideoFormats.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace profiles {

const std::vector<std::string> FrameSizeItems = {
    "80 x 60",   "128 x 96",  "160 x 120", "176 x 144", "320 x 180", "320 x 240",
    "368 x 208", "640 x 360", "640 x 480", "720 x 480", "720 x 576", std::string(SameAsSource)};
const std::vector<std::string> VideoBitrateItems = {"190",  "216",  "384",  "400",  "512",  "768",  "1000", "1150",
                                                    "1200", "1500", "2000", "2376", "3000", "4000", "8000"};
const std::vector<std::string> FramerateItems = {"12", "15", "20", "23.976", "25", "29.976", "30", std::string(SameAsSource)};
const std::vector<std::string> AudioBitrateItems = {"32",  "48",  "56",  "64",  "96",  "112",
                                                    "128", "160", "192", "224", "256", "320"};
const std::vector<std::string> SampleRateItems = {"8000", "16000", "24000", "32000", "44100", "48000"};
const std::vector<std::string> ChannelItems = {"Mono", "Stereo"};

namespace {

bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

struct TCodecKey {
  std::string_view Key, Codec, Tag;
};

constexpr std::array<TCodecKey, 14> VideoKeys = {{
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
}};

// FFmpeg 5.1 has no libfaac and no libamr_nb: the native "aac" encoder and the
// libopencore wrapper took their places.
constexpr std::string_view AacEncoder = "aac";
constexpr std::array<TCodecKey, 11> AudioKeys = {{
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
}};

const TCodecKey* FindKey(const TCodecKey* First, const TCodecKey* Last, std::string_view Key) {
  const TCodecKey* found = std::find_if(First, Last, [&](const TCodecKey& k) { return SameText(k.Key, Key); });
  return found == Last ? nullptr : found;
}

// A FileType that names a disc: a part of ".vcd.svcd.dvd".
bool IsDiscType(const std::string& FileType) {
  return !FileType.empty() && std::string_view(".vcd.svcd.dvd").find(FileType) != std::string_view::npos;
}

// The changes of one kind of output; the first rule whose types hold the FileType
// applies, and no other.
struct TFileTypeRule {
  std::array<std::string_view, 2> Types;
  void (*Apply)(TOutputOptions& O, std::string& Ext);
};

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
    if (FileType == rule.Types[0] || (!rule.Types[1].empty() && FileType == rule.Types[1])) {
      rule.Apply(O, Ext);
      return;
    }
  }
  if (IsDiscType(FileType)) {
    O.Target = FileType == ".vcd" ? 1 : FileType == ".svcd" ? 2 : 3;
    O.TargetNorm = 0;          // auto
    O.TargetFallbackNorm = 1;  // PAL
  }
}

// The item at a list's selection; no selection fails like the list itself.
const std::string& Item(const std::vector<std::string>& List, int Index) {
  if (Index < 0 || size_t(Index) >= List.size()) throw EListIndexError(Index);
  return List[size_t(Index)];
}

int32_t ItemNumber(const std::vector<std::string>& List, int Index) { return std::stoi(Item(List, Index)); }

std::string ItemText(const std::vector<std::string>& List, int Index) {
  return Index >= 0 && size_t(Index) < List.size() ? List[size_t(Index)] : std::string();
}

int IndexOfText(const std::vector<std::string>& List, std::string_view Text) {
  auto found = std::find_if(List.begin(), List.end(), [&](const std::string& item) { return SameText(item, Text); });
  return found == List.end() ? -1 : int(found - List.begin());
}

int ChannelIndex(int32_t Channels) { return Channels >= 0 && size_t(Channels) < ChannelItems.size() ? Channels : -1; }

std::string RemoveBlanks(std::string S) {
  S.erase(std::remove(S.begin(), S.end(), ' '), S.end());
  return S;
}

// The path without the extension of its last component (a leading dot is part of the name).
std::string WithoutExtension(const std::string& Path) {
  size_t slash = Path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = Path.rfind('.');
  return dot != std::string::npos && dot > nameStart ? Path.substr(0, dot) : Path;
}

std::string FolderOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string WithTrailingDelimiter(std::string Folder) {
  if (!Folder.empty() && Folder.back() != '/') Folder += '/';
  return Folder;
}

}  // namespace

EListIndexError::EListIndexError(int Index)
    : std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")") {}

std::string ProfileSection(int Index) { return "VideoFormat" + std::to_string(Index); }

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
  return f;
}

TVideoCodecChoice VideoCodecOfKey(std::string_view Key) {
  const TCodecKey* k = FindKey(VideoKeys.begin(), VideoKeys.end(), Key);
  return k ? TVideoCodecChoice{std::string(k->Codec), std::string(k->Tag)} : TVideoCodecChoice{};
}

std::string AudioCodecOfKey(std::string_view Key) {
  const TCodecKey* k = FindKey(AudioKeys.begin(), AudioKeys.end(), Key);
  return k ? std::string(k->Codec) : std::string();
}

bool FileExistsOnDisk(const std::string& FileName) {
  struct stat st {};
  return stat(FileName.c_str(), &st) == 0;
}

std::string NewOutputName(const std::string& Base, const std::string& Ext, bool Overwrite, const TFileExists& Exists) {
  std::string name = Base + "_(new)" + Ext;
  for (int n = 1; !Overwrite && Exists(name); ++n) name = Base + "_(new_" + std::to_string(n) + ")" + Ext;
  return name;
}

TConvertOptions::TConvertOptions(const std::string& Folder)
    : TConvertOptions(Folder, TIniFile(WithTrailingDelimiter(Folder) + std::string(SettingsFileName))) {}

TConvertOptions::TConvertOptions(const std::string& Folder, TIniFile Settings)
    : Settings_(std::move(Settings)), Factory_(WithTrailingDelimiter(Folder) + std::string(FactoryFileName)) {
  int count = Settings_.ReadInteger(OptionsSection, "FormatNum", 0);
  int selected = Settings_.ReadInteger(OptionsSection, "OutputFormat", 0);
  Overwrite = Settings_.ReadInteger(OptionsSection, "OverwriteExistFile", 0) == 1;
  OutputFolder = Settings_.ReadString(OptionsSection, "RecentOutputFolder", SameAsSource);
  if (Settings_.ReadInteger(OptionsSection, "ConvertToSamePath", 1) == 1)
    ChooseSamePath();
  else
    ChooseOutputPath();
  for (int n = 0; n < count; ++n) Titles_.push_back(Settings_.ReadString(ProfileSection(n), "Title", ""));
  SelectProfile(selected);
}

void TConvertOptions::SelectProfile(int Index) {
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
}

void TConvertOptions::RestoreVideoDefaults() {
  const std::string section = ProfileSection(Profile_);
  Current_.FrameSize = Factory_.ReadString(section, "FrameSize", "");
  Current_.VideoBitrate = Factory_.ReadString(section, "VideoBitrate", "");
  Current_.Framerate = Factory_.ReadString(section, "Framerate", "");
  FrameSize = IndexOfText(FrameSizeItems, Current_.FrameSize);
  VideoBitrate = IndexOfText(VideoBitrateItems, Current_.VideoBitrate);
  Framerate = IndexOfText(FramerateItems, Current_.Framerate);
}

void TConvertOptions::RestoreAudioDefaults() {
  const std::string section = ProfileSection(Profile_);
  Current_.AudioBitrate = Factory_.ReadString(section, "AudioBitrate", "");
  Current_.SampleBitrate = Factory_.ReadString(section, "SampleBitrate", "");
  Current_.Channels = Factory_.ReadInteger(section, "Channels", 1);
  AudioBitrate = IndexOfText(AudioBitrateItems, Current_.AudioBitrate);
  SampleRate = IndexOfText(SampleRateItems, Current_.SampleBitrate);
  Channels = ChannelIndex(Current_.Channels);
}

void TConvertOptions::ChooseSamePath() {
  SamePath_ = true;
  OutputFolder = SameAsSource;
}

void TConvertOptions::ChooseOutputPath() {
  SamePath_ = false;
  OutputFolder = Settings_.ReadString(OptionsSection, "RecentOutputFolder", SameAsSource);
}

std::string TConvertOptions::BrowseStart(const TSourceFacts* Source) const {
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
  O.AudioBitrate = ItemNumber(AudioBitrateItems, AudioBitrate) * 1000;
  O.AudioSampleRate = ItemNumber(SampleRateItems, SampleRate);
  O.AudioChannels = Channels + 1;  // no selection gives 0, which is not applied
  if (const std::string& size = Item(FrameSizeItems, FrameSize); size != SameAsSource) O.FrameSize = RemoveBlanks(size);
  O.VideoBitrate = ItemNumber(VideoBitrateItems, VideoBitrate) * 1000;
  if (const std::string& rate = Item(FramerateItems, Framerate); rate != SameAsSource) O.FrameRate = rate;
  TVideoCodecChoice video = VideoCodecOfKey(Current_.VideoFormat);
  O.VideoCodec = video.Codec;
  O.VideoTag = video.Tag;
  O.AudioCodec = AudioCodecOfKey(Current_.AudioFormat);
  ApplyFileTypeRule(Current_.FileType, O, ext);
  O.Timestamp = 0;  // stamped with the time of conversion
  if (IsDiscType(Current_.FileType)) ext = "_" + Current_.FileType.substr(1) + "_auto.mpg";
  O.FileExt = ext;
  if (Profile_ >= 0 && size_t(Profile_) < Titles_.size()) O.ProfileTitle = Titles_[size_t(Profile_)];

  // An empty folder field would put the output in the working folder: it counts as
  // the source's folder.
  std::string base = WithoutExtension(Source.FileName);
  if (OutputFolder != SameAsSource && !OutputFolder.empty()) {
    size_t slash = base.rfind('/');
    base = WithTrailingDelimiter(OutputFolder) + (slash == std::string::npos ? base : base.substr(slash + 1));
  }
  O.FileName = NewOutputName(base, ext, Overwrite, Exists);
  return O;
}

void TConvertOptions::SaveSettings() const {
  if (Profile_ >= 0) {
    const std::string section = ProfileSection(Profile_);
    Settings_.WriteString(section, "FrameSize", ItemText(FrameSizeItems, FrameSize));
    Settings_.WriteString(section, "VideoBitrate", ItemText(VideoBitrateItems, VideoBitrate));
    Settings_.WriteString(section, "Framerate", ItemText(FramerateItems, Framerate));
    Settings_.WriteString(section, "AudioBitrate", ItemText(AudioBitrateItems, AudioBitrate));
    Settings_.WriteString(section, "SampleBitrate", ItemText(SampleRateItems, SampleRate));
    Settings_.WriteInteger(section, "Channels", Channels);
  }
  Settings_.WriteInteger(OptionsSection, "OutputFormat", Profile_);
  Settings_.WriteInteger(OptionsSection, "ConvertToSamePath", SamePath_ ? 1 : 0);
  Settings_.WriteInteger(OptionsSection, "OverwriteExistFile", Overwrite ? 1 : 0);
  Settings_.WriteString(OptionsSection, "RecentOutputFolder", OutputFolder);
}

}  // namespace profiles
