#pragma once
// Test helper: opens a media file through the binding and decodes every stream to the
// end, so that a test can check what a job wrote.
#include <string>
#include <vector>

#include "media/MediaLibraries.h"

struct TStreamReport {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  int Packets = 0;
  int Frames = 0;        // pictures, audio frames or subtitles
  int64_t Samples = 0;   // audio
  double First = 0;      // seconds: start of the first frame
  double End = 0;        // seconds: end of the last frame (time + duration)
  double Played = 0;     // seconds: the frames' durations added up (gaps in the times left out)
  int Width = 0, Height = 0;
  int SampleRate = 0, Channels = 0;
  int Format = -1;       // decoded pixel or sample format
  int DecodeErrors = 0;
};

struct TFileReport {
  bool Opened = false;
  std::string Error;
  std::string Format;  // container format name
  std::vector<TStreamReport> Streams;
  const TStreamReport* First(AVMediaType Type) const;
  int Count(AVMediaType Type) const;
  int DecodeErrors() const;
};

TFileReport DecodeFile(const std::string& Path);

// Loads the media libraries once for the test process; false with a message on failure.
bool LoadLibrariesForTest(std::string& Error);
