#pragma once
// The transcoding engine: one object per conversion job. Options arrive as name/value
// pairs in a command-line transcoder's vocabulary, files are opened, and the job runs
// the demux-decode-process-encode-mux loop on a worker thread.
//
// The implementation is split by stage: Options.cpp (object, option table, handlers),
// Input.cpp, Output.cpp, Presets.cpp, and the transcoding stages beside them.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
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
#include "engine/StageClock.h"
#include "engine/StagedOutput.h"

class TAVProbe;
class TEngineWorker;
struct TStreamTables;
struct TInputStreamState;
struct TOutputStreamState;
struct TFrameHookState;  // Hooks.cpp, Preview.cpp
class TReader;           // Reader.h
class TQueueSink;        // Pipeline.h
struct TScaleTarget;     // ScaleStage.h
struct TStageItem;
template <typename T>
class TFrameQueue;       // FrameQueue.h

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

// ---- frame hooks: types shared with the component (Converter.h) ----
// What the hook libraries do with one picture: run on it, skip it, or switch off for
// the rest of the job. One byte, as in the event.
enum THookAction : uint8_t { haContinue, haIgnore, haStop };
class TBitmap24;  // the 24-bit picture handed to the custom hook

constexpr int MAX_FILE_COUNT = 20;
constexpr int MAX_STREAMS = 20;
constexpr int MAX_STREAM_MAPS = MAX_FILE_COUNT * MAX_STREAMS;

// Serialises every codec open and close and every stream probe of all engines.
inline std::mutex CodecLock;
// Guards every engine's preview switch.
inline std::mutex PreviewLock;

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
  bool RateEmu = false;  // option re: read this input at its native rate
  int64_t OriginUs = 0;  // where its reading starts on the job's corrected time line, microseconds
  // How far reading got on the file's own time line (microseconds, before any start,
  // offset or discontinuity correction): the latest end of a packet (time + length), and
  // that packet's length. The end-of-input check compares it with what the file declares.
  int64_t ReadEndUs = INT64_MIN;
  int64_t ReadEndFrameUs = 0;
  int64_t ZerosCheckedTo = -1;  // byte position up to which what follows was found to be media
  AVFormatContext* get() const { return Context.get(); }
};

