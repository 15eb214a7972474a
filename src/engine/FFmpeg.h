#pragma once
// The transcoding engine: one object per conversion job. Options arrive as name/value
// pairs in a command-line transcoder's vocabulary, files are opened, and the job runs
// the demux-decode-process-encode-mux loop on a worker thread.
//
// The implementation is split by stage: Options.cpp (object, option table, handlers),
// Input.cpp, Output.cpp, Presets.cpp, and the transcoding stages beside them.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media/LibPtr.h"

class TAVProbe;

// Every failure the engine raises itself.
class FFMpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that does not parse as a number: "'%s' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The codec-tag length check fails with an assertion error of its own.
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

constexpr int MAX_FILE_COUNT = 20;
constexpr int MAX_STREAMS = 20;
constexpr int MAX_STREAM_MAPS = MAX_FILE_COUNT * MAX_STREAMS;

struct StreamMap {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  int32_t SyncFileIndex = 0;
  int32_t SyncStreamIndex = 0;
};

struct TMetaDataMap {
  int32_t OutFile = 0;
  int32_t InFile = 0;
};

// An opened input container and one decoder context per stream, kept in step with
// the stream's codec parameters.
struct TInputFile {
  media::InputContextPtr Context;
  std::vector<media::CodecContextPtr> Codecs;
  AVFormatContext* get() const { return Context.get(); }
};

// An output container, one encoder context per stream, and the private encoder and
// muxer options that the generic option tables did not know; they are handed to the
// encoder and the muxer when those open.
struct TOutputFile {
  std::string FileName;
  media::OutputContextPtr Context;
  std::vector<media::CodecContextPtr> Codecs;
  std::vector<media::DictionaryPtr> EncoderOptions;
  media::DictionaryPtr MuxerOptions;
  AVFormatContext* get() const { return Context.get(); }
};

// Every option field and its default; ResetOptions assigns a fresh TOptionState.
struct TOptionState {
  const AVInputFormat* InputFormat = nullptr;    // f, for the next input
  const AVOutputFormat* OutputFormat = nullptr;  // f, for the next output
  int64_t RecordingTime = std::numeric_limits<int64_t>::max();  // t, microseconds
  int64_t LimitFileSize = 0;                                      // fs, bytes
  int64_t StartTime = 0;                                          // ss, microseconds
  int64_t InputTsOffset = 0;                                      // itsoffset, microseconds
  int64_t RecordingTimestamp = 0;                                 // timestamp, seconds
  std::string Title, Author, Copyright, Comment, Genre, Album;
  int32_t Year = 0, Track = 0;
  int32_t ProgramId = 0;
  int32_t LoopInput = 0;
  int32_t LoopOutput = -1;
  int32_t RateEmu = 0;  // re
  bool CopyTs = false;
  int32_t Shortest = 0;
  float DtsDeltaThreshold = 10.0f;
  int32_t InputSync = 0;  // isync
  bool ExitOnError = false;  // xerror
  int32_t DoPktDump = 0, DoHexDump = 0;
  float MuxMaxDelay = 0.7f, MuxPreload = 0.5f;
  int32_t Verbose = 1;  // v
  std::string VstatsFilename;
  int32_t DoPass = 0;
  std::string PassLogFilename;
  int32_t MaxFrames[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};  // video, audio, data, subtitle
  AVRational FrameRate = {0, 0};  // r
  int32_t FrameWidth = 0, FrameHeight = 0;  // s
  float FrameAspectRatio = 0.0f;
  int32_t FramePixFmt = -1;  // AV_PIX_FMT_NONE
  int32_t AudioSampleFmt = -1;  // AV_SAMPLE_FMT_NONE
  int32_t FrameTopBand = 0, FrameBottomBand = 0, FrameLeftBand = 0, FrameRightBand = 0;
  int32_t FramePadTop = 0, FramePadBottom = 0, FramePadLeft = 0, FramePadRight = 0;
  int32_t PaddingColor[3] = {16, 128, 128};  // Y, U, V
  int32_t IntraOnly = 0;
  int32_t VideoDisable = 0;  // vn
  int32_t VideoDiscard = 0;  // vdt
  float VideoQScale = 0.0f;
  std::string VideoRcOverride;
  std::string VideoCodecName;
  int32_t VideoStreamCopy = 0;
  int32_t MeThreshold = 0;
  int32_t SameQuality = 0;
  int32_t DoDeinterlace = 0;
  int32_t DoPsnr = 0;
  bool UsingVhook = false;
  std::string VFilters;
  std::vector<uint16_t> IntraMatrix, InterMatrix;  // 64 coefficients each when set
  int32_t TopFieldFirst = -1;
  int32_t IntraDcPrecision = 8;
  int32_t VideoCodecTag = 0;
  int32_t QpHist = 0;
  int32_t VideoGlobalHeader = 0;
  int32_t VideoSyncMethod = -1;
  int32_t VideoChannel = 0;
  std::string VideoStandard;  // tvstd
  int32_t AudioSampleRate = 44100;
  int32_t AudioChannels = 2;
  float AudioQScale = -99999.0f;
  int32_t AudioDisable = 0;
  std::string AudioCodecName;
  int32_t AudioStreamCopy = 0;
  int32_t AudioCodecTag = 0;
  int32_t AudioVolume = 256;
  std::string AudioLanguage;
  int32_t AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  int32_t SubtitleDisable = 0;
  std::string SubtitleCodecName;
  int32_t SubtitleStreamCopy = 0;
  std::string SubtitleLanguage;
  // state that no option name sets
  int32_t SwsFlags = 4;  // SWS_BICUBIC
  int32_t ThreadCount = 1;
  int32_t UsingPgmYuv = 0;
  bool UseVideoFilters = false;
};

