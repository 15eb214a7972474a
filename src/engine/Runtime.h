#pragma once
// The runtime records of a running job: one per input file, one per input stream and
// one per output stream. Transcode creates them before the headers are written and
// releases them when the job leaves the loop, however it leaves.
//
// Every library object a record owns is an RAII handle; the streams and codec contexts
// it points to belong to the engine's TInputFile / TOutputFile tables.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "engine/ToneMap.h"
#include "media/LibPtr.h"

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct TInputFileState {
  bool EofReached = false;  // the last read returned end of file or an error
  int64_t ReadTime = 0;     // latest packet time read from the file, microseconds
  int FirstStream = 0;      // index of the file's first stream in the input stream table
  int StreamCount = 0;      // streams of the file when the job started
};

struct TInputStreamState {
  int FileIndex = 0;
  int StreamIndex = 0;
  AVStream* Stream = nullptr;         // owned by the input container
  AVCodecContext* Decoder = nullptr;  // TInputFile::Codecs[StreamIndex]; opened only when DecodingNeeded
  bool Discard = true;                // no output stream takes this stream: its packets are dropped
  bool DecodingNeeded = false;
  int64_t RateEmuStart = 0;  // read-rate emulation: wall clock at the start, microseconds
  int RateEmuFrames = 0;
  int64_t RateEmuFirstPts = 0;  // stream time of the first frame paced, microseconds
  int64_t LastDts = AV_NOPTS_VALUE;  // decoding time of the last packet, microseconds
  int64_t ReadEndUs = INT64_MIN;  // latest packet end read, on the file's own time line, microseconds
  int64_t TsShift = 0;  // microseconds added to this stream's times alone (a start far off its file's)
  int64_t NextPts = AV_NOPTS_VALUE;  // predicted time of the next decoded frame, microseconds
  int64_t Pts = 0;                   // time of the frame being handled, microseconds
  bool IsStart = true;               // audio sync has not made its first correction yet
  int64_t PacketsRead = 0;           // packets read for decoding or copying

  // The frame the decoder delivered last; handed to the output stages as it is.
  media::FramePtr DecodedFrame;

  // Video filter chain: source and sink belong to the graph; FilterFrame receives the
  // filtered picture that the output stages take instead of DecodedFrame.
  media::FilterGraphPtr FilterGraph;
  AVFilterContext* FilterSource = nullptr;
  AVFilterContext* FilterSink = nullptr;
  media::FramePtr FilterFrame;
  std::unique_ptr<TBandToneMapper> ToneMapper;  // tone maps the pictures before the chain
  bool HasFilterFrame = false;
};

// What the encoder reported about the picture it coded last (the packet's quality
// statistics side data and flags); stream copy fills KeyFrame only.
struct TCodedPicture {
  int Quality = 0;  // lambda units: divide by FF_QP2LAMBDA (118) for the quantiser
  AVPictureType PictType = AV_PICTURE_TYPE_NONE;
  bool KeyFrame = false;
  int64_t Pts = AV_NOPTS_VALUE;  // encoder time base
  uint64_t Error[4] = {0, 0, 0, 0};  // squared error per plane, when the encoder computes PSNR
  bool HasError = false;
};

struct TOutputStreamState {
  int FileIndex = 0;
  int StreamIndex = 0;
  int SourceIndex = 0;                // input stream table index of the stream that feeds this one
  AVStream* Stream = nullptr;         // owned by the output container
  AVCodecContext* Encoder = nullptr;  // TOutputFile::Codecs[StreamIndex]; opened only when EncodingNeeded
  bool EncodingNeeded = false;        // false: stream copy
  int FrameNumber = 0;                // frames (or copied packets) written so far
  TInputStreamState* SyncInput = nullptr;  // whose times drive this stream's synchronisation
  int64_t SyncOpts = 0;  // output time counter: encoder time-base units for video, samples for audio
  int64_t SyncGapClosed = 0;  // video: encoder ticks of input-time gaps closed as damage

  TCodedPicture Coded;  // the encoder's last coded picture

  // Video: crop, scale and pad into the encoder's format and size.
  bool VideoResample = false;
  media::FramePtr ResamplePicture;  // own buffer, encoder pixel format, width and height
  media::ScalerPtr ScaleContext;
  int ResampleHeight = 0;  // source lines handed to the scaler
  bool VideoCrop = false;
  int CropOffsetTop = 0, CropOffsetLeft = 0;
  bool VideoPad = false;
  int PadTopRows = 0, PadBottomRows = 0, PadLeftColumns = 0, PadRightColumns = 0;

  // Audio: the resampler converts channel layout, rate and sample format in one step;
  // the FIFO holds samples in the encoder's format and layout until a whole encoder
  // frame is there.
  bool AudioResample = false;
  media::ResamplerPtr Resampler;
  media::AudioFifoPtr SampleFifo;
  int64_t AudioNextPts = INT64_MIN;  // samples: just after the last frame sent to the encoder

  // Two-pass: pass 1 writes the encoder's statistics here after every packet.
  FilePtr PassLogFile;

  // Stream copy: end (pts + duration) of the last packet written, output stream time base.
  int64_t CopiedEnd = 0;
  // Stream copy: packets waiting for their presentation time, in decoding order.
  std::deque<media::PacketPtr> HeldCopies;

  // An audio stream the muxer needs but no input feeds: it gets silence in step with
  // its source, the video input stream of the same output (SourceIndex).
  bool Silent = false;
  media::FramePtr SilenceFrame;
};

// The three tables of one job, in table order.
struct TStreamTables {
  std::vector<TInputFileState> InputFiles;
  std::vector<std::unique_ptr<TInputStreamState>> InputStreams;
  std::vector<std::unique_ptr<TOutputStreamState>> OutputStreams;
};

