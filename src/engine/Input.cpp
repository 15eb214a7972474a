// Opening an input file: the container is opened with the options collected so far, its
// streams are probed, their parameters flow back into the option state (so the output
// made afterwards inherits them), switched-off streams are discarded and the start
// position is sought.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "engine/FFmpeg.h"
#include "engine/IoHelpers.h"
#include "media/Helpers.h"

namespace {

using engine_io::HasPrivateOption;
using engine_io::PaddedExtent;
using engine_io::SetEntry;

// The options that describe one input are consumed by its open, whatever the outcome.
struct ConsumeInputOptions {
  TOptionState& Opt;
  ~ConsumeInputOptions() {
    Opt.InputFormat = nullptr;
    Opt.OutputFormat = nullptr;
    Opt.VideoChannel = 0;
    Opt.RateEmu = 0;
    Opt.VideoCodecName.clear();
    Opt.AudioCodecName.clear();
    Opt.SubtitleCodecName.clear();
  }
};

// The name handed to the library. A file that exists on disk is opened through the file
// protocol by its absolute path, so a name such as "pipe:1" is never taken for a protocol;
// directories, pipes and devices are refused before the library could block on them
// (a device passes only to a forced format that opens its own device). A name that is not
// on disk goes to the library as it stands: a URL or an image-sequence pattern.
bool ResolveInputName(const std::string& FileName, const AVInputFormat* Forced, std::string& Url,
                      std::string& Error) {
  struct stat st {};
  if (FileName.empty() || lstat(FileName.c_str(), &st) != 0) {
    Url = FileName;
    return true;
  }
  if (stat(FileName.c_str(), &st) != 0) {  // a dangling link or a link loop
    Error = media::OpenErrorText(FileName, AVERROR(errno));
    return false;
  }
  const bool deviceFormat = Forced && (Forced->flags & AVFMT_NOFILE);
  if (S_ISDIR(st.st_mode)) {
    Error = media::Format("%s: is a directory", FileName.c_str());
    return false;
  }
  if (!S_ISREG(st.st_mode) && !deviceFormat) {
    Error = media::Format("%s: not a regular file", FileName.c_str());
    return false;
  }
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(FileName, ec);
  Url = deviceFormat ? FileName : "file:" + (ec ? FileName : path.string());
  return true;
}

// The channel count goes to a demuxer as a layout; one that only knows a count gets that.
void SetChannels(AVDictionary*& Dict, const AVInputFormat* Forced, int Channels) {
  const AVClass* cls = Forced ? Forced->priv_class : nullptr;
  if (HasPrivateOption(cls, "channels") && !HasPrivateOption(cls, "ch_layout")) {
    SetEntry(Dict, "channels", std::to_string(Channels));
    return;
  }
  AVChannelLayout layout{};
  lib::av_channel_layout_default(&layout, Channels);
  char text[64] = {};
  lib::av_channel_layout_describe(&layout, text, sizeof text);
  lib::av_channel_layout_uninit(&layout);
  SetEntry(Dict, "ch_layout", text);
}

// Demuxer parameters from the option state, only those that are set; a demuxer takes
// the ones it knows and leaves the others.
media::DictionaryPtr InputParameters(const TOptionState& Opt) {
  AVDictionary* dict = nullptr;
  if (Opt.AudioSampleRate > 0) SetEntry(dict, "sample_rate", std::to_string(Opt.AudioSampleRate));
  if (Opt.AudioChannels > 0) SetChannels(dict, Opt.InputFormat, Opt.AudioChannels);
  if (Opt.FrameRate.num != 0 && Opt.FrameRate.den != 0)
    SetEntry(dict, "framerate", media::Format("%d/%d", Opt.FrameRate.num, Opt.FrameRate.den));
  // A sum beyond an int is no size at all: the output's setup refuses it.
  const int64_t width = PaddedExtent(Opt.FrameWidth, Opt.FramePadLeft, Opt.FramePadRight);
  const int64_t height = PaddedExtent(Opt.FrameHeight, Opt.FramePadTop, Opt.FramePadBottom);
  if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX)
    SetEntry(dict, "video_size", media::Format("%dx%d", int(width), int(height)));
  if (Opt.FramePixFmt != AV_PIX_FMT_NONE) {
    if (const char* name = lib::av_get_pix_fmt_name(AVPixelFormat(Opt.FramePixFmt)))
      SetEntry(dict, "pixel_format", name);
  }
  if (!Opt.VideoStandard.empty()) SetEntry(dict, "standard", Opt.VideoStandard);
  if (Opt.VideoChannel != 0) SetEntry(dict, "channel", std::to_string(Opt.VideoChannel));
  if (Opt.LoopInput) SetEntry(dict, "loop", "1");  // image-sequence demuxers loop
  return media::DictionaryPtr(dict);
}

