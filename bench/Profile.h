#pragma once
// The conversion both sides of the benchmark perform: a DivX-style AVI at 640x360
// (MPEG-4 part 2, 2000 kbit/s, tag DIVX) with MP2 audio at 128 kbit/s, 44100 Hz stereo.
// The engine gets it as options; the baseline sets the same fields by hand.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using OptionList = std::vector<std::pair<std::string, std::string>>;

struct TProfile {
  std::string VideoCodec = "mpeg4";
  std::string VideoTag = "DIVX";
  int64_t VideoBitRate = 2000000;
  int Width = 640, Height = 360;
  std::string AudioCodec = "mp2";
  int64_t AudioBitRate = 128000;
  int SampleRate = 44100, Channels = 2;
  std::string Extension = ".avi";

  // The output options as the conversion component hands them over (after the input
  // is open, since opening an input takes over its rates and sizes).
  OptionList EngineOptions() const {
    return {{"vcodec", VideoCodec},
            {"vtag", VideoTag},
            {"b", std::to_string(VideoBitRate / 1000) + "k"},
            {"s", std::to_string(Width) + "x" + std::to_string(Height)},
            {"acodec", AudioCodec},
            {"ab", std::to_string(AudioBitRate / 1000) + "k"},
            {"ar", std::to_string(SampleRate)},
            {"ac", std::to_string(Channels)}};
  }
  std::string Describe() const {
    return VideoCodec + " (tag " + VideoTag + ") " + std::to_string(VideoBitRate / 1000) + " kbit/s " +
           std::to_string(Width) + "x" + std::to_string(Height) + " + " + AudioCodec + " " +
           std::to_string(AudioBitRate / 1000) + " kbit/s " + std::to_string(SampleRate) + " Hz " +
           std::to_string(Channels) + " ch, " + Extension;
  }
};

}  // namespace bench