// Run statistics of one job.
struct TRunStatistics {
  int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
  int32_t DupFrames = 0, DropFrames = 0;
  int64_t TimerStart = 0;
};

class TCustomFFmpeg {
 public:
  using LogSlot = std::function<void(TCustomFFmpeg& Engine, int Level, const std::string& Text)>;
  using TerminateSlot = std::function<void(TCustomFFmpeg& Engine)>;

  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  void InitContexts();
  void ResetOptions();
  void ReleaseFiles();

  // ---- options (Options.cpp) ----
  void ApplyOption(const std::string& Name, const std::string& Value);
  bool ApplyGenericOption(const std::string& Name, const std::string& Value);
  bool ApplyGenericOption(const std::string& Name, int64_t Value);
  void ApplyRecordedOptions(void* Target, void* Source, int Flags);
  bool FindCodecId(const std::string& Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId);

  // ---- files and streams (Input.cpp, Output.cpp) ----
  bool OpenInputFile(const std::string& FileName);
  bool OpenOutputFile(const std::string& FileName);

  // ---- state read by the component and the transcoding stages ----
  const TOptionState& Options() const { return Opt; }
  int InputFileCount() const { return int(InputFiles.size()); }
  int OutputFileCount() const { return int(OutputFiles.size()); }
  const std::string& LastError() const { return LastError_; }
  int32_t TotalOutputDuration() const { return TotalOutputDuration_; }

  LogSlot LogHandler;
  TerminateSlot TerminateHandler;
  int64_t ProgressIntervalUs = 500000;

 protected:
  void Log(int Level, const std::string& Text);

  TOptionState Opt;
  TRunStatistics Stats;

  std::vector<TInputFile> InputFiles;
  std::array<int64_t, MAX_FILE_COUNT> InputTsOffsets{};
  std::array<std::array<double, MAX_STREAMS>, MAX_FILE_COUNT> InputTsScales{};
  std::vector<TOutputFile> OutputFiles;
  std::vector<StreamMap> StreamMaps;
  std::vector<TMetaDataMap> MetaDataMaps;
  // Bitstream-filter chains per output file and stream, and the pending chains of the
  // next video, audio and subtitle stream; each chain applies its filters in order.
  using BitstreamFilterChain = std::vector<media::BitstreamFilterPtr>;
  std::array<std::array<BitstreamFilterChain, MAX_STREAMS>, MAX_FILE_COUNT> StreamBitstreamFilters;
  std::array<BitstreamFilterChain, 3> PendingBitstreamFilters;  // video, audio, subtitle

  // Defaults contexts that collect generic library options.
  std::array<media::CodecContextPtr, 5> CodecDefaults;  // by media type
  media::OutputContextPtr FormatDefaults;
  media::ScalerPtr ScalerDefaults;
  std::vector<std::string> RecordedOptionNames;

  // Run state
  std::atomic<bool> Running{false}, StopRequested{false}, Completed{false}, Terminated{false};
  bool ExceptionRaised = false;
  std::string ErrorMessage;
  std::string LastError_;
  int32_t TotalOutputDuration_ = -1;
  int64_t PreviewIntervalUs = 100000;
  bool PreviewSwitch = false;
};