// RealMedia files may leave the video pixel format open; their decoders give 4:2:0.
bool IsRealMediaName(const std::string& FileName) {
  const size_t slash = FileName.find_last_of('/');
  const size_t dot = FileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = FileName.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return std::string(".rmvb").compare(0, ext.size(), ext) == 0;
}

// The display aspect ratio of a video stream, from its sample aspect ratio and size.
float DisplayAspect(const AVStream& Stream, const AVCodecContext& Codec) {
  const AVRational sar = Stream.sample_aspect_ratio.num != 0 ? Stream.sample_aspect_ratio
                                                             : Codec.sample_aspect_ratio;
  double aspect = sar.num != 0 && sar.den != 0 ? av_q2d(sar) : 0.0;
  if (int64_t(Codec.width) * Codec.height != 0)
    aspect = aspect != 0.0 ? Codec.width * aspect / Codec.height : double(Codec.width) / Codec.height;
  else if (aspect == 0.0)
    aspect = 4.0 / 3.0;
  return float(aspect);
}

// A decoder context per stream, filled from the stream's parameters; the transcode
// setup opens it.
media::CodecContextPtr NewDecoderContext(const AVStream& Stream, int ThreadCount) {
  const AVCodec* decoder = lib::avcodec_find_decoder(Stream.codecpar->codec_id);
  media::CodecContextPtr codec(lib::avcodec_alloc_context3(decoder));
  if (!codec || lib::avcodec_parameters_to_context(codec.get(), Stream.codecpar) < 0) return nullptr;
  codec->pkt_timebase = Stream.time_base;
  codec->thread_count = ThreadCount;
  return codec;
}

}  // namespace