// An output container, one encoder context per stream, and the private encoder and
// muxer options that the generic option tables did not know; they are handed to the
// encoder and the muxer when those open.
struct TOutputFile {
  std::string FileName;
  // Declared before the container: the byte stream closes before the temporary file of
  // an output that never committed is removed.
  engine_io::TStagedOutput Staged;
  media::OutputContextPtr Context;
  std::vector<media::CodecContextPtr> Codecs;
  std::vector<bool> StreamCopy;  // per stream: packets are copied, not encoded
  // The muxer needs a sound track that no input has: the audio stream is fed silence
  // in step with the video.
  bool SilentAudio = false;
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
  bool FrameSizeGiven = false;  // s named after the last video input set the size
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
  // Whether the option table handles Name itself; every name it handles, in its order.
  static bool IsOptionName(const std::string& Name);
  static std::vector<std::string> OptionNames();
  // The library's current name for a generic option named as older libraries did
  // ("gop" is "g"); other names as they are.
  static std::string LibraryOptionName(const std::string& Name);
  bool ApplyGenericOption(const std::string& Name, const std::string& Value);
  bool ApplyGenericOption(const std::string& Name, int64_t Value);
  void ApplyRecordedOptions(void* Target, void* Source, int Flags);
  bool FindCodecId(const std::string& Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId);
  // Typed setters: each sets the state of the option named in its comment, with that
  // option's checks and messages.
  void SetFormat(const std::string& Name);        // f: next input and next output
  void SetInputFormat(const std::string& Name);   // f, next input only
  void SetOutputFormat(const std::string& Name);  // f, next output only
  void SetFrameRate(const std::string& Rate);     // r
  void SetFrameSize(const std::string& Size);     // s
  void SetAspect(const std::string& Aspect);      // aspect
  void SetCropTop(int32_t Pixels);                // croptop (and the three others)
  void SetCropBottom(int32_t Pixels);
  void SetCropLeft(int32_t Pixels);
  void SetCropRight(int32_t Pixels);
  void SetPadTop(int32_t Pixels);                 // padtop (and the three others)
  void SetPadBottom(int32_t Pixels);
  void SetPadLeft(int32_t Pixels);
  void SetPadRight(int32_t Pixels);
  void SetPadColor(int32_t Color);                // padcolor: red in the low byte
  void SetPixelFormat(const std::string& Name);   // pix_fmt (not "list")
  void SetSampleFormat(const std::string& Name);  // sample_fmt (not "list")
  void SetQScale(float Q);                        // qscale
  void SetPass(int32_t Pass);                     // pass
  void SetVideoCodec(const std::string& Name);    // vcodec, "copy" for a stream copy
  void SetAudioCodec(const std::string& Name);    // acodec
  void SetSubtitleCodec(const std::string& Name); // scodec
  void SetVideoTag(const std::string& Tag);       // vtag, four characters
  void SetAudioTag(const std::string& Tag);       // atag
  void SetVideoFilters(const std::string& Chain); // vfilters, kept unless empty
  bool SetBitRate(const std::string& Name, const std::string& Value);  // b, vb, ab
  void SetAudioSampleRate(int32_t Hz);            // ar, kept when above 0
  void SetAudioChannels(int32_t Channels);        // ac, kept when above 0
  void SetStartTime(int64_t Us);                  // ss, kept when above 0
  void SetProgramId(int32_t Id);                  // programid, kept when 0 or above
  void SetVolume(int32_t Volume);                 // vol, kept when 0 or above
  void SetAudioSyncMethod(int32_t Method);        // async
  void SetVideoSyncMethod(int32_t Method);        // vsync
  void SetMuxDelay(float Seconds);                // muxdelay, kept when above 0
  void SetMuxPreload(float Seconds);              // muxpreload, kept when above 0
  void SetYear(int32_t Year);                     // container year, kept when above 0
  void SetTrack(int32_t Track);                   // container track, kept when above 0
  void SetTitle(const std::string& Text);         // title (and the five others), kept unless empty
  void SetAuthor(const std::string& Text);
  void SetCopyright(const std::string& Text);
  void SetComment(const std::string& Text);
  void SetAlbum(const std::string& Text);
  void SetGenre(const std::string& Text);
  void SetRecordingTime(int32_t Ms);              // t, in milliseconds, kept when above 0
  void SetRecordingTimestamp(int64_t Seconds);    // timestamp
  void SetVerbose(int32_t Level);                 // v: also the library's log level
  void SetAudioDisable(bool Off);                 // an
  void SetVideoDisable(bool Off);                 // vn
  void SetSubtitleDisable(bool Off);              // sn
  void SetCopyTs(bool On);                        // copyts
  void SetAudioLanguage(const std::string& Language);     // alang
  void SetSubtitleLanguage(const std::string& Language);  // slang
  void SetPreviewFrames(bool On);                 // the preview switch, under PreviewLock
  // Target preset (Presets.cpp): Norm "pal", "ntsc", "film" or anything else for automatic
  // detection, which falls back to DefaultNorm.
  void ApplyTarget(const std::string& TargetName, const std::string& Norm, const std::string& DefaultNorm);

  // Encoder- and muxer-private options that no defaults context knows but some encoder
  // (MediaTypes: one bit per AVMediaType of those encoders) or muxer does. The output
  // setup hands them to avcodec_open2 / avformat_write_header; a stream's encoder that
  // does not know one leaves it unused.
  struct TPrivateOption {
    std::string Name, Value;
    bool Muxer = false;
    uint32_t MediaTypes = 0;
  };
  const std::vector<TPrivateOption>& PendingPrivateOptions() const { return PrivateOptions; }
  // As dictionaries for an encoder of MediaType and for the muxer; none when empty.
  media::DictionaryPtr PrivateEncoderOptions(AVMediaType MediaType) const;
  media::DictionaryPtr PrivateMuxerOptions() const;

