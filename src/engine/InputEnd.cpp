// Whether a job read its inputs to their ends: how far each file was read on its own
// time line against the end it declares, by the rule the command line's --skip-existing
// shares (media/Completeness.h); and the widest gap in an input's times that is its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"
#include "media/Completeness.h"
#include "media/Helpers.h"

namespace {

constexpr AVRational MicroSeconds = {1, 1000000};
constexpr int64_t kUnknownLengthGapUs = int64_t{24} * 3600 * 1000000;  // a live source's pause

// Options that end reading before the inputs do: the input's end is then not reached.
bool EndsBeforeInputs(const TOptionState& Opt) {
  if (Opt.RecordingTime != std::numeric_limits<int64_t>::max() || Opt.LimitFileSize != 0 || Opt.Shortest)
    return true;
  for (const int32_t Limit : Opt.MaxFrames)
    if (Limit != INT32_MAX) return true;
  return false;
}

bool IsPictureOrSound(const AVStream& St) {
  const AVMediaType Type = St.codecpar->codec_type;
  return (Type == AVMEDIA_TYPE_VIDEO && !(St.disposition & AV_DISPOSITION_ATTACHED_PIC)) || Type == AVMEDIA_TYPE_AUDIO;
}

// A stream's own end on the file's time line, microseconds: its start and duration, or
// the DURATION tag Matroska writers give each track; INT64_MIN when it declares none.
int64_t StreamEndUs(const AVStream& St) {
  const int64_t Start = St.start_time != AV_NOPTS_VALUE ? lib::av_rescale_q(St.start_time, St.time_base, MicroSeconds) : 0;
  if (St.duration != AV_NOPTS_VALUE && St.duration > 0)
    return Start + lib::av_rescale_q(St.duration, St.time_base, MicroSeconds);
  const AVDictionaryEntry* Tag = lib::av_dict_get(St.metadata, "DURATION", nullptr, 0);
  unsigned H = 0, M = 0;
  double S = 0;
  if (Tag && std::sscanf(Tag->value, "%u:%u:%lf", &H, &M, &S) == 3 && M < 60 && S >= 0 && S < 60)
    return (int64_t(H) * 3600 + M * 60) * 1000000 + int64_t(S * 1e6);
  return INT64_MIN;
}

// Where the file promises its picture and sound end, microseconds on its own time line;
// INT64_MIN when it promises nothing (no duration, or one guessed from the bit rate).
// Where every picture and sound stream the job reads declares its own end, the latest of
// those: subtitles, and a stream left out at the demuxer, may last longer. Matroska and
// NUT count their durations from time zero, the others from their start.
int64_t DeclaredEndUs(const AVFormatContext& Ic) {
  if (Ic.duration <= 0 || Ic.duration == AV_NOPTS_VALUE ||
      Ic.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    return INT64_MIN;
  const bool FromZero = Ic.iformat && (std::strstr(Ic.iformat->name, "matroska") || !std::strcmp(Ic.iformat->name, "nut"));
  const int64_t Whole = (FromZero || Ic.start_time == AV_NOPTS_VALUE ? 0 : Ic.start_time) + Ic.duration;
  int64_t Read = INT64_MIN;
  for (unsigned i = 0; i < Ic.nb_streams; ++i) {
    const AVStream& St = *Ic.streams[i];
    if (!IsPictureOrSound(St) || St.discard == AVDISCARD_ALL) continue;
    const int64_t End = StreamEndUs(St);
    if (End == INT64_MIN) return Whole;
    Read = std::max(Read, End);
  }
  return Read != INT64_MIN ? std::min(Read, Whole) : Whole;
}

}  // namespace

int64_t TCustomFFmpeg::DeclaredInputEndUs(int FileIndex) const {
  return DeclaredEndUs(*InputFiles[size_t(FileIndex)].get());
}

int64_t TCustomFFmpeg::DeclaredStreamEndUs(int FileIndex, const AVStream& Stream) const {
  const int64_t Own = StreamEndUs(Stream);
  return Own != INT64_MIN ? Own : DeclaredInputEndUs(FileIndex);
}

int64_t TCustomFFmpeg::LongestGapUs(int FileIndex) const {
  const int64_t Threshold = int64_t(double(Opt.DtsDeltaThreshold) * 1e6);
  // Pictures handed in without an input file (the output stages driven on their own) have
  // no length to measure against.
  const AVFormatContext* Ic =
      FileIndex >= 0 && size_t(FileIndex) < InputFiles.size() ? InputFiles[size_t(FileIndex)].get() : nullptr;
  const int64_t Length = Ic && Ic->duration > 0 && Ic->duration != AV_NOPTS_VALUE ? Ic->duration : kUnknownLengthGapUs;
  return std::max(Threshold, Length);
}

// An input is whole when the latest packet end read reaches the end it declares within
// two frames (media::ReachesEnd): a shorter read is a cut or damaged input.
void TCustomFFmpeg::NoteShortInputs(const TStreamTables& T) {
  ShortInput_ = {};
  if (EndsBeforeInputs(Opt)) return;
  for (size_t f = 0; f < InputFiles.size() && f < T.InputFiles.size(); ++f) {
    const TInputFile& File = InputFiles[f];
    const AVFormatContext* Ic = File.get();
    const int64_t Declared = DeclaredInputEndUs(int(f));
    if (Declared == INT64_MIN) continue;
    const int64_t Start = Ic->start_time != AV_NOPTS_VALUE ? Ic->start_time : 0;
    const int64_t Reached = File.ReadEndUs != INT64_MIN ? File.ReadEndUs : Start;
    if (media::ReachesEnd(Reached, Declared, File.ReadEndFrameUs)) continue;
    ShortInput_ = {std::max<int64_t>(0, Reached - Start), Declared - Start};
    Log(1, media::Format("Input #%d ended early at %.2f s of %.2f s", int(f), double(ShortInput_.ReachedUs) / 1e6,
                         double(ShortInput_.DeclaredUs) / 1e6));
    return;
  }
}