// Takes over the parameters of one opened input stream and applies the switches that
// discard it.
void TCustomFFmpeg::SetUpInputStream(const std::string& FileName, int Index, AVStream& Stream,
                                     AVCodecContext& Codec) {
  const int type = Codec.codec_type;
  if (type < AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB) throw FFMpegException("invalid codec_type");
  if (type == AVMEDIA_TYPE_AUDIO) {
    ApplyRecordedOptions(&Codec, CodecDefaults[AVMEDIA_TYPE_AUDIO].get(),
                         AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    Opt.AudioChannels = Codec.ch_layout.nb_channels;
    Opt.AudioSampleRate = Codec.sample_rate;
    Opt.AudioSampleFmt = Codec.sample_fmt;
    if (Opt.AudioDisable) Stream.discard = AVDISCARD_ALL;
  } else if (type == AVMEDIA_TYPE_VIDEO && (Stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    // A cover picture is no video: the output's picture settings do not come from it.
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    ApplyRecordedOptions(&Codec, CodecDefaults[AVMEDIA_TYPE_VIDEO].get(),
                         AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    Opt.FrameWidth = Codec.width;
    Opt.FrameHeight = Codec.height;
    Opt.FrameSizeGiven = false;  // the output keeps the source's size unless s follows
    Opt.FrameAspectRatio = DisplayAspect(Stream, Codec);
    if (Codec.pix_fmt == AV_PIX_FMT_NONE && IsRealMediaName(FileName)) Codec.pix_fmt = AV_PIX_FMT_YUV420P;
    Opt.FramePixFmt = Codec.pix_fmt;
    // The stream's own rate stands for the rate its codec states.
    const AVRational codecRate = Stream.avg_frame_rate, realRate = Stream.r_frame_rate;
    if (codecRate.num != 0 && (codecRate.num != realRate.num || codecRate.den != realRate.den) &&
        Opt.Verbose > 0 && LogHandler)
      Log(1, media::Format("Seems stream %d codec frame rate differs from container frame rate: "
                           "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                           Index, av_q2d(codecRate), codecRate.num, codecRate.den, av_q2d(realRate),
                           realRate.num, realRate.den));
    Opt.FrameRate = realRate;
    if (Opt.VideoDisable)
      Stream.discard = AVDISCARD_ALL;
    else if (Opt.VideoDiscard != 0)
      Stream.discard = AVDiscard(Opt.VideoDiscard);
  } else if (type == AVMEDIA_TYPE_SUBTITLE) {
    if (Opt.SubtitleDisable) Stream.discard = AVDISCARD_ALL;
  }
}

bool TCustomFFmpeg::OpenInputFile(const std::string& FileName) {
  ConsumeInputOptions consume{Opt};
  if (InputFiles.size() >= size_t(MAX_FILE_COUNT)) {
    LastError_ = media::Format("%s: too many input files (at most %d)", FileName.c_str(), MAX_FILE_COUNT);
    return false;
  }
  std::string url;
  if (!ResolveInputName(FileName, Opt.InputFormat, url, LastError_)) return false;

  AVCodecID videoId = AV_CODEC_ID_NONE, audioId = AV_CODEC_ID_NONE, subtitleId = AV_CODEC_ID_NONE;
  if (!Opt.VideoCodecName.empty() && !FindCodecId(Opt.VideoCodecName, AVMEDIA_TYPE_VIDEO, false, videoId))
    return false;
  if (!Opt.AudioCodecName.empty() && !FindCodecId(Opt.AudioCodecName, AVMEDIA_TYPE_AUDIO, false, audioId))
    return false;
  if (!Opt.SubtitleCodecName.empty() &&
      !FindCodecId(Opt.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false, subtitleId))
    return false;
  if (Opt.UsingPgmYuv) videoId = AV_CODEC_ID_PGMYUV;

  TInputFile file;
  file.Context.reset(lib::avformat_alloc_context());
  if (!file.Context) {
    LastError_ = media::OpenErrorText(FileName, AVERROR(ENOMEM));
    return false;
  }
  ApplyRecordedOptions(file.get(), FormatDefaults.get(), AV_OPT_FLAG_DECODING_PARAM);
  file.Context->video_codec_id = videoId;
  file.Context->audio_codec_id = audioId;
  file.Context->subtitle_codec_id = subtitleId;
  file.Context->interrupt_callback = {&TCustomFFmpeg::InputInterrupted, this};  // a stop ends any read

  // The library frees the context itself when the open fails.
  media::DictionaryPtr parameters = InputParameters(Opt);
  AVFormatContext* opened = file.Context.release();
  AVDictionary* left = parameters.release();
  const int r = lib::avformat_open_input(&opened, url.c_str(), Opt.InputFormat, &left);
  parameters.reset(left);
  file.Context.reset(opened);
  if (r < 0) {
    LastError_ = media::OpenErrorText(FileName, r);
    return false;
  }
  AVFormatContext* ic = file.get();

  if (Opt.ProgramId != 0)
    for (unsigned i = 0; i < ic->nb_programs; i++)
      if (ic->programs[i]->id != Opt.ProgramId) ic->programs[i]->discard = AVDISCARD_ALL;

  int found;
  {
    std::lock_guard<std::mutex> lock(CodecLock);
    found = lib::avformat_find_stream_info(ic, nullptr);
  }
  if (found < 0 && Opt.Verbose >= 0) {
    LastError_ = media::Format("%s: could not find codec parameters", FileName.c_str());
    return false;
  }

  // A start at or past the declared end leaves nothing to convert: said now, before any
  // output exists, not as an output without a frame.
  if (Opt.StartTime > 0 && ic->duration > 0 && ic->duration != AV_NOPTS_VALUE &&
      ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE && Opt.StartTime >= ic->duration) {
    LastError_ = media::Format("%s: the start (%.2f s) is at or past the end of the input (%.2f s)", FileName.c_str(),
                               double(Opt.StartTime) / 1e6, double(ic->duration) / 1e6);
    Opt.StartTime = 0;
    return false;
  }
  int64_t seekPosition = Opt.StartTime;
  if (ic->start_time != AV_NOPTS_VALUE) seekPosition += ic->start_time;
  if (Opt.StartTime != 0) {
    lib::av_seek_frame(ic, -1, seekPosition, AVSEEK_FLAG_BACKWARD);  // a failed seek is not reported
    Opt.StartTime = 0;
  }

  file.RateEmu = Opt.RateEmu != 0;
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    media::CodecContextPtr codec = NewDecoderContext(*ic->streams[i], Opt.ThreadCount);
    if (!codec) {
      LastError_ = media::OpenErrorText(FileName, AVERROR(ENOMEM));
      return false;
    }
    SetUpInputStream(FileName, int(i), *ic->streams[i], *codec);
    file.Codecs.push_back(std::move(codec));
  }

  // The output's sound settings follow the first sound track (the one a player starts
  // with), not the last.
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    const AVCodecContext& codec = *file.Codecs[i];
    if (codec.codec_type != AVMEDIA_TYPE_AUDIO) continue;
    Opt.AudioChannels = codec.ch_layout.nb_channels;
    Opt.AudioSampleRate = codec.sample_rate;
    Opt.AudioSampleFmt = codec.sample_fmt;
    break;
  }

  if (ic->duration != AV_NOPTS_VALUE) {
    const int64_t durationMs = ic->duration / 1000;
    if (durationMs > TotalOutputDuration_) TotalOutputDuration_ = int32_t(std::min<int64_t>(durationMs, INT32_MAX));
  }
  const size_t index = InputFiles.size();
  InputTsOffsets[index] = Opt.CopyTs ? Opt.InputTsOffset : Opt.InputTsOffset - seekPosition;
  file.OriginUs = Opt.CopyTs ? seekPosition + Opt.InputTsOffset : Opt.InputTsOffset;
  if (Opt.Verbose >= 0) lib::av_dump_format(ic, int(index), FileName.c_str(), 0);
  InputFiles.push_back(std::move(file));
  return true;
}