  // ---- files and streams (Input.cpp, Output.cpp) ----
  bool OpenInputFile(const std::string& FileName);
  bool OpenOutputFile(const std::string& FileName);
  // Add one stream to Output (a file being opened, or the last of OutputFiles);
  // raise FFMpegException on failure.
  std::string UprightEncoderForCopy(const AVOutputFormat& Format) const;
  void NewVideoStream(TOutputFile& Output);
  void NewAudioStream(TOutputFile& Output);
  void NewSubtitleStream(TOutputFile& Output);

  // ---- transcoding (RunControl.cpp, Setup.cpp, Loop.cpp, Progress.cpp) ----
  // Frame number, frames per second, output duration (ms), quality, bit rate (kbit/s),
  // output size (bytes), total output duration (ms).
  using ProgressSlot = std::function<void(TCustomFFmpeg& Engine, int FrameNumber, int Fps,
                                          int CurrentDurationMs, float Quality, float BitRate,
                                          int64_t CurrentSize, int TotalOutputDurationMs)>;
  ProgressSlot ProgressHandler;
  // Threaded: returns the worker, held until its Resume(); otherwise runs the job here
  // and returns none. Priority 0..3: idle, lowest, below normal, normal.
  std::shared_ptr<TEngineWorker> Start(bool Threaded, int Priority);
  void RunJob();
  void FinishJob();
  void RequestStop();
  void StopJob();
  void PauseJob();
  void ResumeJob();
  bool IsRunning() const { return Running; }
  bool IsCompleted() const { return Completed; }
  bool IsTerminated() const { return Terminated; }
  bool IsExceptionRaised() const { return ExceptionRaised; }
  const std::string& GetErrorMessage() const { return ErrorMessage; }
  // A job that read to the end of an input well before the duration the input declares
  // (a file cut short, or truncated while it was read): where reading ended and the
  // declared duration, microseconds; both -1 when every input was read in full.
  struct TShortInput {
    int64_t ReachedUs = -1, DeclaredUs = -1;
  };
  const TShortInput& ShortInput() const { return ShortInput_; }
  // The temporary file that holds the unfinished output of the last job (stopped, an
  // input cut short or unreadable, a final rename the file system refused), empty when
  // the output took its final name or nothing was kept.
  const std::string& KeptPart() const { return KeptPart_; }
  // Tested by the loop before every iteration and by video output before every frame.
  bool StopPending() const { return StopRequested; }
  // The destructor's first step: asks the job to stop and waits for it (about 1 s,
  // then until the job has left the engine, so nothing it uses is released under it).
  void StopAndWaitForJob();

  // ---- state read by the component and the transcoding stages ----
  const TOptionState& Options() const { return Opt; }
  int InputFileCount() const { return int(InputFiles.size()); }
  int OutputFileCount() const { return int(OutputFiles.size()); }
  const std::string& LastError() const { return LastError_; }
  int32_t TotalOutputDuration() const { return TotalOutputDuration_; }

  // Whether a finished output takes its final name over a file that is there by then;
  // off, such a file stays and the output is kept under its temporary name.
  bool ReplaceOutput = true;
  LogSlot LogHandler;
  TerminateSlot TerminateHandler;
  int64_t ProgressIntervalUs = 500000;
  // Conversions the caller runs at once; the video codecs share the CPUs among them.
  int32_t ConversionsAtOnce = 1;
  // Threads of each video codec; 0 chooses them from the CPUs and ConversionsAtOnce.
  int32_t CodecThreads = 0;
  // Decoding on a thread of its own beside the output stages: 1 on, 0 off (one loop on
  // one thread), -1 on when the process may use more than one CPU. Jobs that read
  // several inputs, copy streams or end at a limit (t, fs, frame counts, shortest) always
  // run in one loop.
  int32_t Staged = -1;
  // Whether the last job ran staged.
  bool RanStaged() const { return RanStaged_; }
  // Where each stage of the last job spent its time.
  const std::vector<TStageTimes>& StageTimes() const { return StageTimes_; }
  // A job run to its end on this job's thread before this one starts (the first of two
  // passes, writing only statistics); stop, pause and resume reach it while it runs.
  // This job runs only when that one completed; its failure is this job's failure.
  void SetFirstPass(std::unique_ptr<TCustomFFmpeg> Job) { FirstPass_ = std::move(Job); }
  bool HasFirstPass() const { return bool(FirstPass_); }

