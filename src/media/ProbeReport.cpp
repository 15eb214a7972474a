#include "media/ProbeReport.h"

#include "media/AVProbe.h"
#include "media/Helpers.h"

namespace media {

namespace {

const char* KindName(AVMediaType Kind) {
  switch (Kind) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_DATA: return "data";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    default: return "unknown";
  }
}

// Microseconds as seconds with millisecond precision; "unknown" for the no-value marker.
std::string Seconds(int64_t Microseconds) {
  if (Microseconds == AV_NOPTS_VALUE || Microseconds < 0) return "unknown";
  return Format("%lld.%03lld", static_cast<long long>(Microseconds / 1000000),
                static_cast<long long>(Microseconds % 1000000 / 1000));
}

std::string Rate(int Num, int Den) {
  if (Num <= 0 || Den <= 0) return "unknown";
  return Den == 1 ? Format("%d", Num) : Format("%d/%d", Num, Den);
}

std::string Line(const char* Key, const std::string& Value, const char* Indent = "") {
  return Format("%s%s: %s\n", Indent, Key, Value.c_str());
}

std::string VideoLines(const TCustomAVProbe& Probe, int Index) {
  TVideoStreamInfo info;
  Probe.GetVideoStreamInfo(Index, info);
  std::string text = Line("codec", info.CodecName, "  ");
  text += Line("size", Format("%dx%d", info.Width, info.Height), "  ");
  text += Line("frame_rate", Rate(info.FrameRateNum, info.FrameRateDen), "  ");
  if (info.Language[0]) text += Line("language", info.Language, "  ");
  return text;
}

std::string AudioLines(const TCustomAVProbe& Probe, int Index) {
  TAudioStreamInfo info;
  Probe.GetAudioStreamInfo(Index, info);
  std::string text = Line("codec", info.CodecName, "  ");
  text += Line("sample_rate", Format("%d", info.SampleRate), "  ");
  text += Line("channels", Format("%d", info.ChannelCount), "  ");
  if (info.Language[0]) text += Line("language", info.Language, "  ");
  return text;
}

// Streams of other kinds: the probe has no record for them, so read the context.
std::string OtherLines(const AVStream& Stream) {
  std::string text = Line("codec", lib::avcodec_get_name(Stream.codecpar->codec_id), "  ");
  if (const AVDictionaryEntry* language = lib::av_dict_get(Stream.metadata, "language", nullptr, 0))
    text += Line("language", language->value, "  ");
  return text;
}

}  // namespace

std::string ProbeReport(const TCustomAVProbe& Probe) {
  const AVFormatContext* context = Probe.Context();
  if (!context) return {};

  TFileInfo info;
  Probe.GetFileInfo(info);
  std::string text = Line("format", Probe.InputFormatName());
  text += Line("duration", Seconds(info.Duration));
  text += Line("size", Format("%lld", static_cast<long long>(Probe.FileSize())));
  text += Line("bit_rate", info.BitRate > 0 ? Format("%d", info.BitRate) : "unknown");

  for (int i = 0; i < Probe.StreamCount(); ++i) {
    const AVStream& stream = *context->streams[i];
    const AVMediaType kind = stream.codecpar->codec_type;
    text += Line("stream", Format("%d", i));
    text += Line("kind", KindName(kind), "  ");
    if (kind == AVMEDIA_TYPE_VIDEO)
      text += VideoLines(Probe, i);
    else if (kind == AVMEDIA_TYPE_AUDIO)
      text += AudioLines(Probe, i);
    else
      text += OtherLines(stream);
  }
  return text;
}

}  // namespace media
