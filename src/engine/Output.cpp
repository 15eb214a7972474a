// Creating an output file: the container format, the streams with the encoder parameters
// taken from the options, the container metadata, the muxing parameters and the byte
// stream. Encoders and the muxer are opened later, by the transcode setup.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FFmpeg.h"
#include "engine/PictureChain.h"
#include "engine/IoHelpers.h"
#include "media/Helpers.h"

namespace {

using engine_io::HasPrivateOption;
using engine_io::PaddedExtent;
using engine_io::SetEntry;

constexpr int kPendingVideo = 0, kPendingAudio = 1, kPendingSubtitle = 2;

// The forced formats describe one output; they are consumed whatever the outcome.
struct ConsumeFormats {
  TOptionState& Opt;
  ~ConsumeFormats() {
    Opt.OutputFormat = nullptr;
    Opt.InputFormat = nullptr;
  }
};

// Texts that a stream creator consumes whether it succeeds or fails.
struct ConsumeTexts {
  std::string& First;
  std::string* Second = nullptr;
  ~ConsumeTexts() {
    First.clear();
    if (Second) Second->clear();
  }
};

std::string Lower(std::string Text) {
  for (char& c : Text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

// Whether a filter chain names a filter that changes the frame size; padding is computed
// for the decoded size and cannot follow such a filter.
bool NamesResizingFilter(const std::string& Filters) {
  static const std::string kResizing = ",crop,rotate,scale,transpose,";
  const std::string text = Lower(Filters);
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (kResizing.find("," + entry.substr(0, entry.find('=')) + ",") != std::string::npos) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// A text cut to a field of FieldSize bytes with its terminating zero; a character of
// several bytes is never split.
std::string CutToField(const std::string& Text, size_t FieldSize) {
  if (Text.size() < FieldSize) return Text;
  size_t n = FieldSize - 1;
  while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80) n--;
  return Text.substr(0, n);
}

struct MetadataField {
  const char* Key;
  std::string TOptionState::*Value;
  size_t FieldSize;
};
// Container metadata texts under the library's current keys: the author is the artist.
constexpr MetadataField kMetadataFields[] = {
    {"title", &TOptionState::Title, 512},         {"artist", &TOptionState::Author, 512},
    {"copyright", &TOptionState::Copyright, 512}, {"comment", &TOptionState::Comment, 512},
    {"album", &TOptionState::Album, 512},         {"genre", &TOptionState::Genre, 32},
};

void WriteMetadata(AVDictionary*& Metadata, const TOptionState& Opt) {
  for (const MetadataField& field : kMetadataFields)
    if (!(Opt.*field.Value).empty()) SetEntry(Metadata, field.Key, CutToField(Opt.*field.Value, field.FieldSize));
  if (Opt.Year > 0) SetEntry(Metadata, "date", std::to_string(Opt.Year));
  if (Opt.Track > 0) SetEntry(Metadata, "track", std::to_string(Opt.Track));
  if (Opt.RecordingTimestamp != 0) {
    const std::time_t seconds = std::time_t(Opt.RecordingTimestamp);
    std::tm utc{};
    char text[40];
    if (gmtime_r(&seconds, &utc) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc))
      SetEntry(Metadata, "creation_time", text);
  }
}

// An integer of the rate-control override text: optional blanks and sign, then digits.
bool ReadInt(const std::string& Text, size_t& Pos, int& Value) {
  while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t')) Pos++;
  const bool negative = Pos < Text.size() && Text[Pos] == '-';
  if (Pos < Text.size() && (Text[Pos] == '-' || Text[Pos] == '+')) Pos++;
  int64_t magnitude = 0;
  const size_t first = Pos;
  while (Pos < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Pos]))) {
    magnitude = magnitude * 10 + (Text[Pos++] - '0');
    if (magnitude > int64_t(INT32_MAX) + 1) return false;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (Pos == first || value > INT32_MAX) return false;
  Value = int(value);
  return true;
}

// "start,end,quantiser" entries joined by "/"; the two separators may be any character.
std::vector<RcOverride> ParseRcOverride(const std::string& Text) {
  std::vector<RcOverride> entries;
  if (Text.empty()) return entries;
  for (size_t pos = 0;;) {
    int start = 0, end = 0, quantiser = 0;
    const bool ok = ReadInt(Text, pos, start) && pos++ < Text.size() && ReadInt(Text, pos, end) &&
                    pos++ < Text.size() && ReadInt(Text, pos, quantiser);
    if (!ok) throw FFMpegException("error parsing rc_override");
    RcOverride entry{};
    entry.start_frame = start;
    entry.end_frame = end;
    entry.qscale = quantiser > 0 ? quantiser : 0;
    entry.quality_factor = quantiser > 0 ? 1.0f : float(-quantiser / 100.0);
    entries.push_back(entry);
    const size_t slash = Text.find('/', pos);
    if (slash == std::string::npos) return entries;
    pos = slash + 1;
  }
}

// Codecs whose bitstream limits the time base: MPEG-4 part 2 codes the time-increment
// resolution (the time base's denominator) in 16 bits, so a rate stored as 1000000/66667
// (15 fps as capture programs write it) does not fit.
struct TimeBaseLimit {
  AVCodecID Codec;
  int Max;  // largest numerator and denominator
};
constexpr TimeBaseLimit kTimeBaseLimits[] = {{AV_CODEC_ID_MPEG4, 65535}};

// Muxers that refuse a file without both a video and an audio stream.
constexpr const char* kNeedsSoundTrack[] = {"psp"};

bool NeedsSoundTrack(const AVOutputFormat& Format) {
  for (const char* name : kNeedsSoundTrack)
    if (std::strcmp(Format.name, name) == 0) return true;
  return false;
}