 protected:
  void Log(int Level, const std::string& Text);

  // ---- files and streams (Input.cpp, Output.cpp) ----
  void SetUpInputStream(const std::string& FileName, int Index, AVStream& Stream, AVCodecContext& Codec);
  int OutputRow(const TOutputFile& Output) const;  // its index, or the next one while it is opened
  AVCodecID OutputCodecId(const TOutputFile& Output, AVMediaType Type, const std::string& Name);
  media::CodecContextPtr NewStreamEncoder(const TOutputFile& Output, AVMediaType Type, const std::string& Name,
                                          bool Copy, const AVCodec*& Encoder);
  AVStream* AttachOutputStream(TOutputFile& Output, media::CodecContextPtr Codec, bool Copy, int PendingChain);
  void SetGlobalHeaderFlags(AVCodecContext& Codec, AVMediaType Type, bool Global, bool Local);
  void ConfigureVideoEncoder(AVCodecContext& Codec, const AVCodec* Encoder, std::vector<RcOverride>& Overrides);
  void FitSourceSizeToChroma(AVCodecContext& Codec);
  bool WantedStreamKinds(const AVOutputFormat& Format, bool (&Wanted)[3]);
  bool BuildOutputFile(TOutputFile& Output, const std::string& FileName);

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
  // A generic option given, and the kinds of codec it was set for (AV_OPT_FLAG_*_PARAM;
  // 0: every kind whose defaults have it).
  struct TRecordedOption {
    std::string Name;
    int Kinds = 0;
  };
  std::vector<TRecordedOption> RecordedOptions;

  // ---- options (Options.cpp, Presets.cpp) ----
  friend struct TOptionHandlers;  // the option table
  void SetFormats(const std::string& Name, bool Input, bool Output);
  void SetRecordingTimeUs(int64_t Us);
  void ApplyTargetOption(const std::string& Argument);
  bool MoveCodecFlags(std::string& Value);
  bool KeepPrivateOption(const std::string& Name, const std::string& Value);
  void AddPrivateOption(TPrivateOption Option);
  std::vector<TPrivateOption> PrivateOptions;
  // Copies of the vhook texts; hook libraries may keep pointers into their arguments.
  std::vector<std::unique_ptr<char[]>> HookArgumentCopies;

  // Run state
  std::atomic<bool> Running{false}, StopRequested{false}, Completed{false}, Terminated{false};
  bool ExceptionRaised = false;
  std::string ErrorMessage;
  std::string LastError_;
  int32_t TotalOutputDuration_ = -1;
  TShortInput ShortInput_;
  // The first read of an input that failed (a system error, not its end).
  struct TReadError {
    int Code = 0;  // library error code, 0 when none
    int File = -1;
    int64_t AtUs = 0;  // input time reached
  };
  TReadError ReadError_;
  std::string KeptPart_;
  int64_t PreviewIntervalUs = 100000;
  bool PreviewSwitch = false;

