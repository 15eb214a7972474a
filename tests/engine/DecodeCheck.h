#pragma once
// Test helper: opens a media file through the binding and decodes every stream to the
// end, so that a test can check what a job wrote.
#include <map>
#include <string>
#include <vector>

#include "media/MediaLibraries.h"

using TTags = std::map<std::string, std::string>;  // keys in lower case

// Where a picture is not black (the rest is padding), in pixels of the decoded frame.
struct TPictureBox {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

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

  // As the container declares it.
  int Index = 0;
  int Disposition = 0;   // AV_DISPOSITION_*
  bool Hidden = false;   // a stream the demuxer reads for itself (such as a chapter track)
  TTags Tags;            // language, title, comment ...
  double StartTime = -1; // seconds; -1 when none is declared
  double Duration = -1;  // seconds; -1 when none is declared
  AVRational FrameRate{0, 1}, AverageFrameRate{0, 1};  // r_frame_rate, avg_frame_rate
  int Profile = -99;     // FF_PROFILE_*, FF_PROFILE_UNKNOWN when not known
  double Rotation = 0;   // degrees clockwise a player turns the picture (display matrix, else "rotate")
  int FieldOrder = 0;    // AVFieldOrder
  int Primaries = 2, Transfer = 2, Matrix = 2;  // AVCOL_*: 2 is unspecified

  // Of the decoded pictures.
  int Depth = 0;                            // bits of the luma samples
  int ChromaShiftX = -1, ChromaShiftY = -1; // log2 of the chroma subsampling
  int InterlacedFrames = 0, TopFieldFirstFrames = 0;
  // Of the seventh picture (or the last, when there are fewer): its sample aspect ratio, where it
  // is not black, and how much its lines comb (the mean of |2 L(y) - L(y-1) - L(y+1)| / 2
  // over the luma inside the box, on the 8-bit scale; woven fields of moving content
  // give tens, progressive pictures a few units).
  AVRational SampleAspect{0, 1};
  TPictureBox Picture;
  double Combing = -1;

  bool IsCover() const { return Disposition & AV_DISPOSITION_ATTACHED_PIC; }
  std::string Tag(const std::string& Key) const;
  // The shape a player shows: the non-black box at its pixel aspect, turned by Rotation.
  double ShownAspect() const;
};

struct TChapter {
  double Start = 0, End = 0;  // seconds
  std::string Title;
};

struct TFileReport {
  bool Opened = false;
  std::string Error;
  std::string Format;  // container format name
  std::vector<TStreamReport> Streams;
  TTags Tags;  // the file's own
  std::vector<TChapter> Chapters;
  double Duration = -1;  // seconds, as the container declares it; -1 when unknown
  const TStreamReport* First(AVMediaType Type) const;
  int Count(AVMediaType Type) const;
  int DecodeErrors() const;
  // The streams of Type a player plays: no attached picture, no hidden stream.
  std::vector<const TStreamReport*> Tracks(AVMediaType Type) const;
  const TStreamReport* Cover() const;  // the first attached picture
  std::string Tag(const std::string& Key) const;
};

TFileReport DecodeFile(const std::string& Path);

// Every packet of a file in the order it is stored: stream, times, flags and bytes
// (containers with a random identifier in their header differ there only); empty when
// it does not open.
std::string PacketsOf(const std::string& Path);

// Loads the media libraries once for the test process; false with a message on failure.
bool LoadLibrariesForTest(std::string& Error);
