// The settings file Tessavid.ini as the programs read it: every section and key of the
// input through the settings reader, the preferences, and the options dialog's state
// over the stored profiles (each profile selected, its defaults restored, its output
// record built), beside the shipped VideoFormat.dat. Writes must keep what they do not
// change: a value written reads back, every other value reads as before, and the
// preferences and the dialog's choices read back as they were saved.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "FuzzSupport.h"
#include "IniNames.h"
#include "profiles/Preferences.h"
#include "profiles/VideoFormats.h"

namespace {

using profiles::TIniFile;

constexpr size_t kMaxNames = 12;
constexpr int kMaxProfiles = 4;

// A value written under a plain name reads back as written, and nothing else changes.
void CheckWrite(const TIniFile& Settings, const std::vector<std::pair<std::string, std::string>>& Names,
                const std::string& Section, const std::string& Key, const std::string& Value) {
  std::vector<std::string> before;
  for (const auto& [section, key] : Names) before.push_back(Settings.ReadString(section, key, "\x01"));
  Settings.WriteString(Section, Key, Value);
  FUZZ_CHECK(Settings.ReadString(Section, Key, "\x01") == Value);
  FUZZ_CHECK(Settings.SectionExists(Section));
  for (size_t i = 0; i < Names.size(); ++i) {
    const auto& [section, key] = Names[i];
    if (fuzz::SameName(section, Section) && fuzz::SameName(key, Key)) continue;
    FUZZ_CHECK(Settings.ReadString(section, key, "\x01") == before[i]);
  }
}

void CheckProfiles(const std::string& Folder, const TIniFile& Settings) {
  profiles::TConvertOptions options(Folder, Settings);
  const profiles::TSourceFacts source{"/videos/holiday clip.avi", ""};
  const int count = std::min<int>(int(options.Titles().size()), kMaxProfiles);
  for (int i = -1; i < count; ++i) {
    options.SelectProfile(i);
    (void)options.Group(i);
    (void)options.Unavailable(i);
    (void)options.QualityRange();
    options.RestoreVideoDefaults();
    options.RestoreAudioDefaults();
    try {
      const TOutputOptions out = options.BuildOutputOptions(source, [](const std::string&) { return false; });
      FUZZ_CHECK(!out.FileName.empty());
    } catch (const profiles::EListIndexError&) {
      // a list with no selection, as the dialog refuses it
    }
  }
}

// The dialog's choices saved and loaded again are the same choices.
void CheckSavedChoices(const std::string& Folder, const TIniFile& Settings) {
  profiles::TConvertOptions saved(Folder, Settings);
  saved.SaveSettings();
  const profiles::TConvertOptions loaded(Folder, Settings);
  FUZZ_CHECK(loaded.Profile() == saved.Profile());
  FUZZ_CHECK(loaded.FrameSize == saved.FrameSize && loaded.VideoBitrate == saved.VideoBitrate);
  FUZZ_CHECK(loaded.Framerate == saved.Framerate && loaded.AudioBitrate == saved.AudioBitrate);
  FUZZ_CHECK(loaded.SampleRate == saved.SampleRate && loaded.Channels == saved.Channels);
  FUZZ_CHECK(loaded.Quality == saved.Quality);
  FUZZ_CHECK(loaded.SamePath() == saved.SamePath() && loaded.OutputFolder == saved.OutputFolder);
  FUZZ_CHECK(loaded.Overwrite == saved.Overwrite);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const fuzz::TScratchFolder& folder = fuzz::TScratchFolder::Get();
  static const std::string factory = folder.Copy("VideoFormat.dat", TESSAVID_DATA_DIR "/VideoFormat.dat");
  const std::string_view text = fuzz::Text(Data, Size);
  const TIniFile settings(folder.Write("Tessavid.ini", text));

  const auto names = fuzz::IniNames(text, kMaxNames);
  for (const auto& [section, key] : names) {
    (void)settings.ReadString(section, key, "");
    (void)settings.ReadInteger(section, key, -7);
    (void)settings.ReadBool(section, key, true);
    (void)settings.SectionExists(section);
  }

  CheckProfiles(folder.Path(), settings);

  const profiles::TPreferences preferences = profiles::LoadPreferences(settings);
  FUZZ_CHECK(preferences.ConversionsAtOnce >= 1 && preferences.ConversionsAtOnce <= 64);
  profiles::SavePreferences(settings, preferences);
  FUZZ_CHECK(profiles::LoadPreferences(settings) == preferences);

  CheckSavedChoices(folder.Path(), settings);

  // A key of the file's own first section, and one of a section it may not have.
  const std::string section = names.empty() ? "Options" : fuzz::PlainName(names.front().first);
  const std::string key = names.empty() ? "Key" : fuzz::PlainName(names.front().second);
  const auto after = fuzz::IniNames(fuzz::ReadFile(settings.FileName()), kMaxNames);
  CheckWrite(settings, after, section, key, "written value");
  CheckWrite(settings, fuzz::IniNames(fuzz::ReadFile(settings.FileName()), kMaxNames), "Added Section", "Added",
             "1");
  return 0;
}