  // ---- transcoding (RunControl.cpp, Setup.cpp, Loop.cpp, Progress.cpp) ----
  void Transcode();
  void SetupTranscode(TStreamTables& T);
  void BuildInputTables(TStreamTables& T);
  void BuildOutputTable(TStreamTables& T);
  void MapStreams(TStreamTables& T);
  void SetStreamParameters(TStreamTables& T, int n);
  void SetUpStreamCopy(TOutputStreamState& Ost, TInputStreamState& Ist);
  void SetUpEncoding(TOutputStreamState& Ost, TInputStreamState& Ist, int n);
  void SetUpVideoGeometry(TOutputStreamState& Ost, TInputStreamState& Ist);
  void SetUpPassLog(TOutputStreamState& Ost, int n);
  void LogStreamMapping(TStreamTables& T);
  void OpenOutputEncoders(TStreamTables& T);
  void OpenInputDecoders(TStreamTables& T);
  void StartCopiesAtKeyFrame(TStreamTables& T);
  void CopyMetaData();
  void WriteHeaders(TStreamTables& T);
  // Reading and decoding belong to the reader (Reader.cpp); what it hands on goes to the
  // output stages below, through the sink of OutputSink.h.
  friend class TReader;
  friend class TOutputSink;
  void MainLoop(TStreamTables& T);
  int FindProgramStream(TStreamTables& T, AVMediaType MediaType, int WantedProgram);
  int SilenceSource(const TStreamTables& T, TOutputStreamState& Ost);
  void OutputFrame(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVFrame* Frame);
  void CopyPacket(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket& Pkt);
  // Copied packets (output time base) to the muxer, each with a presentation time
  // (CopyTimes.cpp); End: the stream has ended, nothing waits any longer.
  void WriteCopiedPacket(TOutputStreamState& Ost, const TInputStreamState& Ist, media::PacketPtr Pkt);
  void ReleaseHeldCopies(TOutputStreamState& Ost, bool End);
  void MuxCopiedPacket(TOutputStreamState& Ost, AVPacket& Pkt);
  // After the decoders were drained (or a stop): trailers, report, final names.
  void FinishOutputs(TStreamTables& T);
  // The output stages (Loop.cpp), as the reader's sink calls them.
  void DecodeFailed(const std::string& Text);
  void PacketDone(TStreamTables& T);
  void CopyPackets(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVPacket& Pkt);
  void OutputSubtitles(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVSubtitle& Sub, int64_t Pts);
  void OutputDecodedFrame(TStreamTables& T, TInputStreamState& Ist, int IstIndex, AVFrame* Frame, bool StartReached);
  void FlushStreamOutputs(TStreamTables& T, TInputStreamState& Ist, int IstIndex);
  // ---- the staged job (Pipeline.cpp) ----
  bool CanStage(const TStreamTables& T) const;
  void StagedMainLoop(TStreamTables& T);
  void ReadToEnd(TReader& Reader, TQueueSink& Sink, TFrameQueue<TStageItem>& Queue);
  std::vector<TScaleTarget> ScaleTargets(const TStreamTables& T) const;
  bool RanStaged_ = false;
  std::vector<TStageTimes> StageTimes_;
  void WriteTrailers();
  void NoteShortInputs(const TStreamTables& T);
  static std::string SystemErrorText(int AvError);
  // Byte streams of the outputs: opened (to a temporary name where the output is a file)
  // just before the headers, committed to the final names once the trailers are written.
  void OpenOutputStreams();
  // The end of the outputs: a job that ran to its end gives them their final names;
  // any other keeps what it wrote under the temporary names (KeptPart_).
  void CloseOutputStreams();
  void CommitOutputs();
  void KeepOutputs();
  void ReleaseStreamTables();
  bool OpenCodec(AVCodecContext* Ctx, const AVCodec* Codec, media::DictionaryPtr* Options, bool Encoder);
  void CloseCodec(AVCodecContext* Ctx);
  void CloseOpenCodecs();
  void PassPauseGate();
  // Opens the pause gate for good while a staged job's stages wind down (one of them
  // failed): a stage parked in it must not hold the others' end until a Resume.
  void ReleasePauseGate(bool Released);
  // The library's interrupt callbacks (AVIOInterruptCB), Opaque the engine: every blocking
  // read of an input sees a stop at once; a write to a pipe, device or URL once the stop
  // has waited a moment for the output's end to be written.
  static int InputInterrupted(void* Opaque);
  static int OutputInterrupted(void* Opaque);
  void PrintReport(TStreamTables& T, bool IsLastReport);
  void WriteVideoStats(TOutputStreamState& Ost, int FrameSize);
  void AppendHistogram(const TOutputStreamState& Ost, std::string& Text);
  void AppendPsnr(const TOutputStreamState& Ost, bool IsLastReport, std::string& Text);
  double SyncInputTime(const TOutputStreamState& Ost) const;
  // The widest gap in an input's times that is still its own (InputEnd.cpp): its
  // declared length, at least the discontinuity threshold; a wider one is damage to close.
  int64_t LongestGapUs(int FileIndex) const;
  // Where an input declares that its picture and sound end, microseconds on its own time
  // line; INT64_MIN when it declares nothing to rely on (InputEnd.cpp).
  int64_t DeclaredInputEndUs(int FileIndex) const;
  // Where one stream of an input declares that it ends (its own duration or Matroska's
  // DURATION tag), else where the input does; INT64_MIN when neither is known.
  int64_t DeclaredStreamEndUs(int FileIndex, const AVStream& Stream) const;
  double OutputStreamTime(const TStreamTables& T, const TOutputStreamState& Ost) const;

