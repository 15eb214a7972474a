#pragma once
// The conversions the benchmark measures: three targets from the 720p H.264 + AAC clip.
// The engine gets each as options; the floor sets the same fields by hand.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using OptionList = std::vector<std::pair<std::string, std::string>>;

struct TProfile {
  std::string Name;  // short, for the tables
  std::string VideoCodec;
  std::string VideoTag;  // four characters, or empty
  int64_t VideoBitRate = 0;
  int Width = 0, Height = 0;
  std::string AudioCodec;
  int64_t AudioBitRate = 0;
  int SampleRate = 0, Channels = 2;
  std::string Extension;

  // The output options as the conversion component hands them over (after the input
  // is open, since opening an input takes over its rates and sizes).
  OptionList EngineOptions() const {
    OptionList Options = {{"vcodec", VideoCodec},
                          {"b", std::to_string(VideoBitRate / 1000) + "k"},
                          {"s", std::to_string(Width) + "x" + std::to_string(Height)},
                          {"acodec", AudioCodec},
                          {"ab", std::to_string(AudioBitRate / 1000) + "k"},
                          {"ar", std::to_string(SampleRate)},
                          {"ac", std::to_string(Channels)}};
    if (!VideoTag.empty()) Options.insert(Options.begin() + 1, {"vtag", VideoTag});
    return Options;
  }
  std::string Describe() const {
    return VideoCodec + (VideoTag.empty() ? "" : " (tag " + VideoTag + ")") + " " +
           std::to_string(VideoBitRate / 1000) + " kbit/s " + std::to_string(Width) + "x" + std::to_string(Height) +
           " + " + AudioCodec + " " + std::to_string(AudioBitRate / 1000) + " kbit/s " + std::to_string(SampleRate) +
           " Hz " + std::to_string(Channels) + " ch, " + Extension;
  }
};

// MPEG-4 part 2 for a portable player, DVD-sized MPEG-2, and H.264 with x264's default
// (medium) settings.
inline const std::vector<TProfile>& Targets() {
  static const std::vector<TProfile> List = {
      {"mpeg4", "mpeg4", "", 768000, 320, 240, "aac", 128000, 44100, 2, ".mp4"},
      {"mpeg2", "mpeg2video", "", 6000000, 720, 576, "ac3", 448000, 48000, 2, ".vob"},
      {"h264", "libx264", "", 1000000, 640, 360, "aac", 128000, 44100, 2, ".mp4"},
  };
  return List;
}

}  // namespace bench
