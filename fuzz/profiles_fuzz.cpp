// The factory profiles VideoFormat.dat as the options dialog reads them, under the
// shipped Tessavid.ini: every stored profile selected and its factory values restored,
// its quality range and output record built, and every profile of the input read as a
// record and checked against encoder lookups that find all, none or some encoders.
#include <algorithm>

#include "FuzzSupport.h"
#include "IniNames.h"
#include "profiles/VideoFormats.h"

namespace {

constexpr int kMaxProfiles = 4;

bool SomeEncoders(const std::string& Name) { return Name.size() % 2 == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const fuzz::TScratchFolder& folder = fuzz::TScratchFolder::Get();
  static const std::string shipped = folder.Copy("Tessavid.ini", TESSAVID_DATA_DIR "/Tessavid.ini");
  const std::string_view text = fuzz::Text(Data, Size);
  const profiles::TIniFile factory(folder.Write("VideoFormat.dat", text));

  profiles::TConvertOptions options(folder.Path(), profiles::TIniFile(shipped));
  options.EncoderPresent = SomeEncoders;
  const profiles::TSourceFacts source{"clip", "avi"};
  const int count = std::min<int>(int(options.Titles().size()), kMaxProfiles);
  for (int i = 0; i < count; ++i) {
    options.SelectProfile(i);
    options.RestoreVideoDefaults();
    options.RestoreAudioDefaults();
    const profiles::TQualityRange range = options.QualityRange();
    FUZZ_CHECK(range.Lowest <= range.Default && range.Default <= range.Highest);
    if (options.ConstantQuality()) FUZZ_CHECK(options.Quality >= range.Lowest && options.Quality <= range.Highest);
    try {
      // The first two names are taken.
      const TOutputOptions out = options.BuildOutputOptions(source, [n = 0](const std::string&) mutable { return n++ < 2; });
      FUZZ_CHECK(out.FileName.rfind("clip_(new", 0) == 0);
    } catch (const profiles::EListIndexError&) {
      // a list with no selection, as the dialog refuses it
    }
  }

  // Each profile the input names, read as a record.
  std::vector<std::string> sections;
  for (const auto& [section, key] : fuzz::IniNames(text, 64))
    if (sections.empty() || sections.back() != section) sections.push_back(section);
  for (const std::string& section : sections) {
    if (section.rfind("VideoFormat", 0) != 0) continue;
    const std::string number = section.substr(11);
    if (number.empty() || number.size() > 3 || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    const profiles::TVideoFormats record = profiles::ReadVideoFormats(factory, std::stoi(number));
    for (const profiles::TEncoderLookup& lookup :
         {profiles::TEncoderLookup(), profiles::TEncoderLookup([](const std::string&) { return false; }),
          profiles::TEncoderLookup(SomeEncoders)}) {
      (void)profiles::MissingEncoderReason(record, lookup);
      (void)profiles::VideoCodecOfKey(record.VideoFormat, lookup);
    }
    (void)profiles::AudioCodecOfKey(record.AudioFormat);
    (void)profiles::VideoEncodersOfKey(record.VideoFormat);
  }
  return 0;
}
