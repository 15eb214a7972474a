#pragma once
// Output profiles: the stored profiles of the settings file Tessavid.ini and their
// factory values in VideoFormat.dat, the choices of the conversion-options dialog
// without its widgets, and the task records built from them. Free of any toolkit, so
// the command line and the windowed program share it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "component/TaskOptions.h"
#include "profiles/IniFile.h"

namespace profiles {

inline constexpr std::string_view SameAsSource = "Same as source file";
inline constexpr std::string_view SettingsFileName = "Tessavid.ini";
inline constexpr std::string_view FactoryFileName = "VideoFormat.dat";
inline constexpr std::string_view OptionsSection = "Options";

// The dialog's lists; every stored profile text is an item of its list.
extern const std::vector<std::string> FrameSizeItems;     // "W x H", the source's, or "Up to W x H"
extern const std::vector<std::string> VideoBitrateItems;  // kbit/s
extern const std::vector<std::string> FramerateItems;     // frames/s
extern const std::vector<std::string> AudioBitrateItems;  // kbit/s
extern const std::vector<std::string> SampleRateItems;    // Hz, or the source's
extern const std::vector<std::string> ChannelItems;       // "Mono", "Stereo"

// One profile; the field names are the keys of its "VideoFormat<n>" section.
struct TVideoFormats {
  std::string VideoFormat;    // video codec key
  std::string AudioFormat;    // audio codec key
  std::string FrameSize;
  std::string VideoBitrate;
  std::string Framerate;
  std::string AudioBitrate;
  std::string SampleBitrate;  // the sample rate
  int32_t Channels = 1;       // index in ChannelItems
  std::string IsPSP;          // carried only
  int32_t Edit = 1;           // 0: size, rate, audio bit rate, sample rate and channels are fixed
  std::string FileType;       // ".mp4", ".psp", ".ipod", ".vcd", ...
  std::string Quality;        // constant quality on the encoder's scale; empty: the bit rate rules
  std::string SizeLimit;      // MB (10^6 bytes) the output must stay under, in two passes; empty: none
  std::string Options;        // further engine options of the profile, "name=value" separated by blanks
  std::string Group;          // the heading the dialog shows the profile under; empty: none
  bool operator==(const TVideoFormats&) const = default;
};

std::string ProfileSection(int Index);  // "VideoFormat<Index>"
TVideoFormats ReadVideoFormats(const TIniFile& Settings, int Index);

// Whether the loaded media libraries have an encoder of that name; callers that load
// them supply it. None counts every encoder as present.
using TEncoderLookup = std::function<bool(const std::string& Encoder)>;

// The engine codec of a profile's codec key (ignoring letter case); empty for an unknown
// key, which leaves the container's default. A key with several encoders gives the first
// that Present finds (the first at all when none is found), with its engine options.
struct TVideoCodecChoice {
  std::string Codec, Tag;
  std::string Options;  // "name=value" lines for that encoder
};
TVideoCodecChoice VideoCodecOfKey(std::string_view Key, const TEncoderLookup& Present = nullptr);
std::string AudioCodecOfKey(std::string_view Key);
// Every encoder a video codec key may use, in order of preference.
std::vector<std::string> VideoEncodersOfKey(std::string_view Key);

// Why a profile cannot be used with the loaded libraries (the encoders it needs that
// Present does not find), or empty.
std::string MissingEncoderReason(const TVideoFormats& Profile, const TEncoderLookup& Present);

// The range of a constant quality, best first on the encoder's scale.
struct TQualityRange {
  int Lowest = 0, Highest = 0, Default = 0;
};

// What the dialog knows of the file being added.
struct TSourceFacts {
  std::string FileName;    // as the probe opened it
  std::string FormatName;  // the format the probe was forced to, empty when detected
};

using TFileExists = std::function<bool(const std::string&)>;
bool FileExistsOnDisk(const std::string& FileName);

// Base + "_(new)" + Ext, or, when that exists and overwriting is off, the first free
// Base + "_(new_N)" + Ext with N from 1 up.
std::string NewOutputName(const std::string& Base, const std::string& Ext, bool Overwrite, const TFileExists& Exists);

// Raised by BuildOutputOptions for a list without a selection.
class EListIndexError : public std::out_of_range {
 public:
  explicit EListIndexError(int Index);
};

// The conversion-options dialog's state: the stored profiles, the selected profile and
// list items, and the output folder choice. The dialog's widgets mirror it.
class TConvertOptions {
 public:
  // Folder holds Tessavid.ini and VideoFormat.dat. Loads the stored choices and selects
  // the stored profile.
  explicit TConvertOptions(const std::string& Folder);
  // The settings from Settings (such as the user's copy over the shipped file), the
  // factory values from Folder.
  TConvertOptions(const std::string& Folder, TIniFile Settings);

  const std::vector<std::string>& Titles() const { return Titles_; }
  // The heading profile Index is shown under; empty for none.
  std::string Group(int Index) const;
  // Why profile Index cannot be used with the loaded libraries; empty when it can.
  std::string Unavailable(int Index) const;
  int Profile() const { return Profile_; }
  const TVideoFormats& Current() const { return Current_; }
  // Frame size, frame rate, audio bit rate, sample rate and channels can be changed.
  bool Editable() const { return Current_.Edit != 0; }
  // The selected profile sets a constant quality (Quality) in place of a bit rate.
  bool ConstantQuality() const { return !Current_.Quality.empty(); }
  // Its range for the selected profile's encoder.
  TQualityRange QualityRange() const;
  // The selected profile is made to fit a size, in two passes.
  bool SizeLimited() const { return !Current_.SizeLimit.empty(); }

  // The profile change: Index outside the list selects none.
  void SelectProfile(int Index);
  // The factory values of the selected profile, from VideoFormat.dat.
  void RestoreVideoDefaults();
  void RestoreAudioDefaults();

  // Selected item of each list, -1 for none.
  int FrameSize = -1, VideoBitrate = -1, Framerate = -1;
  int AudioBitrate = -1, SampleRate = -1, Channels = -1;
  int Quality = -1;  // the constant quality, for a profile that has one

  // Finds the encoders; set by callers that load the media libraries.
  TEncoderLookup EncoderPresent;

  // The output folder field: "Same as source file" or a folder.
  std::string OutputFolder{SameAsSource};
  bool Overwrite = false;
  bool SamePath() const { return SamePath_; }
  void ChooseSamePath();    // the field shows "Same as source file"
  void ChooseOutputPath();  // the field shows the stored RecentOutputFolder
  // Where the folder browser starts: the field, or the source's folder.
  std::string BrowseStart(const TSourceFacts* Source) const;

  TInputOptions BuildInputOptions(const TSourceFacts& Source) const;
  TOutputOptions BuildOutputOptions(const TSourceFacts& Source, const TFileExists& Exists = FileExistsOnDisk) const;
  // The selected profile's list values and the folder choices, into Tessavid.ini.
  void SaveSettings() const;

  const TIniFile& Settings() const { return Settings_; }

 private:
  void SelectItems();

  TIniFile Settings_, Factory_;
  std::vector<std::string> Titles_;
  int Profile_ = -1;
  TVideoFormats Current_;
  bool SamePath_ = true;
};

}  // namespace profiles