// Rate in terms that fit the codec's limit: the simplest rational within 0.1 % of it
// (1000000/66667 becomes 15/1), else the nearest one that fits.
AVRational FitRateToCodec(AVCodecID Codec, AVRational Rate) {
  for (const TimeBaseLimit& limit : kTimeBaseLimits) {
    if (limit.Codec != Codec || (Rate.num <= limit.Max && Rate.den <= limit.Max) || Rate.num <= 0 || Rate.den <= 0)
      continue;
    AVRational fitted{};
    for (int64_t max = 1;; max *= 2) {
      lib::av_reduce(&fitted.num, &fitted.den, Rate.num, Rate.den, std::min<int64_t>(max, limit.Max));
      if (max >= limit.Max || std::fabs(av_q2d(fitted) / av_q2d(Rate) - 1.0) <= 0.001) return fitted;
    }
  }
  return Rate;
}

// The time base for frame rate Rate: the inverse of the encoder's supported rate nearest
// to it when the encoder lists rates (the first of equally near ones), else of the rate
// fitted to the codec's limits.
AVRational EncoderTimeBase(const AVCodec* Encoder, AVRational Rate) {
  if (Encoder) Rate = FitRateToCodec(Encoder->id, Rate);
  if (Encoder && Encoder->supported_framerates) {
    AVRational best = {0, 0}, bestError = {INT32_MAX, 1};
    for (const AVRational* p = Encoder->supported_framerates; p->den != 0; p++) {
      AVRational error = media::SubtractRational(Rate, *p);
      if (error.num < 0) error.num = -error.num;
      if (media::CompareRational(error, bestError) < 0) {
        bestError = error;
        best = *p;
      }
    }
    if (best.den != 0) Rate = best;
  }
  return {Rate.den, Rate.num};
}

