#pragma once
// The media probe: opens a media file through the demuxer without decoding it and
// describes the container and its audio and video streams.
#include <cstdint>
#include <memory>
#include <string>

#include "media/LibPtr.h"
#include "media/MemoryInput.h"

// Container facts. Numbers are -1 and texts all zero bytes when nothing is loaded.
struct TFileInfo {
  int64_t StartTime;  // microseconds
  int64_t Duration;   // microseconds
  int32_t BitRate;    // bit/s
  int64_t Timestamp;  // creation time, microseconds since 1970-01-01 00:00 UTC
  char Title[512];
  char Author[512];
  char Copyright[512];
  char Comment[512];
  char Album[512];
  int32_t Year;
  int32_t Track;
  char Genre[32];
};

// One audio stream. StartTime and Duration are in the stream's time base as stored
// (AV_NOPTS_VALUE when unknown); the Us fields stay -1 then.
struct TAudioStreamInfo {
  char Language[4];
  char CodecName[32];
  int64_t StartTime;
  int64_t StartTimeUs;
  int64_t Duration;
  int64_t DurationUs;
  int32_t BitRate;
  int32_t ChannelCount;
  int32_t SampleRate;
  int32_t SampleFormat;  // AVSampleFormat
};

// One video stream; height comes before width.
struct TVideoStreamInfo {
  char Language[4];
  char CodecName[32];
  int64_t StartTime;
  int64_t StartTimeUs;
  int64_t Duration;
  int64_t DurationUs;
  int32_t BitRate;
  int32_t Height;
  int32_t Width;
  float AspectRatio;     // display aspect ratio
  int32_t PixelFormat;   // AVPixelFormat
  int32_t FrameRateNum;  // the stream's real base frame rate
  int32_t FrameRateDen;
};

class TCustomAVProbe {
 public:
  TCustomAVProbe();
  virtual ~TCustomAVProbe();
  TCustomAVProbe(const TCustomAVProbe&) = delete;
  TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

  // Opens and analyses a file; false with LastError set on failure. An empty
  // FormatName lets the library detect the format.
  bool LoadFile(const std::string& FileName, const std::string& FormatName = "");
  // The same for Size bytes at Data, read through a byte stream of the probe's own and
  // named Name in the description and messages. The bytes must stay as they are until
  // Close or the next load.
  bool LoadMemory(const uint8_t* Data, size_t Size, const std::string& Name,
                  const std::string& FormatName = "");
  // Describes a context that someone else opened; the probe never closes it.
  virtual void AttachContext(AVFormatContext* Context);
  // Forgets the loaded file, closing the context only when the probe opened it.
  virtual void Close();

  void GetFileInfo(TFileInfo& Info) const;
  // A negative Index means the first stream of that kind.
  void GetAudioStreamInfo(int Index, TAudioStreamInfo& Info) const;
  void GetVideoStreamInfo(int Index, TVideoStreamInfo& Info) const;

  std::string FileName() const;
  int64_t FileSize() const;

  // Raises std::runtime_error unless the libraries the probe needs are resolved.
  static void CheckLibraries();

  const std::string& LastError() const { return LastError_; }
  const std::string& FormatName() const { return FormatName_; }
  int StreamCount() const { return StreamCount_; }
  int ProgramCount() const { return ProgramCount_; }
  int AudioStreamCount() const { return AudioStreamCount_; }
  int VideoStreamCount() const { return VideoStreamCount_; }
  int SubtitleStreamCount() const { return SubtitleStreamCount_; }
  int FirstAudioStream() const { return FirstAudioStream_; }
  int FirstVideoStream() const { return FirstVideoStream_; }
  int FirstSubtitleStream() const { return FirstSubtitleStream_; }

  // The described context (null when nothing is loaded), and its demuxer's name.
  const AVFormatContext* Context() const { return Context_; }
  std::string InputFormatName() const;

 private:
  bool Open(const std::string& Name, const std::string& FormatName, std::unique_ptr<media::TMemoryInput> Memory);
  void Recount();
  const AVStream* StreamFor(int& Index, int FirstOfKind, AVMediaType Kind, const char* KindName) const;

  AVFormatContext* Context_ = nullptr;
  // The byte stream of a load from memory; declared before the context that reads it,
  // so that it goes after it.
  std::unique_ptr<media::TMemoryInput> Memory_;
  media::InputContextPtr Owned_;  // set when the probe opened Context_ itself
  std::string LastError_;
  std::string FormatName_;
  int StreamCount_ = -1;
  int ProgramCount_ = -1;
  int AudioStreamCount_ = -1;
  int VideoStreamCount_ = -1;
  int SubtitleStreamCount_ = -1;
  int FirstAudioStream_ = -1;
  int FirstVideoStream_ = -1;
  int FirstSubtitleStream_ = -1;
};

// The probe that the component and the engine create. It reserves resources for
// decoding pictures; nothing creates them yet, Close releases whichever exist.
class TAVProbe : public TCustomAVProbe {
 public:
  TAVProbe() = default;
  ~TAVProbe() override;
  void Close() override;

 private:
  void ReleaseDecoding();

  media::CodecContextPtr Decoder_;
  media::ScalerPtr Scaler_;
  media::LibraryMemoryPtr<uint8_t> FrameBuffer_;
  bool Decoding_ = false;
  int FrameCount_ = 0;
};