  std::shared_ptr<TStreamTables> Tables;  // the running job's runtime records
  // Codec contexts opened by the running job, newest first; each is closed once, by the
  // loop's normal end or by CloseOpenCodecs.
  std::vector<AVCodecContext*> OpenEncoders, OpenDecoders;
  std::shared_ptr<TEngineWorker> WorkerThread;  // the job's worker while it runs
  std::shared_ptr<TEngineWorker> JobThread;     // any thread still using the engine (job or finisher)
  std::atomic<bool> FinishPending{false};
  std::mutex GateMutex;  // guards the pause gate and the two worker references
  std::condition_variable GateCv;
  bool PauseRequested = false;
  bool GateReleased_ = false;
  std::atomic<int64_t> StopSeenAtUs_{0};  // when an output's interrupt first saw the stop (steady clock)
  // The first pass (FirstPass.cpp); FirstPassRunning_, under GateMutex, while it runs.
  std::unique_ptr<TCustomFFmpeg> FirstPass_;
  bool FirstPassRunning_ = false;
  bool RunFirstPass();  // false when this job is stopped meanwhile; throws on its failure
  void ForwardToFirstPass(bool Stop, bool Pause);  // under GateMutex
  std::shared_ptr<std::FILE> VstatsFile;
  int64_t LastReportTime = 0;