AVPixelFormat ChoosePixelFormat(const AVCodec* Encoder, int Wanted) {
  if (!Encoder || !Encoder->pix_fmts) return AVPixelFormat(Wanted);
  // The JPEG encoder refuses limited-range YUV at its default compliance: it takes the
  // full-range format of the same layout, and the scaler converts the range.
  if (Encoder->id == AV_CODEC_ID_MJPEG) {
    if (Wanted == AV_PIX_FMT_YUV420P) Wanted = AV_PIX_FMT_YUVJ420P;
    if (Wanted == AV_PIX_FMT_YUV422P) Wanted = AV_PIX_FMT_YUVJ422P;
    if (Wanted == AV_PIX_FMT_YUV444P) Wanted = AV_PIX_FMT_YUVJ444P;
  }
  for (const AVPixelFormat* p = Encoder->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
    if (*p == Wanted) return *p;
  return Encoder->pix_fmts[0];
}

// Rounds Width and Height down to multiples of the pixel format's chroma subsampling;
// false when they already are, or when a side would vanish.
bool RoundToChromaGrid(AVPixelFormat Format, int& Width, int& Height) {
  const AVPixFmtDescriptor* d = lib::av_pix_fmt_desc_get(Format);
  if (!d) return false;
  const int w = Width & -(1 << d->log2_chroma_w), h = Height & -(1 << d->log2_chroma_h);
  if (w <= 0 || h <= 0 || (w == Width && h == Height)) return false;
  Width = w;
  Height = h;
  return true;
}

// The sample aspect ratio of a Width x Height frame shown at display aspect Aspect.
AVRational SampleAspect(int Width, int Height, float Aspect) {
  if (int64_t(Width) * Height != 0) return media::DoubleToRational(Height * double(Aspect) / Width, 255);
  return media::DoubleToRational(Aspect * 3.0 / 4.0, 255);
}

// A copy of a quantiser matrix in library memory: the codec context frees it.
uint16_t* LibraryMatrix(const std::vector<uint16_t>& Matrix) {
  if (Matrix.size() != 64) return nullptr;
  auto* copy = static_cast<uint16_t*>(lib::av_malloc(64 * sizeof(uint16_t)));
  if (copy) std::copy(Matrix.begin(), Matrix.end(), copy);
  return copy;
}

void SetChannelCount(AVCodecContext& Codec, int Channels) {
  lib::av_channel_layout_uninit(&Codec.ch_layout);
  lib::av_channel_layout_default(&Codec.ch_layout, Channels);
}

media::CodecContextPtr NewEncoderContext(const AVCodec* Encoder, AVMediaType Type, AVCodecID Id) {
  media::CodecContextPtr codec(lib::avcodec_alloc_context3(Encoder));
  if (!codec) throw FFMpegException("Could not alloc stream");
  codec->codec_type = Type;
  codec->codec_id = Id;
  return codec;
}

// A picture a file carries as its cover (an attached picture), not as video.
bool IsCoverStream(const AVStream& Stream) {
  return Stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (Stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool NamedIn(const AVOutputFormat& Format, std::initializer_list<const char*> Names) {
  for (const char* name : Names)
    if (std::strcmp(Format.name, name) == 0) return true;
  return false;
}

// Containers that hold several sound and subtitle tracks; the others (DV, VCD, SVCD, the
// PSP's, sound files) take one of each.
bool HoldsSeveralTracks(const AVOutputFormat& Format) {
  return NamedIn(Format, {"matroska", "webm", "mp4", "mov", "ipod", "3gp", "3g2", "avi", "asf", "nut", "mpegts",
                          "mpeg", "dvd", "vob"});
}

// Containers whose players show a cover picture kept as a picture stream (FLAC writes it
// as its picture block); Matroska keeps it as an attachment (WriteHeaders).
bool HoldsCover(const AVOutputFormat& Format) { return NamedIn(Format, {"mp4", "mov", "ipod", "mp3", "flac"}); }

// The text subtitle encoder of a container that holds no subtitle of the source's kind;
// none where it holds no text subtitles.
const char* SubtitleEncoderFor(const AVOutputFormat& Format, AVCodecID Source) {
  if (NamedIn(Format, {"mp4", "mov", "ipod", "3gp", "3g2"})) return "mov_text";
  if (NamedIn(Format, {"matroska"})) return Source == AV_CODEC_ID_ASS || Source == AV_CODEC_ID_SSA ? "ass" : "subrip";
  if (NamedIn(Format, {"webm"})) return "webvtt";
  return nullptr;
}

std::string Text(const char* Name) { return Name ? Name : ""; }

bool IsTextSubtitle(AVCodecID Id) {
  const AVCodecDescriptor* d = lib::avcodec_descriptor_get(Id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

bool ContainerHolds(const AVOutputFormat& Format, AVCodecID Id) {
  return lib::avformat_query_codec(&Format, Id, FF_COMPLIANCE_NORMAL) == 1;
}

// Sound settings the encoder takes. A rate or channel count that came from the source
// (Source: the rates and counts of the input's sound streams) becomes the nearest one
// the encoder lists; one the user fixed and the encoder does not list is refused.
bool ListedRate(const AVCodec& Encoder, int Rate) {
  if (!Encoder.supported_samplerates) return true;
  for (const int* p = Encoder.supported_samplerates; *p; p++)
    if (*p == Rate) return true;
  return false;
}

int NearestRate(const AVCodec& Encoder, int Rate) {
  int best = 0;
  for (const int* p = Encoder.supported_samplerates; *p; p++) {
    const int64_t error = std::llabs(int64_t(*p) - Rate), bestError = std::llabs(int64_t(best) - Rate);
    if (best == 0 || error < bestError || (error == bestError && *p > best)) best = *p;
  }
  return best;
}

std::string RateList(const AVCodec& Encoder) {
  std::string list;
  for (const int* p = Encoder.supported_samplerates; *p; p++) list += (list.empty() ? "" : ", ") + std::to_string(*p);
  return list;
}

// The channel count of the encoder's layout nearest to Channels: the largest that has no
// more, else the smallest; Channels when the encoder lists no layouts or takes it.
int NearestChannelCount(const AVCodec& Encoder, int Channels) {
  if (!Encoder.ch_layouts) return Channels;
  int below = 0, above = 0;
  for (const AVChannelLayout* p = Encoder.ch_layouts; p->nb_channels; p++) {
    if (p->nb_channels == Channels) return Channels;
    if (p->nb_channels < Channels) below = std::max(below, p->nb_channels);
    if (p->nb_channels > Channels && (above == 0 || p->nb_channels < above)) above = p->nb_channels;
  }
  return below ? below : above ? above : Channels;
}

// The sample format the encoder takes that loses least: the wanted one, else one of the
// same size (planar or packed), else the largest.
AVSampleFormat BestSampleFormat(const AVCodec* Encoder, int Wanted) {
  if (!Encoder || !Encoder->sample_fmts) return AVSampleFormat(Wanted);
  const int wantedSize = Wanted >= 0 ? lib::av_get_bytes_per_sample(AVSampleFormat(Wanted)) : 0;
  AVSampleFormat sameSize = AV_SAMPLE_FMT_NONE, largest = Encoder->sample_fmts[0];
  for (const AVSampleFormat* p = Encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++) {
    if (*p == Wanted) return *p;
    const int size = lib::av_get_bytes_per_sample(*p);
    if (size == wantedSize && sameSize == AV_SAMPLE_FMT_NONE) sameSize = *p;
    if (size > lib::av_get_bytes_per_sample(largest)) largest = *p;
  }
  if (sameSize != AV_SAMPLE_FMT_NONE) return sameSize;
  return Wanted >= 0 ? largest : Encoder->sample_fmts[0];
}

// Whether some sound stream of the inputs has Rate (so a rate equal to it is the source's).
bool SourceSoundRate(const std::vector<TInputFile>& Inputs, int Rate, bool& AnySound) {
  AnySound = false;
  for (const TInputFile& input : Inputs)
    for (unsigned i = 0; i < input.get()->nb_streams; i++) {
      const AVCodecParameters* par = input.get()->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      AnySound = true;
      if (par->sample_rate == Rate) return true;
    }
  return false;
}

// The named encoder; several can share a codec id (mpeg4 and libxvid), and the id alone
// gives the library's first. Without a name, the first encoder for the id.
const AVCodec* EncoderFor(AVCodecID Id, const std::string& Name) {
  const AVCodec* named = Name.empty() ? nullptr : lib::avcodec_find_encoder_by_name(Name.c_str());
  return named ? named : lib::avcodec_find_encoder(Id);
}

// Untagged H.264 of 4:2:2 10-bit at the sizes and rates of AVC-Intra is labelled
// AVC-Intra in a QuickTime file, and readers then take AVC-Intra's built-in parameter sets
// over the stream's own: x264's pictures get the plain avc1 tag unless AVC-Intra was asked for.
bool PlainH264InQuickTime(const AVCodec* Encoder, const AVOutputFormat& Format,
                          const std::vector<TCustomFFmpeg::TPrivateOption>& Options) {
  if (!Encoder || std::string_view(Encoder->name) != "libx264" || std::string_view(Format.name) != "mov")
    return false;
  for (const auto& Option : Options)
    if (Option.Name == "avcintra-class" && Option.Value != "-1") return false;
  return true;
}

}  // namespace

int TCustomFFmpeg::OutputRow(const TOutputFile& Output) const {
  for (size_t i = 0; i < OutputFiles.size(); i++)
    if (&OutputFiles[i] == &Output) return int(i);
  return int(OutputFiles.size());
}

// The encoder for a stream: the named one, else the container's choice for the file name.
AVCodecID TCustomFFmpeg::OutputCodecId(const TOutputFile& Output, AVMediaType Type, const std::string& Name) {
  if (Name.empty()) return lib::av_guess_codec(Output.get()->oformat, nullptr, Output.get()->url, nullptr, Type);
  AVCodecID id = AV_CODEC_ID_NONE;
  if (!FindCodecId(Name, Type, true, id)) throw FFMpegException(LastError_);
  return id;
}

// The encoder context of a new stream of kind Type: without an encoder for stream copy,
// else for the named encoder or the container's choice. Encoder receives the encoder.
media::CodecContextPtr TCustomFFmpeg::NewStreamEncoder(const TOutputFile& Output, AVMediaType Type,
                                                       const std::string& Name, bool Copy,
                                                       const AVCodec*& Encoder) {
  AVCodecID id = AV_CODEC_ID_NONE;
  Encoder = nullptr;
  if (!Copy) {
    id = OutputCodecId(Output, Type, Name);
    Encoder = EncoderFor(id, Name);
  }
  media::CodecContextPtr codec = NewEncoderContext(Encoder, Type, id);
  codec->thread_count = Opt.ThreadCount;
  return codec;
}

// Adds the stream that Codec describes; the per-stream tables grow with it, and the
// stream takes the pending bitstream-filter chain of its kind.
AVStream* TCustomFFmpeg::AttachOutputStream(TOutputFile& Output, media::CodecContextPtr Codec, bool Copy,
                                            int PendingChain) {
  const AVMediaType type = Codec->codec_type;
  const int row = OutputRow(Output);
  AVFormatContext* oc = Output.get();
  if (row >= MAX_FILE_COUNT || oc->nb_streams >= unsigned(MAX_STREAMS))
    throw FFMpegException(media::Format("Too many streams: at most %d in one output file", MAX_STREAMS));
  AVStream* st = lib::avformat_new_stream(oc, nullptr);
  if (!st) throw FFMpegException("Could not alloc stream");
  if (Codec->time_base.num != 0) st->time_base = Codec->time_base;
  st->sample_aspect_ratio = Codec->sample_aspect_ratio;
  const int copied = lib::avcodec_parameters_from_context(st->codecpar, Codec.get());
  Output.Codecs.push_back(std::move(Codec));
  Output.StreamCopy.push_back(Copy);
  Output.EncoderOptions.push_back(Copy ? nullptr : PrivateEncoderOptions(type));
  StreamBitstreamFilters[row][st->index] = std::move(PendingBitstreamFilters[PendingChain]);
  PendingBitstreamFilters[PendingChain].clear();
  if (copied < 0) throw FFMpegException("Could not alloc stream");
  return st;
}

void TCustomFFmpeg::SetGlobalHeaderFlags(AVCodecContext& Codec, AVMediaType Type, bool Global, bool Local) {
  AVCodecContext* defaults = CodecDefaults[Type].get();
  if (Global) {
    Codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (defaults) defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (Local) {
    Codec.flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    if (defaults) defaults->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
}

// A size taken from the source may split a chroma sample (175x97 in 4:2:0), which
// encoders refuse; the picture is scaled to the largest size the subsampling divides.
void TCustomFFmpeg::FitSourceSizeToChroma(AVCodecContext& Codec) {
  const int width = Codec.width, height = Codec.height;
  if (!RoundToChromaGrid(Codec.pix_fmt, Codec.width, Codec.height)) return;
  const char* name = lib::av_get_pix_fmt_name(Codec.pix_fmt);
  Log(1, media::Format("Frame size %dx%d does not fit the chroma subsampling of %s: scaling to %dx%d", width,
                       height, name ? name : "?", Codec.width, Codec.height));
}

void TCustomFFmpeg::ConfigureVideoEncoder(AVCodecContext& Codec, const AVCodec* Encoder,
                                          std::vector<RcOverride>& Overrides) {
  ApplyRecordedOptions(&Codec, CodecDefaults[AVMEDIA_TYPE_VIDEO].get(),
                       AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  Codec.time_base = EncoderTimeBase(Encoder, Opt.FrameRate.num != 0 ? Opt.FrameRate : AVRational{25, 1});
  Codec.framerate = {Codec.time_base.den, Codec.time_base.num};
  const int64_t width = PaddedExtent(Opt.FrameWidth, Opt.FramePadLeft, Opt.FramePadRight);
  const int64_t height = PaddedExtent(Opt.FrameHeight, Opt.FramePadTop, Opt.FramePadBottom);
  if (width > INT_MAX || height > INT_MAX) throw FFMpegException("Incorrect frame size");
  Codec.width = int(width);
  Codec.height = int(height);
  Codec.pix_fmt = ChoosePixelFormat(Encoder, Opt.FramePixFmt);
  if (!Opt.FrameSizeGiven) FitSourceSizeToChroma(Codec);
  Codec.sample_aspect_ratio = SampleAspect(Codec.width, Codec.height, Opt.FrameAspectRatio);
  if (Opt.IntraOnly) Codec.gop_size = 0;
  if (Opt.VideoQScale != 0.0f || Opt.SameQuality) {
    Codec.flags |= AV_CODEC_FLAG_QSCALE;
    Codec.global_quality = int(float(FF_QP2LAMBDA) * Opt.VideoQScale);
  }
  if (!Opt.IntraMatrix.empty()) Codec.intra_matrix = LibraryMatrix(Opt.IntraMatrix);
  if (!Opt.InterMatrix.empty()) Codec.inter_matrix = LibraryMatrix(Opt.InterMatrix);
  Codec.thread_count = Opt.ThreadCount;
  if (!Overrides.empty()) {
    auto* table = static_cast<RcOverride*>(lib::av_malloc(Overrides.size() * sizeof(RcOverride)));
    if (!table) throw FFMpegException("Could not alloc stream");
    std::copy(Overrides.begin(), Overrides.end(), table);
    Codec.rc_override = table;
    Codec.rc_override_count = int(Overrides.size());
  }
  if (Codec.rc_initial_buffer_occupancy == 0)
    Codec.rc_initial_buffer_occupancy = int(int64_t(Codec.rc_buffer_size) * 3 / 4);
  Codec.intra_dc_precision = Opt.IntraDcPrecision - 8;
  if (Opt.DoPsnr) Codec.flags |= AV_CODEC_FLAG_PSNR;
  if (Opt.DoPass == 1) Codec.flags |= AV_CODEC_FLAG_PASS1;
  if (Opt.DoPass == 2) Codec.flags |= AV_CODEC_FLAG_PASS2;
}

// The encoder that writes a turned or mirrored source upright where a copy was asked for
// and the container cannot keep the display matrix (Matroska here): a copy would play
// sideways. Empty when the copy keeps its look; an error when no encoder can do it.
std::string TCustomFFmpeg::UprightEncoderForCopy(const AVOutputFormat& Format) const {
  if (InputFiles.empty() || !StreamMaps.empty() || picture_chain::KeepsDisplayMatrix(Format)) return {};
  const AVFormatContext* source = InputFiles[0].get();
  for (unsigned i = 0; i < source->nb_streams; i++) {
    const AVStream& st = *source->streams[i];
    if (st.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || IsCoverStream(st)) continue;
    const picture_chain::TDisplayTurn turn = picture_chain::DisplayTurn(st);
    if (turn.Rotation == 0 && !turn.Mirrored) return {};
    for (const char* name : {st.codecpar->codec_id == AV_CODEC_ID_HEVC ? "libx265" : "libx264", "libx264"})
      if (lib::avcodec_find_encoder_by_name(name)) return name;
    throw FFMpegException(media::Format("The source's pictures are shown turned, which a %s file cannot keep with "
                                        "copied video, and no H.264 encoder is present to turn them",
                                        Format.name));
  }
  return {};
}

void TCustomFFmpeg::NewVideoStream(TOutputFile& Output) {
  ConsumeTexts consume{Opt.VideoCodecName};
  bool copy = Opt.VideoStreamCopy != 0;
  const std::string upright = copy ? UprightEncoderForCopy(*Output.get()->oformat) : std::string();
  if (!upright.empty()) {
    Log(1, media::Format("The %s format cannot keep the source's display turn: its pictures are encoded upright "
                         "with %s instead of copied", Output.get()->oformat->name, upright.c_str()));
    copy = false;
    Opt.VideoCodecName = upright;
  }
  const AVCodec* encoder = nullptr;
  media::CodecContextPtr codec = NewStreamEncoder(Output, AVMEDIA_TYPE_VIDEO, Opt.VideoCodecName, copy, encoder);
  std::vector<RcOverride> overrides;
  if (!copy) overrides = ParseRcOverride(Opt.VideoRcOverride);
  if (Opt.VideoCodecTag != 0)
    codec->codec_tag = unsigned(Opt.VideoCodecTag);
  else if (!copy && PlainH264InQuickTime(encoder, *Output.get()->oformat, PrivateOptions)) {
    // The muxer keeps a given H.264 tag only below normal strictness.
    codec->codec_tag = MKTAG('a', 'v', 'c', '1');
    Output.get()->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  }
  const bool wantsGlobal = Output.get()->oformat->flags & AVFMT_GLOBALHEADER;
  SetGlobalHeaderFlags(*codec, AVMEDIA_TYPE_VIDEO,
                       (Opt.VideoGlobalHeader & 1) || (Opt.VideoGlobalHeader == 0 && wantsGlobal),
                       Opt.VideoGlobalHeader & 2);
  if (copy)
    codec->sample_aspect_ratio = SampleAspect(Opt.FrameWidth, Opt.FrameHeight, Opt.FrameAspectRatio);
  else
    ConfigureVideoEncoder(*codec, encoder, overrides);
  AVStream* st = AttachOutputStream(Output, std::move(codec), copy, kPendingVideo);
  // Near the copy's look: constant quality, as fine as the eye can tell.
  if (!upright.empty() && !lib::av_dict_get(Output.EncoderOptions[size_t(st->index)].get(), "crf", nullptr, 0)) {
    AVDictionary* options = Output.EncoderOptions[size_t(st->index)].release();
    lib::av_dict_set(&options, "crf", upright == "libx265" ? "20" : "18", 0);
    Output.EncoderOptions[size_t(st->index)].reset(options);
  }
  Opt.VideoDisable = 0;
  Opt.VideoStreamCopy = 0;
}

void TCustomFFmpeg::NewAudioStream(TOutputFile& Output) {
  ConsumeTexts consume{Opt.AudioCodecName, &Opt.AudioLanguage};
  const bool copy = Opt.AudioStreamCopy != 0;
  const AVCodec* encoder = nullptr;
  media::CodecContextPtr codec = NewStreamEncoder(Output, AVMEDIA_TYPE_AUDIO, Opt.AudioCodecName, copy, encoder);
  if (Opt.AudioCodecTag != 0) codec->codec_tag = unsigned(Opt.AudioCodecTag);
  SetGlobalHeaderFlags(*codec, AVMEDIA_TYPE_AUDIO, Output.get()->oformat->flags & AVFMT_GLOBALHEADER, false);
  if (!copy) {
    ApplyRecordedOptions(codec.get(), CodecDefaults[AVMEDIA_TYPE_AUDIO].get(),
                         AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    if (Opt.AudioQScale > -99999.0f) {
      codec->flags |= AV_CODEC_FLAG_QSCALE;
      codec->global_quality = int(float(FF_QP2LAMBDA) * Opt.AudioQScale);
    }
    codec->sample_fmt = BestSampleFormat(encoder, Opt.AudioSampleFmt);
  }
  int channels = Opt.AudioChannels, rate = Opt.AudioSampleRate;
  if (!copy && encoder) {
    channels = channels > 0 ? NearestChannelCount(*encoder, channels) : channels;
    if (rate > 0 && !ListedRate(*encoder, rate)) {
      bool anySound = false;
      if (!SourceSoundRate(InputFiles, rate, anySound) && anySound)
        throw FFMpegException(media::Format("The %s encoder does not take a sample rate of %d Hz (it takes %s Hz)",
                                            encoder->name, rate, RateList(*encoder).c_str()));
      rate = NearestRate(*encoder, rate);
    }
  }
  if (channels > 0) SetChannelCount(*codec, channels);
  codec->sample_rate = rate;
  if (rate > 0) codec->time_base = {1, rate};
  AVStream* st = AttachOutputStream(Output, std::move(codec), copy, kPendingAudio);
  if (!Opt.AudioLanguage.empty()) SetEntry(st->metadata, "language", CutToField(Opt.AudioLanguage, 4));
  Opt.AudioDisable = 0;
  Opt.AudioStreamCopy = 0;
}

void TCustomFFmpeg::NewSubtitleStream(TOutputFile& Output) {
  ConsumeTexts consume{Opt.SubtitleCodecName, &Opt.SubtitleLanguage};
  const bool copy = Opt.SubtitleStreamCopy != 0;
  const AVCodec* encoder = nullptr;
  media::CodecContextPtr codec = NewStreamEncoder(Output, AVMEDIA_TYPE_SUBTITLE, Opt.SubtitleCodecName, copy, encoder);
  if (!copy)
    ApplyRecordedOptions(codec.get(), CodecDefaults[AVMEDIA_TYPE_SUBTITLE].get(),
                         AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM);
  AVStream* st = AttachOutputStream(Output, std::move(codec), copy, kPendingSubtitle);
  if (!Opt.SubtitleLanguage.empty()) SetEntry(st->metadata, "language", CutToField(Opt.SubtitleLanguage, 4));
  Opt.SubtitleDisable = 0;
  Opt.SubtitleStreamCopy = 0;
}

// The stream kinds the output gets: those its format or the options ask for, that some
// input has, and that no option switches off. False (LastError set) for an input stream
// of a kind the library does not know.
bool TCustomFFmpeg::WantedStreamKinds(const AVOutputFormat& Format, bool (&Wanted)[3]) {
  Wanted[kPendingVideo] = Opt.VideoStreamCopy || Format.video_codec != AV_CODEC_ID_NONE || !Opt.VideoCodecName.empty();
  Wanted[kPendingAudio] = Opt.AudioStreamCopy || Format.audio_codec != AV_CODEC_ID_NONE || !Opt.AudioCodecName.empty();
  Wanted[kPendingSubtitle] =
      Opt.SubtitleStreamCopy || Format.subtitle_codec != AV_CODEC_ID_NONE || !Opt.SubtitleCodecName.empty();
  if (!InputFiles.empty()) {
    bool present[AVMEDIA_TYPE_NB] = {};
    for (const TInputFile& input : InputFiles)
      for (unsigned i = 0; i < input.get()->nb_streams; i++) {
        const int type = input.get()->streams[i]->codecpar->codec_type;
        if (type < AVMEDIA_TYPE_UNKNOWN || type >= AVMEDIA_TYPE_NB) {
          LastError_ = "check_audio_video_sub_inputs fail: invalid codec_type of input file";
          return false;
        }
        if (type >= 0 && !IsCoverStream(*input.get()->streams[i])) present[type] = true;
      }
    // Subtitles or data alone (a subtitle file under a video's name) make no conversion.
    if (!present[AVMEDIA_TYPE_VIDEO] && !present[AVMEDIA_TYPE_AUDIO]) {
      LastError_ = "the input holds no picture or sound";
      return false;
    }
    Wanted[kPendingVideo] &= present[AVMEDIA_TYPE_VIDEO];
    Wanted[kPendingAudio] &= present[AVMEDIA_TYPE_AUDIO];
    Wanted[kPendingSubtitle] &= present[AVMEDIA_TYPE_SUBTITLE];
  }
  if (Opt.VideoDisable) Wanted[kPendingVideo] = false;
  if (Opt.AudioDisable) Wanted[kPendingAudio] = false;
  if (Opt.SubtitleDisable) Wanted[kPendingSubtitle] = false;
  return true;
}

// Streams, metadata, byte stream and muxing parameters of an output being opened.
bool TCustomFFmpeg::BuildOutputFile(TOutputFile& Output, const std::string& FileName) {
  AVFormatContext* oc = Output.get();
  const AVOutputFormat& format = *oc->oformat;
  bool wanted[3];
  if (!WantedStreamKinds(format, wanted)) return false;
  // A video source without sound still gives the player the sound track it needs.
  if (wanted[kPendingVideo] && !wanted[kPendingAudio] && NeedsSoundTrack(format) && !Opt.AudioDisable &&
      !InputFiles.empty()) {
    wanted[kPendingAudio] = true;
    Output.SilentAudio = true;
  }
  // With one input and no maps the output takes every sound track and subtitle of it that
  // the container holds, and its cover; otherwise one stream of each kind.
  AVFormatContext* source = InputFiles.size() == 1 && StreamMaps.empty() ? InputFiles[0].get() : nullptr;
  int soundTracks = wanted[kPendingAudio] ? 1 : 0;
  if (source && soundTracks && !Output.SilentAudio && HoldsSeveralTracks(format)) {
    int count = 0;
    for (unsigned i = 0; i < source->nb_streams; i++)
      count += source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
               source->streams[i]->discard != AVDISCARD_ALL;
    soundTracks = std::max(1, count);
  }
  struct SubtitlePlan {
    bool Copy = false;
    std::string Encoder;
  };
  std::vector<SubtitlePlan> subtitles;
  // Text subtitles are converted to the container's kind (a named encoder's), others
  // copied where the container holds them; with stream copy asked for, whatever it holds
  // is copied and only the rest converted.
  if (source && !Opt.SubtitleDisable) {
    wanted[kPendingSubtitle] = false;
    const bool copyWanted = Opt.SubtitleStreamCopy != 0;
    const std::string named = Opt.SubtitleCodecName;
    for (unsigned i = 0; i < source->nb_streams; i++) {
      AVStream* st = source->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || st->discard == AVDISCARD_ALL) continue;
      const AVCodecID id = st->codecpar->codec_id;
      std::string encoder = !named.empty() ? named : IsTextSubtitle(id) ? Text(SubtitleEncoderFor(format, id)) : "";
      if (named.empty() && !encoder.empty() && !lib::avcodec_find_encoder_by_name(encoder.c_str())) encoder.clear();
      const bool holds = ContainerHolds(format, id);
      const bool room = subtitles.empty() || HoldsSeveralTracks(format);
      if (room && holds && (copyWanted || encoder.empty()))
        subtitles.push_back({true, {}});
      else if (room && !encoder.empty())
        subtitles.push_back({false, encoder});
      else {
        // Nothing maps a stream that no output takes.
        st->discard = AVDISCARD_ALL;
        const char* name = lib::avcodec_get_name(id);
        Log(1, media::Format("Subtitle stream #0.%u (%s) is left out: the %s format cannot hold it", i,
                             name ? name : "?", format.name));
      }
    }
    Opt.SubtitleStreamCopy = 0;
    Opt.SubtitleCodecName.clear();
  }
  auto create = [&](void (TCustomFFmpeg::*Create)(TOutputFile&), const char* FailText) {
    try {
      (this->*Create)(Output);
      return true;
    } catch (const FFMpegException& e) {
      LastError_ = media::Format(FailText, e.what());
      return false;
    }
  };
  if (wanted[kPendingVideo] && !create(&TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s")) return false;
  // Each further track keeps its own channels and rate where the first track's came from
  // the source (nothing set them since).
  std::vector<const AVCodecParameters*> sourceTracks;
  for (unsigned i = 0; source && i < source->nb_streams; i++)
    if (source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && source->streams[i]->discard != AVDISCARD_ALL)
      sourceTracks.push_back(source->streams[i]->codecpar);
  const std::string audioCodec = Opt.AudioCodecName;
  const int32_t audioCopy = Opt.AudioStreamCopy, channels = Opt.AudioChannels, rate = Opt.AudioSampleRate;
  const bool ownChannels = !sourceTracks.empty() && channels == sourceTracks[0]->ch_layout.nb_channels;
  const bool ownRate = !sourceTracks.empty() && rate == sourceTracks[0]->sample_rate;
  // Every sound track gets the sound's bitstream filters, each a chain of its own.
  std::vector<const AVBitStreamFilter*> soundFilters;
  for (const media::BitstreamFilterPtr& f : PendingBitstreamFilters[kPendingAudio]) soundFilters.push_back(f->filter);
  for (int track = 0; track < soundTracks; track++) {
    Opt.AudioCodecName = audioCodec;
    Opt.AudioStreamCopy = audioCopy;
    for (const AVBitStreamFilter* filter : track > 0 ? soundFilters : std::vector<const AVBitStreamFilter*>{}) {
      AVBSFContext* context = nullptr;
      if (lib::av_bsf_alloc(filter, &context) < 0) {
        LastError_ = "Could not allocate a bitstream filter";
        return false;
      }
      PendingBitstreamFilters[kPendingAudio].emplace_back(context);
    }
    if (track > 0 && size_t(track) < sourceTracks.size()) {
      if (ownChannels) Opt.AudioChannels = sourceTracks[track]->ch_layout.nb_channels;
      if (ownRate) Opt.AudioSampleRate = sourceTracks[track]->sample_rate;
    }
    if (!create(&TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s")) return false;
  }
  Opt.AudioChannels = channels;
  Opt.AudioSampleRate = rate;
  if (wanted[kPendingSubtitle] && !create(&TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"))
    return false;
  for (const SubtitlePlan& plan : subtitles) {
    Opt.SubtitleStreamCopy = plan.Copy;
    Opt.SubtitleCodecName = plan.Encoder;
    if (!create(&TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s")) return false;
  }
  // The source's first cover picture in a coding covers have is copied as the output's cover.
  static constexpr AVCodecID kCoverCodings[] = {AV_CODEC_ID_MJPEG, AV_CODEC_ID_PNG, AV_CODEC_ID_BMP};
  for (unsigned i = 0; source && HoldsCover(format) && i < source->nb_streams; i++) {
    const AVStream& st = *source->streams[i];
    if (!IsCoverStream(st) || st.discard == AVDISCARD_ALL ||
        std::find(std::begin(kCoverCodings), std::end(kCoverCodings), st.codecpar->codec_id) == std::end(kCoverCodings))
      continue;
    // The cover is no video stream: the video's pending bitstream filters are not its own.
    BitstreamFilterChain pending = std::move(PendingBitstreamFilters[kPendingVideo]);
    PendingBitstreamFilters[kPendingVideo].clear();
    AVStream* cover = nullptr;
    try {
      cover = AttachOutputStream(Output, NewEncoderContext(nullptr, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE), true,
                                 kPendingVideo);
    } catch (const FFMpegException& e) {
      LastError_ = media::Format("new_video_stream fail: %s", e.what());
    }
    PendingBitstreamFilters[kPendingVideo] = std::move(pending);
    if (!cover) return false;
    cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
    break;
  }
  WriteMetadata(oc->metadata, Opt);

  if ((format.flags & AVFMT_NEEDNUMBER) && !lib::av_filename_number_test(oc->url)) {
    LastError_ = media::OpenErrorText(oc->url, AVERROR(EDOM));
    return false;
  }
  // Nothing is written yet: the file is created when the job starts. A folder that
  // cannot take it is refused now, with the reason.
  if (!(format.flags & AVFMT_NOFILE)) {
    const std::string path = engine_io::LocalPath(FileName);
    const std::string folder = path.empty() ? std::string() : std::filesystem::path(path).parent_path().string();
    if (!folder.empty() && access(folder.c_str(), W_OK | X_OK) != 0) {
      LastError_ = media::Format("Could not open '%s': %s", FileName.c_str(),
                                 engine_io::DiskErrorText(path, errno).c_str());
      return false;
    }
  }

  // Muxing delays in microseconds; the initial one and the loop count go to the muxers
  // that have them.
  oc->max_delay = int(Opt.MuxMaxDelay * 1000000.0f);
  AVDictionary* muxer = nullptr;
  if (HasPrivateOption(format.priv_class, "preload"))
    SetEntry(muxer, "preload", std::to_string(int(Opt.MuxPreload * 1000000.0f)));
  if (HasPrivateOption(format.priv_class, "loop")) SetEntry(muxer, "loop", std::to_string(Opt.LoopOutput));
  if (media::DictionaryPtr named = PrivateMuxerOptions()) lib::av_dict_copy(&muxer, named.get(), 0);
  Output.MuxerOptions.reset(muxer);
  ApplyRecordedOptions(oc, FormatDefaults.get(), AV_OPT_FLAG_ENCODING_PARAM);
  return true;
}

bool TCustomFFmpeg::OpenOutputFile(const std::string& FileName) {
  ConsumeFormats consume{Opt};
  if (!Opt.VFilters.empty() &&
      (Opt.FrameTopBand || Opt.FrameBottomBand || Opt.FrameLeftBand || Opt.FrameRightBand)) {
    LastError_ = "Cannot enable crop options and filters at the same time.";
    return false;
  }
  if ((Opt.FramePadTop || Opt.FramePadBottom || Opt.FramePadLeft || Opt.FramePadRight) &&
      NamesResizingFilter(Opt.VFilters)) {
    LastError_ =
        "Cannot enable pad options and the filters which resize frame at the same time. "
        "(crop, rotate, scale, transpose, etc.)";
    return false;
  }
  Opt.UseVideoFilters = !Opt.VFilters.empty();
  if (OutputFiles.size() >= size_t(MAX_FILE_COUNT)) {
    LastError_ = media::Format("%s: too many output files (at most %d)", FileName.c_str(), MAX_FILE_COUNT);
    return false;
  }

  const AVOutputFormat* format =
      Opt.OutputFormat ? Opt.OutputFormat : lib::av_guess_format(nullptr, FileName.c_str(), nullptr);
  if (!format) {
    LastError_ = media::Format("Unable to find a suitable output format for '%s'", FileName.c_str());
    return false;
  }
  TOutputFile output;
  output.FileName = FileName;
  AVFormatContext* oc = nullptr;
  const int r = lib::avformat_alloc_output_context2(&oc, format, nullptr, FileName.c_str());
  output.Context.reset(oc);
  if (r < 0 || !oc) {
    LastError_ = media::OpenErrorText(FileName, r < 0 ? r : AVERROR(ENOMEM));
    return false;
  }

  if (!BuildOutputFile(output, FileName)) {
    // The rows the creators filled belong to no output now.
    for (BitstreamFilterChain& chain : StreamBitstreamFilters[OutputFiles.size()]) chain.clear();
    return false;
  }
  OutputFiles.push_back(std::move(output));
  return true;
}

void TCustomFFmpeg::OpenOutputStreams() {
  for (TOutputFile& Out : OutputFiles) {
    AVFormatContext* oc = Out.get();
    if ((oc->oformat->flags & AVFMT_NOFILE) || oc->pb) continue;
    std::string Error;
    const std::string Target = Out.Staged.Begin(Out.FileName, Error, ReplaceOutput);
    if (Target.empty()) throw FFMpegException(media::Format("Could not open '%s': %s", Out.FileName.c_str(), Error.c_str()));
    if (!Out.Staged.Note().empty()) Log(0, Out.Staged.Note());
    // Muxers that reopen their file (an MP4 moving its index to the front) find it by
    // the container's name: while the job runs, that is the temporary file.
    if (Out.Staged.Staged()) {
      lib::av_freep(&oc->url);
      oc->url = lib::av_strdup(Target.c_str());
      if (!oc->url) throw FFMpegException("av_malloc fail");
    }
    // A write to a pipe, a device or a URL may wait for good: a stop ends it. A local
    // file of ours gets no interrupt: its end must be written for the part a stop keeps.
    if (!Out.Staged.Staged()) oc->interrupt_callback = {&TCustomFFmpeg::OutputInterrupted, this};
    const int r = lib::avio_open2(&oc->pb, Target.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, nullptr);
    if (r < 0) {
      Out.Staged.Discard();
      throw FFMpegException(media::Format("Could not open '%s': %s", Out.FileName.c_str(),
                                          engine_io::WriteErrorText("avio_open()", Out.FileName, r).c_str()));
    }
  }
}

std::string TCustomFFmpeg::OutputNameOf(const AVFormatContext* Oc) const {
  for (const TOutputFile& Out : OutputFiles)
    if (Out.get() == Oc) return Out.FileName;
  return Oc && Oc->url ? Oc->url : "";
}

// Closes each output's byte stream; a close that fails (the last buffer not written)
// leaves a broken file, which goes.
void TCustomFFmpeg::CloseOutputStreams() {
  for (TOutputFile& Out : OutputFiles) {
    AVFormatContext* oc = Out.get();
    if (!oc || (oc->oformat->flags & AVFMT_NOFILE) || !oc->pb) continue;
    const int r = lib::avio_closep(&oc->pb);
    if (r < 0) {
      Out.Staged.Discard();
      throw FFMpegException(engine_io::WriteErrorText("avio_close()", Out.FileName, r));
    }
  }
}

void TCustomFFmpeg::CommitOutputs() {
  CloseOutputStreams();
  for (TOutputFile& Out : OutputFiles) {
    std::string Error;
    if (Out.Staged.Commit(ReplaceOutput, Error)) continue;
    if (KeptPart_.empty()) KeptPart_ = Out.Staged.Kept();
    throw FFMpegException(Error);
  }
}

void TCustomFFmpeg::KeepOutputs() {
  CloseOutputStreams();
  // A stopped job's part is the next conversion's to take over; a failed job's is the user's.
  const bool Stopped = StopRequested && !ReadError_.Code && ShortInput_.DeclaredUs < 0;
  for (TOutputFile& Out : OutputFiles)
    if (const std::string Kept = Out.Staged.Keep(Stopped); !Kept.empty() && KeptPart_.empty()) KeptPart_ = Kept;
}