  // ---- audio, video and subtitle output (Audio.cpp, Video.cpp) ----
  // One decoded audio frame for one encoded audio output stream: keeps the output in
  // step with the input times (option async), converts layout, rate and sample format,
  // applies option vol, encodes whole encoder frames and writes them.
  void OutputAudio(TOutputStreamState& Ost, TInputStreamState& Ist, const AVFrame* Decoded);
  // Silence for an audio output stream without a source, covering the span of the
  // picture Ist has just decoded.
  void OutputSilence(TOutputStreamState& Ost, TInputStreamState& Ist);
  // One decoded (pre-processed or filtered) picture for one encoded video output stream:
  // drops or duplicates it for the frame rate, crops, scales, pads, encodes and writes.
  // FrameSize: bytes of the last packet written (0 when none).
  void OutputVideo(TOutputStreamState& Ost, TInputStreamState& Ist, const AVFrame* Picture, int& FrameSize);
  // Pts: the input packet's presentation time in the input stream's time base.
  void OutputSubtitle(TOutputStreamState& Ost, TInputStreamState& Ist, const AVSubtitle& Subtitle, int64_t Pts);
  // Setup of an encoded subtitle stream, before its encoder opens: a time base when it
  // has none, and the input's style header for the text encoders.
  void PrepareSubtitleEncoder(TOutputStreamState& Ost, const TInputStreamState& Ist);
  // End of stream of an encoded output stream: the samples still held (resampler and
  // FIFO) go out as a last frame, then the encoder is drained. Subtitles: nothing.
  void FlushEncoder(TOutputStreamState& Ost);
  // Pkt: stream_index set, times in the output stream's time base. It runs through every
  // filter of Chain in order and each result goes to the muxer; Pkt is left blank.
  // Pkt none (once, at end of stream, before the trailer): the filters give up what
  // they still hold. Encoder: the stream's codec context (no codec: stream copy).
  void WritePacket(AVFormatContext* Oc, AVPacket* Pkt, AVCodecContext* Encoder, BitstreamFilterChain& Chain);
  // The name the caller gave the output written through Oc (its container names the
  // temporary file while the job runs).
  std::string OutputNameOf(const AVFormatContext* Oc) const;
  // Opens each filter of Chain on St's parameters and time base, in order; St takes the
  // last filter's output parameters. Before the header is written. Raises on failure.
  void InitBitstreamFilters(AVStream* St, BitstreamFilterChain& Chain);
  // Releases the job buffers of the output stages (end of a job).
  void ReleaseOutputBuffers();
  // Option vol (256 = unchanged) on Samples samples of Channels channels.
  static void ApplyAudioVolume(uint8_t* const* Data, int Samples, int Channels, AVSampleFormat Format, int Volume);
  // (helpers of the output stages)
  void RecoverableOutputError(const std::string& Text);  // raised with option xerror, else logged
  void SetUpResampler(TOutputStreamState& Ost, const AVFrame* Decoded);
  int64_t PendingAudioSamples(const TOutputStreamState& Ost) const;
  bool SyncAudio(TOutputStreamState& Ost, TInputStreamState& Ist, const AVFrame* Decoded, int& Skip, int& Silence);
  bool ConvertToFifo(TOutputStreamState& Ost, const uint8_t* const* Data, int Samples, int64_t Keep = INT64_MAX);
  bool FlushResampler(TOutputStreamState& Ost);
  void EncodeAudioFifo(TOutputStreamState& Ost, bool Flush);
  AVFrame* PrepareAudioFrame(const TOutputStreamState& Ost, int Samples);
  void SendFrame(TOutputStreamState& Ost, const AVFrame* Frame);
  void ReceivePackets(TOutputStreamState& Ost, int& FrameSize, bool Flushing);
  int VideoFramesToEmit(TOutputStreamState& Ost);
  AVFrame* WritableResamplePicture(TOutputStreamState& Ost);
  bool CropPicture(const TOutputStreamState& Ost, const AVFrame* Picture);
  const AVFrame* FormatPicture(TOutputStreamState& Ost, const AVFrame* Picture);
  void EncodeVideoFrame(TOutputStreamState& Ost, const AVFrame* Final, const AVFrame* Input, int& FrameSize);
  void OpenBitstreamFilters(AVFormatContext* Oc, int StreamIndex, BitstreamFilterChain& Chain);
  int ChainStreamIndex(const BitstreamFilterChain& Chain) const;
  void WriteFiltered(AVFormatContext* Oc, AVPacket* Pkt, AVCodecContext* Encoder, BitstreamFilterChain& Chain,
                     size_t First, int StreamIndex);

  // Job buffers of the output stages, made at first use and kept for the job.
  media::LibraryMemoryPtr<uint8_t> AudioWorkBuffer;  // converted samples of one call
  int AudioWorkBufferSize = 0;
  media::FramePtr AudioFrame;   // one encoder frame of samples
  media::FramePtr CropView;     // the input picture's inner rectangle (no copy)
  media::FramePtr EncodeFrame;  // the picture handed to the encoder
  media::PacketPtr OutPacket;   // packets received from the encoders
  std::vector<uint8_t> SubtitleBuffer;  // 65536 bytes from the first subtitle of a job

  // ---- filters, hooks and preview (Filters.cpp, Hooks.cpp, Preview.cpp) ----
 public:
  // Asked before each picture whether the hook libraries run on it; the action keeps
  // the previous picture's value unless the handler changes it.
  using BeforeHookSlot = std::function<void(TCustomFFmpeg& Engine, int64_t APTS, THookAction& AHookAction)>;
  // Gets every picture as a bitmap (the hook libraries then do not run); AUpdate false
  // leaves the picture as it was, AStopHook ends the custom hook for the job.
  using CustomHookSlot = std::function<void(TCustomFFmpeg& Engine, TBitmap24& ABitmap, int AFrameNumber,
                                            int64_t APTS, bool& AUpdate, bool& AStopHook)>;
  BeforeHookSlot BeforeHookHandler;
  CustomHookSlot CustomHookHandler;
  // Adds the hook library Args[0] with the arguments Args[0..ArgCount-1] (kept valid by
  // the caller until the job ends): 0, or -1 cannot be opened, -2 no arguments, no
  // "Process", or arguments without "Configure", -12 out of memory, -22 "Configure" failed.
  int AddFrameHook(int ArgCount, char** Args);
  // The input-time ranges (microseconds) in which the hook libraries run: any sequence of
  // records with Start and End.
  template <class TRanges>
  void SetHookTimeRanges(const TRanges& Ranges) {
    std::vector<std::pair<int64_t, int64_t>> Copy;
    for (const auto& R : Ranges) Copy.emplace_back(R.Start, R.End);
    SetHookTimeRangeList(std::move(Copy));
  }
  void SetHookTimeRangeList(std::vector<std::pair<int64_t, int64_t>> Ranges);
  // Bit 0: preview on. Turning it off frees the previewer, which closes its window.
  void SetPreviewSwitch(uint8_t Flags);

 protected:
  // Builds Ist's filter chain for Ost (vfilters): 0, or -1 with LastError set for the crop
  // and pad refusals (empty for library failures).
  int ConfigureVideoFilters(TInputStreamState& Ist, TOutputStreamState& Ost);
  // ConfigureVideoFilters, raising "Error opening filters..." on failure.
  void SetUpVideoFilters(TInputStreamState& Ist, TOutputStreamState& Ost);
  // Hands a decoded picture (none: end of stream) to Ist's chain, without a pixel copy.
  bool SendToVideoFilters(TInputStreamState& Ist, const AVFrame* Picture);
  // Takes the chain's next picture into Ist.FilterFrame and its time into Ist.Pts: 1, or
  // -1 when none is ready.
  int PullFilteredPicture(TInputStreamState& Ist);
  // One output pass (OutputFrame) for every picture the chain yields for Decoded (none:
  // end of stream, the chain gives up what it holds).
  void OutputFilteredPictures(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVFrame* Decoded);
  // Deinterlacing and hooks for one decoded picture; Picture may come back referring to
  // the engine's processed copy.
  void PreProcessVideoFrame(TInputStreamState& Ist, AVFrame& Picture);
  // Shows Picture (about to be encoded; Pts in the encoder's time base) in the preview
  // window, at most once per preview interval, while the preview switch is on.
  void PreviewPostHook(const AVFrame& Picture, const AVCodecContext& Encoder, int64_t Pts);
  void ResetFrameHooks();    // ResetOptions: hook list, counter, action, ranges, conversions, preview
  void ReleaseFrameHooks();  // ReleaseFiles: "Release" of every hook, buffers, conversions, preview

 private:
  void GateHookLibraries(int64_t Pts);
  AVFrame* MakeWorkCopy(const AVFrame& Picture);
  void RunCustomHook(AVFrame& Picture, int64_t Pts);
  void SetPreviewSwitchLocked(uint8_t Flags);  // PreviewLock held
  struct HookStateDeleter {
    void operator()(TFrameHookState* State) const;
  };
  std::unique_ptr<TFrameHookState, HookStateDeleter> HookState;
};
