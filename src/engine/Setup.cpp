// Transcode setup: the job's runtime tables, the mapping of output streams to input
// streams, stream copy or encoder parameters, the per-stream machinery (scaler, padding
// picture, sample FIFO, two-pass log), codec opening and the output headers.
#include <algorithm>
#include <optional>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/CodecThreads.h"
#include "engine/PictureChain.h"
#include "engine/FFmpeg.h"
#include "engine/Runtime.h"
#include "media/Helpers.h"
#include "media/LogBridge.h"

using media::Format;

namespace {

[[noreturn]] void Fail(const std::string& Text) { throw FFMpegException(Text); }

AVMediaType InputType(const TInputStreamState& Ist) { return Ist.Stream->codecpar->codec_type; }

AVMediaType OutputType(const TOutputStreamState& Ost) {
  if (Ost.Encoder && Ost.Encoder->codec_type != AVMEDIA_TYPE_UNKNOWN) return Ost.Encoder->codec_type;
  return Ost.Stream->codecpar->codec_type;
}

bool ValidRational(AVRational R) { return R.num > 0 && R.den > 0; }

bool IsCover(const AVStream& Stream) {
  return Stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (Stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Whether an input stream may feed an output stream of Type by default: a cover only the
// output's cover, video only its video; a stream no output wanted (discarded) none.
bool DefaultSourceFits(const TInputStreamState& Ist, const TOutputStreamState& Ost, AVMediaType Type) {
  return InputType(Ist) == Type && IsCover(*Ist.Stream) == IsCover(*Ost.Stream);
}

// Container facts copied from the first input to an output that did not set them.
constexpr const char* kCopiedTags[] = {"title",   "artist",   "album_artist", "album",     "composer", "performer",
                                       "date",    "year",     "creation_time", "track",    "disc",     "genre",
                                       "comment", "copyright", "description", "synopsis", "publisher", "show",
                                       "episode_id", "network", "lyrics",     "language",  "encoded_by"};
// Stream facts copied with each stream: its name, language and (for covers) picture type.
constexpr const char* kCopiedStreamTags[] = {"title", "comment", "handler_name"};

// An Ogg file keeps its tags (Vorbis comments) in its first stream's header, not in the
// container: the song's title and artist are the first sound stream's.
const AVDictionary* OggStreamTags(const AVFormatContext& Ic) {
  if (std::strcmp(Ic.iformat->name, "ogg") != 0) return nullptr;
  for (unsigned i = 0; i < Ic.nb_streams; i++)
    if (Ic.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return Ic.streams[i]->metadata;
  return nullptr;
}

// The input's chapters in output time: Offset (microseconds) is added to the input's
// times; chapters wholly before the start or after Limit are left out, the others cut to
// the output's span.
void CopyChapters(const AVFormatContext& Ic, AVFormatContext& Oc, int64_t Offset, int64_t Limit) {
  if (Oc.nb_chapters > 0) return;
  constexpr AVRational Us = {1, 1000000};
  for (unsigned i = 0; i < Ic.nb_chapters; i++) {
    const AVChapter& In = *Ic.chapters[i];
    const int64_t Start = lib::av_rescale_q(In.start, In.time_base, Us) + Offset;
    const int64_t End = lib::av_rescale_q(In.end, In.time_base, Us) + Offset;
    if (End <= 0 || Start >= Limit) continue;
    auto* Out = static_cast<AVChapter*>(lib::av_mallocz(sizeof(AVChapter)));
    if (!Out) Fail("av_mallocz fail");
    Out->id = In.id;
    Out->time_base = Us;
    Out->start = std::max<int64_t>(Start, 0);
    Out->end = std::min(End, Limit);
    // The container frees its chapters and their metadata.
    const unsigned Before = Oc.nb_chapters;
    int Count = int(Oc.nb_chapters);
    lib::av_dynarray_add(&Oc.chapters, &Count, Out);
    Oc.nb_chapters = unsigned(Count);
    if (Oc.nb_chapters == Before) {
      lib::av_free(Out);
      Fail("av_mallocz fail");
    }
    lib::av_dict_copy(&Out->metadata, In.metadata, 0);
  }
}

// Matroska keeps a cover picture as an attachment, which the header carries; players and
// demuxers show it as the file's cover. The first of the source's covers in JPEG or PNG.
void AttachCover(AVFormatContext& Oc, const AVFormatContext& Ic) {
  if (std::strcmp(Oc.oformat->name, "matroska") != 0) return;
  for (unsigned i = 0; i < Ic.nb_streams; i++) {
    const AVStream& Cover = *Ic.streams[i];
    const AVCodecID Id = Cover.codecpar->codec_id;
    if (!IsCover(Cover) || Cover.discard == AVDISCARD_ALL || Cover.attached_pic.size <= 0 ||
        (Id != AV_CODEC_ID_MJPEG && Id != AV_CODEC_ID_PNG))
      continue;
    AVStream* St = lib::avformat_new_stream(&Oc, nullptr);
    if (!St) Fail("Could not alloc stream");
    St->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    St->codecpar->codec_id = Id;
    const int Size = Cover.attached_pic.size;
    St->codecpar->extradata = static_cast<uint8_t*>(lib::av_mallocz(size_t(Size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!St->codecpar->extradata) Fail("av_mallocz fail");
    std::memcpy(St->codecpar->extradata, Cover.attached_pic.data, size_t(Size));
    St->codecpar->extradata_size = Size;
    const bool Jpeg = Id == AV_CODEC_ID_MJPEG;
    lib::av_dict_set(&St->metadata, "filename", Jpeg ? "cover.jpg" : "cover.png", 0);
    lib::av_dict_set(&St->metadata, "mimetype", Jpeg ? "image/jpeg" : "image/png", 0);
    if (const AVDictionaryEntry* E = lib::av_dict_get(Cover.metadata, "comment", nullptr, 0))
      lib::av_dict_set(&St->metadata, "title", E->value, 0);
    return;
  }
}

// The time base the decoder works in: its own when the context has one, otherwise
// one frame (video) or one sample (audio).
AVRational DecoderTimeBase(const TInputStreamState& Ist) {
  if (Ist.Decoder && ValidRational(Ist.Decoder->time_base)) return Ist.Decoder->time_base;
  const AVCodecParameters* Par = Ist.Stream->codecpar;
  if (Par->codec_type == AVMEDIA_TYPE_VIDEO && ValidRational(Ist.Stream->r_frame_rate))
    return av_inv_q(Ist.Stream->r_frame_rate);
  if (Par->codec_type == AVMEDIA_TYPE_AUDIO && Par->sample_rate > 0) return {1, Par->sample_rate};
  return Ist.Stream->time_base;
}

// The muxer's tag table decides whether the source tag can be kept for a copied stream:
// kept when the table has no tags, when the tag means the same codec there, or when the
// table has no tag for the codec. (A tag that means another codec in the table, such as
// a transport stream's type number, would make the header fail.)
uint32_t CopiedCodecTag(const AVOutputFormat* Format, uint32_t EncoderTag, const AVCodecParameters* Source) {
  if (EncoderTag) return EncoderTag;
  const AVCodecTag* const* Table = Format->codec_tag;
  if (!Table || lib::av_codec_get_id(Table, Source->codec_tag) == Source->codec_id ||
      lib::av_codec_get_tag(Table, Source->codec_id) == 0)
    return Source->codec_tag;
  return 0;
}

std::string PassLogName(const std::string& Prefix, int OutputStreamNumber) {
  std::string Name = (Prefix.empty() ? std::string("ffmpeg2pass") : Prefix) + "-" +
                     std::to_string(OutputStreamNumber) + ".log";
  if (Name.size() > 1023) Name.resize(1023);
  return Name;
}

// An encoder that keeps its own statistics file takes the log name as its "stats" option.
bool EncoderHasOwnStatsFile(const AVCodec* Codec) {
  if (!Codec || !Codec->priv_class) return false;
  const AVClass* Class = Codec->priv_class;
  return lib::av_opt_find(&Class, "stats", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

media::FramePtr AllocPicture(AVPixelFormat Format, int Width, int Height) {
  media::FramePtr Picture(lib::av_frame_alloc());
  if (!Picture) return nullptr;
  Picture->format = Format;
  Picture->width = Width;
  Picture->height = Height;
  if (lib::av_frame_get_buffer(Picture.get(), 0) < 0) return nullptr;
  return Picture;
}

std::string Trimmed(const char* Text) {
  std::string S(Text);
  auto Blank = [](unsigned char c) { return c <= ' '; };
  while (!S.empty() && Blank(S.back())) S.pop_back();
  size_t First = 0;
  while (First < S.size() && Blank(S[First])) ++First;
  return S.substr(First);
}

}  // namespace

void TCustomFFmpeg::Transcode() {
  Tables = std::make_shared<TStreamTables>();
  try {
    SetupTranscode(*Tables);
    if (CanStage(*Tables))
      StagedMainLoop(*Tables);
    else
      MainLoop(*Tables);
  } catch (...) {
    ReleaseStreamTables();
    throw;
  }
  ReleaseStreamTables();
}

int TCustomFFmpeg::FindProgramStream(TStreamTables& T, AVMediaType MediaType, int WantedProgram) {
  for (size_t f = 0; f < InputFiles.size(); ++f) {
    const AVFormatContext* Ic = InputFiles[f].get();
    for (unsigned p = 0; p < Ic->nb_programs; ++p) {
      const AVProgram* Program = Ic->programs[p];
      if (Program->id != WantedProgram) continue;
      for (unsigned k = 0; k < Program->nb_stream_indexes; ++k) {
        const int Index = T.InputFiles[f].FirstStream + int(Program->stream_index[k]);
        if (Index >= int(T.InputStreams.size())) continue;
        const TInputStreamState& Ist = *T.InputStreams[Index];
        if (Ist.Discard && InputType(Ist) == MediaType) return Index;
      }
    }
  }
  return -1;
}

void TCustomFFmpeg::SetupTranscode(TStreamTables& T) {
  BuildInputTables(T);
  BuildOutputTable(T);
  MapStreams(T);
  for (size_t n = 0; n < T.OutputStreams.size(); ++n) SetStreamParameters(T, int(n));
  for (size_t f = 0; f < OutputFiles.size(); ++f)
    lib::av_dump_format(OutputFiles[f].get(), int(f), OutputFiles[f].FileName.c_str(), 1);
  LogStreamMapping(T);
  OpenOutputEncoders(T);
  OpenInputDecoders(T);
  StartCopiesAtKeyFrame(T);
  for (auto& Ist : T.InputStreams) {
    Ist->Pts = 0;
    Ist->NextPts = AV_NOPTS_VALUE;
    Ist->IsStart = true;
  }
  CopyMetaData();
  WriteHeaders(T);
}

void TCustomFFmpeg::BuildInputTables(TStreamTables& T) {
  int First = 0;
  for (const TInputFile& In : InputFiles) {
    const int Count = int(In.get()->nb_streams);
    T.InputFiles.push_back({.FirstStream = First, .StreamCount = Count});
    First += Count;
  }
  for (size_t f = 0; f < InputFiles.size(); ++f) {
    TInputFile& In = InputFiles[f];
    for (unsigned s = 0; s < In.get()->nb_streams; ++s) {
      auto Ist = std::make_unique<TInputStreamState>();
      Ist->FileIndex = int(f);
      Ist->StreamIndex = int(s);
      Ist->Stream = In.get()->streams[s];
      Ist->Decoder = s < In.Codecs.size() ? In.Codecs[s].get() : nullptr;
      Ist->DecodedFrame.reset(lib::av_frame_alloc());
      if (!Ist->DecodedFrame) Fail("av_mallocz fail");
      if (In.RateEmu) {
        Ist->RateEmuStart = lib::av_gettime();
        Ist->RateEmuFrames = 0;
      }
      T.InputStreams.push_back(std::move(Ist));
    }
  }
}

// The output stream table, after the checks of the files' streams and of the maps.
void TCustomFFmpeg::BuildOutputTable(TStreamTables& T) {
  int OutputStreamCount = 0;
  for (const TOutputFile& Out : OutputFiles) {
    if (Out.get()->nb_streams == 0) Fail("Output file does not contain any stream");
    OutputStreamCount += int(Out.get()->nb_streams);
  }
  if (!StreamMaps.empty() && int(StreamMaps.size()) != OutputStreamCount)
    Fail("Number of stream maps must match number of output streams");
  auto ValidInput = [&](int File, int Stream) {
    return File >= 0 && File < int(InputFiles.size()) && Stream >= 0 && Stream < T.InputFiles[File].StreamCount;
  };
  for (const StreamMap& Map : StreamMaps) {
    if (!ValidInput(Map.FileIndex, Map.StreamIndex))
      Fail(Format("Could not find input stream #%d.%d", Map.FileIndex, Map.StreamIndex));
    if (!ValidInput(Map.SyncFileIndex, Map.SyncStreamIndex))
      Fail(Format("Could not find sync stream #%d.%d", Map.SyncFileIndex, Map.SyncStreamIndex));
  }
  for (size_t f = 0; f < OutputFiles.size(); ++f) {
    TOutputFile& Out = OutputFiles[f];
    for (unsigned s = 0; s < Out.get()->nb_streams; ++s) {
      auto Ost = std::make_unique<TOutputStreamState>();
      Ost->FileIndex = int(f);
      Ost->StreamIndex = int(s);
      Ost->Stream = Out.get()->streams[s];
      Ost->Encoder = s < Out.Codecs.size() ? Out.Codecs[s].get() : nullptr;
      if (!Ost->Encoder) Fail("av_mallocz fail");
      T.OutputStreams.push_back(std::move(Ost));
    }
  }
}

void TCustomFFmpeg::MapStreams(TStreamTables& T) {
  for (size_t n = 0; n < T.OutputStreams.size(); ++n) {
    TOutputStreamState& Ost = *T.OutputStreams[n];
    const AVMediaType Type = OutputType(Ost);
    auto DumpOutput = [&] {
      const TOutputFile& Out = OutputFiles[Ost.FileIndex];
      lib::av_dump_format(Out.get(), Ost.FileIndex, Out.FileName.c_str(), 1);
    };
    if (!StreamMaps.empty()) {
      const StreamMap& Map = StreamMaps[n];
      Ost.SourceIndex = T.InputFiles[Map.FileIndex].FirstStream + Map.StreamIndex;
      if (InputType(*T.InputStreams[Ost.SourceIndex]) != Type) {
        DumpOutput();
        Fail(Format("Codec type mismatch for mapping #%d.%d -> #%d.%d", Map.FileIndex, Map.StreamIndex,
                    Ost.FileIndex, Ost.StreamIndex));
      }
      Ost.SyncInput = T.InputStreams[T.InputFiles[Map.SyncFileIndex].FirstStream + Map.SyncStreamIndex].get();
    } else {
      int Found = Opt.ProgramId != 0 ? FindProgramStream(T, Type, Opt.ProgramId) : -1;
      if (Found < 0 && Opt.ProgramId == 0) {
        auto Fits = [&](size_t i) { return DefaultSourceFits(*T.InputStreams[i], Ost, Type); };
        for (size_t i = 0; i < T.InputStreams.size() && Found < 0; ++i)
          if (T.InputStreams[i]->Discard && T.InputStreams[i]->Stream->discard != AVDISCARD_ALL && Fits(i))
            Found = int(i);
        // Nothing left undiscarded: the last stream of the type feeds this output too.
        for (size_t i = T.InputStreams.size(); i-- > 0 && Found < 0;)
          if (Fits(i)) Found = int(i);
      }
      if (Found < 0 && Type == AVMEDIA_TYPE_AUDIO && OutputFiles[Ost.FileIndex].SilentAudio)
        Found = SilenceSource(T, Ost);
      if (Found < 0) {
        DumpOutput();
        Fail(Format("Could not find input stream matching output stream #%d.%d", Ost.FileIndex, Ost.StreamIndex));
      }
      Ost.SourceIndex = Found;
      Ost.SyncInput = T.InputStreams[Found].get();
    }
    T.InputStreams[Ost.SourceIndex]->Discard = false;
  }
}

// The input stream that paces the silence of an audio stream without a source: the
// one feeding the same output's video. Marks Ost silent; -1 when there is none.
int TCustomFFmpeg::SilenceSource(const TStreamTables& T, TOutputStreamState& Ost) {
  for (const auto& Other : T.OutputStreams)
    if (Other.get() != &Ost && Other->FileIndex == Ost.FileIndex && OutputType(*Other) == AVMEDIA_TYPE_VIDEO &&
        !Other->Silent && Other->SyncInput) {
      Ost.Silent = true;
      return Other->SourceIndex;
    }
  return -1;
}

void TCustomFFmpeg::SetStreamParameters(TStreamTables& T, int n) {
  TOutputStreamState& Ost = *T.OutputStreams[n];
  TInputStreamState& Ist = *T.InputStreams[Ost.SourceIndex];
  if (Ost.Silent) {
    SetUpEncoding(Ost, Ist, n);
    return;
  }
  const AVDictionaryEntry* Language = lib::av_dict_get(Ist.Stream->metadata, "language", nullptr, 0);
  if (Language && !lib::av_dict_get(Ost.Stream->metadata, "language", nullptr, 0))
    lib::av_dict_set(&Ost.Stream->metadata, "language", std::string(Language->value).substr(0, 3).c_str(), 0);
  // Ogg keeps one block of tags per stream, read as the file's own: a track's title
  // there would stand for the file's.
  const TOutputFile& Owner = OutputFiles[Ost.FileIndex];
  const bool TagsPerStream = std::strcmp(Owner.get()->oformat->name, "ogg") == 0 ||
                             std::strcmp(Owner.get()->oformat->name, "opus") == 0 ||
                             std::strcmp(Owner.get()->oformat->name, "oga") == 0;
  for (const char* Key : kCopiedStreamTags) {
    if (TagsPerStream && std::strcmp(Key, "title") == 0) continue;
    if (const AVDictionaryEntry* E = lib::av_dict_get(Ist.Stream->metadata, Key, nullptr, 0))
      if (!lib::av_dict_get(Ost.Stream->metadata, Key, nullptr, 0)) lib::av_dict_set(&Ost.Stream->metadata, Key, E->value, 0);
  }
  Ost.Stream->disposition = Ist.Stream->disposition;

  const TOutputFile& Out = OutputFiles[Ost.FileIndex];
  const bool Copy = size_t(Ost.StreamIndex) < Out.StreamCopy.size() && Out.StreamCopy[Ost.StreamIndex];
  if (Copy)
    SetUpStreamCopy(Ost, Ist);
  else
    SetUpEncoding(Ost, Ist, n);
}

void TCustomFFmpeg::SetUpStreamCopy(TOutputStreamState& Ost, TInputStreamState& Ist) {
  const AVCodecParameters* Source = Ist.Stream->codecpar;
  switch (Source->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (Opt.AudioVolume != 256) Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (CustomHookHandler) Fail("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
      if (Opt.UsingVhook) Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
      if (PreviewSwitch) Fail("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      break;
    default:
      Fail("invalid codec_type of output stream");
  }
  const AVOutputFormat* Format = OutputFiles[Ost.FileIndex].get()->oformat;
  const uint32_t Tag = CopiedCodecTag(Format, Ost.Encoder->codec_tag, Source);
  AVCodecParameters* Par = Ost.Stream->codecpar;
  if (lib::avcodec_parameters_copy(Par, Source) < 0) Fail("av_mallocz fail");
  Par->codec_tag = Tag;
  if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
    if ((Par->block_align == 1 && Par->codec_id == AV_CODEC_ID_MP3) || Par->codec_id == AV_CODEC_ID_AC3)
      Par->block_align = 0;
  }
  const AVRational DecoderTb = DecoderTimeBase(Ist);
  const AVRational StreamTb = Ist.Stream->time_base;
  const AVRational Tb = av_q2d(DecoderTb) > av_q2d(StreamTb) && av_q2d(StreamTb) < 0.001 ? DecoderTb : StreamTb;
  Ost.Stream->time_base = Tb;
  Ost.Stream->sample_aspect_ratio = Ist.Stream->sample_aspect_ratio.num ? Ist.Stream->sample_aspect_ratio
                                                                       : Source->sample_aspect_ratio;
  Par->sample_aspect_ratio = Ost.Stream->sample_aspect_ratio;
  Ost.Stream->avg_frame_rate = Ist.Stream->avg_frame_rate;
  Ost.Stream->r_frame_rate = Ist.Stream->r_frame_rate;
  // The display rotation goes with the copied pictures where the container keeps it.
  size_t MatrixSize = 0;
  const uint8_t* Matrix = lib::av_stream_get_side_data(Ist.Stream, AV_PKT_DATA_DISPLAYMATRIX, &MatrixSize);
  if (Matrix && Source->codec_type == AVMEDIA_TYPE_VIDEO && !IsCover(*Ist.Stream)) {
    const AVOutputFormat* Container = OutputFiles[Ost.FileIndex].get()->oformat;
    if (picture_chain::KeepsDisplayMatrix(*Container)) {
      uint8_t* Copy = lib::av_stream_new_side_data(Ost.Stream, AV_PKT_DATA_DISPLAYMATRIX, MatrixSize);
      if (!Copy) Fail("av_mallocz fail");
      std::memcpy(Copy, Matrix, MatrixSize);
    } else {
      Log(1, media::Format("The display rotation of stream #%d.%d is not kept: the %s format cannot hold it, so players "
                    "show the copied pictures as they are stored",
                    Ist.FileIndex, Ist.StreamIndex, Container->name));
    }
  }
  // The stream's (unopened) codec context mirrors what is written, for the reports.
  lib::avcodec_parameters_to_context(Ost.Encoder, Par);
  Ost.Encoder->time_base = Tb;
  Ost.EncodingNeeded = false;
}

void TCustomFFmpeg::SetUpEncoding(TOutputStreamState& Ost, TInputStreamState& Ist, int n) {
  AVCodecContext* Enc = Ost.Encoder;
  const AVCodecContext* Dec = Ist.Decoder;
  if (!Dec)
    Fail(Format("Unsupported codec (id=%d) for input stream #%d.%d", int(Ist.Stream->codecpar->codec_id),
                Ist.FileIndex, Ist.StreamIndex));
  switch (Enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      Ost.SampleFifo.reset(lib::av_audio_fifo_alloc(Enc->sample_fmt, Enc->ch_layout.nb_channels, 1024));
      if (!Ost.SampleFifo) Fail("av_fifo_init fail");
      Ost.AudioResample = Enc->sample_rate != Dec->sample_rate || Opt.AudioSyncMethod > 1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      SetUpVideoGeometry(Ost, Ist);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      PrepareSubtitleEncoder(Ost, Ist);
      break;
    default:
      Fail("invalid codec_type of output stream");
  }
  Ost.EncodingNeeded = true;
  Ist.DecodingNeeded = true;
  if (Enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) SetUpPassLog(Ost, n);
}

namespace {

// The display aspect of the decoded picture as it is stored (before any turn).
double StoredDisplayAspect(const TInputStreamState& Ist) {
  const AVCodecContext* Dec = Ist.Decoder;
  if (Dec->width <= 0 || Dec->height <= 0) return 0.0;
  const AVRational Sar = Ist.Stream->sample_aspect_ratio.num != 0 ? Ist.Stream->sample_aspect_ratio
                                                                  : Dec->sample_aspect_ratio;
  const double Pixel = Sar.num > 0 && Sar.den > 0 ? av_q2d(Sar) : 1.0;
  return Dec->width * Pixel / Dec->height;
}

// The pixel aspect that shows a Width x Height frame at display aspect Display.
AVRational PixelAspect(int Width, int Height, double Display) {
  if (Width <= 0 || Height <= 0 || !(Display > 0)) return {0, 1};
  return media::DoubleToRational(Display * Height / Width, 255);
}

// The one of Aspects nearest to Wanted (by ratio).
double NearestAspect(const std::vector<AVRational>& Aspects, double Wanted) {
  double Best = av_q2d(Aspects.front());
  for (AVRational A : Aspects)
    if (std::fabs(std::log(av_q2d(A) / Wanted)) < std::fabs(std::log(Best / Wanted))) Best = av_q2d(A);
  return Best;
}

// The encoder's time base for Rate: the nearest rate the encoder lists, when it lists some.
void SetEncoderRate(AVCodecContext& Enc, const AVCodec* Codec, AVRational Rate) {
  if (Codec && Codec->supported_framerates) {
    AVRational Best = Codec->supported_framerates[0];
    for (const AVRational* p = Codec->supported_framerates; p->den != 0; ++p)
      if (std::fabs(av_q2d(*p) - av_q2d(Rate)) < std::fabs(av_q2d(Best) - av_q2d(Rate))) Best = *p;
    Rate = Best;
  }
  Enc.time_base = {Rate.den, Rate.num};
  Enc.framerate = Rate;
}

// The source's colour description where the output can carry it; BT.709 after tone mapping.
void SetEncoderColour(AVCodecContext& Enc, const AVCodecParameters& Source, bool ToneMapped) {
  if (ToneMapped) {
    Enc.color_primaries = AVCOL_PRI_BT709;
    Enc.color_trc = AVCOL_TRC_BT709;
    Enc.colorspace = AVCOL_SPC_BT709;
    return;
  }
  // A picture converted from RGB has no matrix of the source's.
  if (Source.color_space == AVCOL_SPC_RGB) return;
  if (Enc.color_primaries == AVCOL_PRI_UNSPECIFIED) Enc.color_primaries = Source.color_primaries;
  if (Enc.color_trc == AVCOL_TRC_UNSPECIFIED) Enc.color_trc = Source.color_trc;
  if (Enc.colorspace == AVCOL_SPC_UNSPECIFIED) Enc.colorspace = Source.color_space;
}

// A private encoder option, unless the user set it.
void SetEncoderOption(TOutputFile& Out, int StreamIndex, const char* Name, const std::string& Value) {
  if (size_t(StreamIndex) >= Out.EncoderOptions.size()) Out.EncoderOptions.resize(StreamIndex + 1);
  AVDictionary* Options = Out.EncoderOptions[StreamIndex].release();
  if (!lib::av_dict_get(Options, Name, nullptr, 0)) lib::av_dict_set(&Options, Name, Value.c_str(), 0);
  Out.EncoderOptions[StreamIndex].reset(Options);
}

// Adds Key=Value to a "key=value:key=value" list option unless the user's list has Key.
void AddListedParameter(TOutputFile& Out, int StreamIndex, const char* Option, const std::string& Key,
                        const std::string& Value) {
  if (size_t(StreamIndex) >= Out.EncoderOptions.size()) Out.EncoderOptions.resize(StreamIndex + 1);
  AVDictionary* Options = Out.EncoderOptions[StreamIndex].release();
  const AVDictionaryEntry* Given = lib::av_dict_get(Options, Option, nullptr, 0);
  std::string List = Given ? Given->value : "";
  if (("\n" + List).find(Key + "=") == std::string::npos && (":" + List).find(":" + Key + "=") == std::string::npos) {
    List += (List.empty() ? "" : ":") + Key + "=" + Value;
    lib::av_dict_set(&Options, Option, List.c_str(), 0);
  }
  Out.EncoderOptions[StreamIndex].reset(Options);
}

// Third-party encoders print through their own logs: they follow the job's level (-1
// quiet, 0 errors, 1 information, 2 and above debugging), so -q silences their banners.
// Above 1440p each picture they hold costs 12 MB and more, so they hold fewer: a short
// look-ahead, x264's threads on slices of one picture rather than on pictures of their
// own, x265 on one picture at a time without B-pictures, VP9 with a shorter lag and
// SVT-AV1 on one processor's worth of pictures in flight, each predicted from earlier
// ones only and not filtered across pictures (measured at 3840x2160 for the whole
// conversion, in MiB: x264 920 -> 650, x265 1,360 -> 730 with files 15 % larger, VP9
// 1,180 -> 780, SVT-AV1 1,720 -> 640, 10-bit 805 -> 770 with files 1 % larger).
// VP9 stays close to 800: libvpx fills a token buffer of 400 MB at this size whatever
// the settings. A value the user gave stays.
void TuneThirdPartyEncoder(TOutputFile& Out, int StreamIndex, const AVCodecContext& Enc, const AVCodec* Codec,
                           int Verbose) {
  if (!Codec) return;
  const std::string Name = Codec->name;
  const bool Large = int64_t(Enc.width) * Enc.height > int64_t(2560) * 1440;
  const bool OnePass = !(Enc.flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2));
  if (Name == "libx264") {
    if (Large) {
      SetEncoderOption(Out, StreamIndex, "rc-lookahead", "5");
      AddListedParameter(Out, StreamIndex, "x264-params", "sliced-threads", "1");
    }
  } else if (Name == "libx265") {
    const char* Level = Verbose < 0 ? "none" : Verbose == 0 ? "error" : Verbose == 1 ? "warning" : "debug";
    AddListedParameter(Out, StreamIndex, "x265-params", "log-level", Level);
    // Its pictures of more than 8 bits take 16 bits a sample, 48 MB each at 4K with their
    // look-ahead copies: with no look-ahead (and so no tree of references for the rate
    // control) 10-bit 4K peaks at 730 MiB instead of 965, with files a quarter larger.
    const char* LookAhead = picture_chain::ComponentDepth(Enc.pix_fmt) > 8 ? "0" : "3";
    if (Large)
      for (const auto& [Key, Value] : {std::pair{"rc-lookahead", LookAhead}, std::pair{"frame-threads", "1"},
                                       std::pair{"bframes", "0"}, std::pair{"ref", "2"}})
        AddListedParameter(Out, StreamIndex, "x265-params", Key, Value);
  } else if (Name == "libvpx-vp9") {
    // In one pass libvpx's VP9 makes no alternate reference pictures: its look-ahead only
    // holds pictures (the output is the same byte for byte without it).
    if (Large) SetEncoderOption(Out, StreamIndex, "lag-in-frames", OnePass ? "0" : "5");
  } else if (Name == "libvpx") {
    if (Large) SetEncoderOption(Out, StreamIndex, "lag-in-frames", "5");
  } else if (Name == "libsvtav1") {
    if (Large)
      for (const auto& [Key, Value] : {std::pair{"lp", "1"}, std::pair{"pred-struct", "1"}, std::pair{"enable-tf", "0"}})
        AddListedParameter(Out, StreamIndex, "svtav1-params", Key, Value);
  }
}

}  // namespace

void TCustomFFmpeg::SetUpVideoGeometry(TOutputStreamState& Ost, TInputStreamState& Ist) {
  AVCodecContext* Enc = Ost.Encoder;
  const AVCodecContext* Dec = Ist.Decoder;
  const AVCodecParameters* Par = Ist.Stream->codecpar;
  const AVCodec* Codec = Enc->codec ? Enc->codec : lib::avcodec_find_encoder(Enc->codec_id);
  const AVPixelFormat DecFormat = Dec->pix_fmt != AV_PIX_FMT_NONE ? Dec->pix_fmt : AVPixelFormat(Par->format);
  const bool UserFilters = !Opt.VFilters.empty();

  // What players of the codec take, unless another format was asked for.
  if (Opt.FramePixFmt == DecFormat) {
    const AVPixelFormat Chosen = Enc->pix_fmt;
    if (picture_chain::PlaysEightBitOnly(Enc->codec_id))
      Enc->pix_fmt = picture_chain::DeviceFormat(Codec, Enc->pix_fmt, DecFormat);
    else if (picture_chain::PlaysFourTwoZeroOnly(Enc->codec_id))
      Enc->pix_fmt = picture_chain::PlayableFourTwoZero(Codec, Enc->pix_fmt, DecFormat);
    // A 4:4:4 source of odd size does not split into 4:2:0's chroma samples.
    if (Enc->pix_fmt != Chosen && !Opt.FrameSizeGiven) FitSourceSizeToChroma(*Enc);
  }
  const AVCodecContext* Defaults = CodecDefaults[AVMEDIA_TYPE_VIDEO].get();
  const picture_chain::TAutomaticFilters Plan = picture_chain::PlanFilters(
      *Ist.Stream, *Enc, picture_chain::CodesFields(Defaults, *Enc), Opt.DoDeinterlace != 0);
  SetEncoderColour(*Enc, *Par, Plan.ToneMap);

  // A rate taken from a variable-rate source that no clip has becomes its average rate.
  const AVRational Real = Ist.Stream->r_frame_rate;
  if (Opt.FrameRate.num == Real.num && Opt.FrameRate.den == Real.den) {
    const AVRational Rate = picture_chain::PlausibleFrameRate(Real, Ist.Stream->avg_frame_rate);
    if (Rate.num != Real.num || Rate.den != Real.den) {
      SetEncoderRate(*Enc, Codec, Rate);
      Log(1, Format("Frame rate %d/%d of the source is not its pictures' rate: encoding at %d/%d", Real.num,
                    Real.den, Enc->framerate.num, Enc->framerate.den));
    }
  }

  // In 64 bits: each band may be as large as an int, and their sums must not overflow.
  const int64_t CropTop = Opt.FrameTopBand, CropBottom = Opt.FrameBottomBand;
  const int64_t CropLeft = Opt.FrameLeftBand, CropRight = Opt.FrameRightBand;
  int64_t PadTop = Opt.FramePadTop, PadBottom = Opt.FramePadBottom;
  int64_t PadLeft = Opt.FramePadLeft, PadRight = Opt.FramePadRight;
  const bool UserPads = PadTop + PadBottom + PadLeft + PadRight != 0;

  // The picture is turned before it is scaled: sizes and aspects below are upright.
  const bool Turned = Plan.Rotation == 90 || Plan.Rotation == 270;
  const double Stored = StoredDisplayAspect(Ist);
  const double Upright = Turned && Stored > 0 ? 1.0 / Stored : Stored;
  const bool AspectInherited = Stored > 0 && std::fabs(Opt.FrameAspectRatio - Stored) < 1e-3 * Stored;
  if (UserFilters && Turned && !Opt.FrameSizeGiven) {
    // The user's chain gets the upright picture and decides its size from there.
    std::swap(Enc->width, Enc->height);
    if (Enc->sample_aspect_ratio.num > 0) std::swap(Enc->sample_aspect_ratio.num, Enc->sample_aspect_ratio.den);
  }
  if (!UserFilters && Upright > 0) {
    int InnerWidth = int(Enc->width - PadLeft - PadRight), InnerHeight = int(Enc->height - PadTop - PadBottom);
    double FrameAspect = AspectInherited ? Upright : Opt.FrameAspectRatio;
    picture_chain::TFit Fit{.Width = InnerWidth, .Height = InnerHeight};
    const std::vector<AVRational> Fixed = picture_chain::FixedDisplayAspects(Enc->codec_id);
    if (!Opt.FrameSizeGiven) {
      if (Turned) {
        std::swap(InnerWidth, InnerHeight);
        InnerWidth &= ~1;
        InnerHeight &= ~1;
        Fit = {.Width = InnerWidth, .Height = InnerHeight};
      }
    } else if (!Fixed.empty() && !UserPads) {
      // The codec shows its frames at a few display aspects only: the upright picture is
      // fitted inside the nearest one and padded.
      FrameAspect = NearestAspect(Fixed, FrameAspect);
      Fit = picture_chain::FitInside(InnerWidth, InnerHeight, FrameAspect, Upright);
    } else if (AspectInherited && (Upright < 1.0) != (InnerWidth < InnerHeight)) {
      // A fixed size of the other orientation: the upright picture at square pixels inside it.
      const picture_chain::TFit Box = picture_chain::FitInside(InnerWidth, InnerHeight,
                                                                double(InnerWidth) / InnerHeight, Upright);
      InnerWidth = Box.Width;
      InnerHeight = Box.Height;
      Fit = {.Width = InnerWidth, .Height = InnerHeight};
      FrameAspect = double(InnerWidth + Opt.FramePadLeft + Opt.FramePadRight) /
                    double(InnerHeight + Opt.FramePadTop + Opt.FramePadBottom);
    }
    PadTop += Fit.PadTop;
    PadBottom += Fit.PadBottom;
    PadLeft += Fit.PadLeft;
    PadRight += Fit.PadRight;
    Enc->width = int(InnerWidth + Opt.FramePadLeft + Opt.FramePadRight);
    Enc->height = int(InnerHeight + Opt.FramePadTop + Opt.FramePadBottom);
    Enc->sample_aspect_ratio = PixelAspect(Enc->width, Enc->height, FrameAspect);
  }
  if (Plan.Any()) {
    // The turn, mirror, deinterlacing and tone mapping run in the filter chain, ahead of any the user gave.
    Opt.UseVideoFilters = true;
    if (Plan.Rotation) Log(1, Format("The source is shown turned by %d degrees: turning it upright", Plan.Rotation));
    if (Plan.Mirror) Log(1, "The source is shown mirrored: flipping it as it is shown");
    if (Plan.Deinterlace) Log(1, "The source is interlaced: deinterlacing it");
    if (Plan.ToneMap) Log(1, "The source has a high dynamic range: tone mapping it to SDR");
  }
  TuneThirdPartyEncoder(OutputFiles[Ost.FileIndex], Ost.StreamIndex, *Enc, Codec, Opt.Verbose);

  Ost.VideoCrop = CropTop + CropBottom + CropLeft + CropRight != 0;
  Ost.VideoPad = PadTop + PadBottom + PadLeft + PadRight != 0;
  int64_t CroppedWidth = Dec->width - CropLeft - CropRight, CroppedHeight = Dec->height - CropTop - CropBottom;
  if (Turned) std::swap(CroppedWidth, CroppedHeight);
  Ost.VideoResample = !(CroppedWidth + PadLeft + PadRight == Enc->width &&
                        CroppedHeight + PadTop + PadBottom == Enc->height && DecFormat == Enc->pix_fmt);
  if (Ost.VideoCrop) {
    Ost.CropOffsetTop = CropTop;
    Ost.CropOffsetLeft = CropLeft;
  }
  if (Ost.VideoPad) {
    Ost.PadTopRows = PadTop;
    Ost.PadBottomRows = PadBottom;
    Ost.PadLeftColumns = PadLeft;
    Ost.PadRightColumns = PadRight;
    if (!Ost.VideoResample) {
      Ost.ResamplePicture = AllocPicture(Enc->pix_fmt, Enc->width, Enc->height);
      if (!Ost.ResamplePicture) Fail("avpicture_alloc fail");
    }
  }
  if (Ost.VideoResample) {
    Ost.ResamplePicture = AllocPicture(Enc->pix_fmt, Enc->width, Enc->height);
    if (!Ost.ResamplePicture) Fail("Cannot allocate temp picture, check pix fmt");
    int64_t Flags = Opt.SwsFlags;
    if (ScalerDefaults && lib::av_opt_get_int(ScalerDefaults.get(), "sws_flags", 0, &Flags) >= 0)
      Opt.SwsFlags = int32_t(Flags);
    // A stream whose picture format is unknown (a broken header) has nothing to scale
    // from; the scaler library would abort the process on it.
    if (DecFormat == AV_PIX_FMT_NONE) Fail("Cannot get resampling context");
    Ost.ScaleContext.reset(lib::sws_getContext(int(CroppedWidth), int(CroppedHeight), DecFormat,
                                               int(Enc->width - PadLeft - PadRight),
                                               int(Enc->height - PadTop - PadBottom), Enc->pix_fmt, Opt.SwsFlags,
                                               nullptr, nullptr, nullptr));
    if (!Ost.ScaleContext) Fail("Cannot get resampling context");
    Ost.ResampleHeight = Opt.UseVideoFilters ? Dec->height : Dec->height - CropTop - CropBottom;
  }
  LastError_.clear();
  if (Opt.UseVideoFilters) SetUpVideoFilters(Ist, Ost);
}

void TCustomFFmpeg::SetUpPassLog(TOutputStreamState& Ost, int n) {
  AVCodecContext* Enc = Ost.Encoder;
  const std::string Name = PassLogName(Opt.PassLogFilename, n);
  TOutputFile& Out = OutputFiles[Ost.FileIndex];
  const AVCodec* Codec = Enc->codec ? Enc->codec : lib::avcodec_find_encoder(Enc->codec_id);
  if (EncoderHasOwnStatsFile(Codec)) {
    // Such an encoder reads and writes the log itself, under the same name.
    if (size_t(Ost.StreamIndex) >= Out.EncoderOptions.size()) Out.EncoderOptions.resize(Ost.StreamIndex + 1);
    AVDictionary* Options = Out.EncoderOptions[Ost.StreamIndex].release();
    if (!lib::av_dict_get(Options, "stats", nullptr, 0)) lib::av_dict_set(&Options, "stats", Name.c_str(), 0);
    Out.EncoderOptions[Ost.StreamIndex].reset(Options);
    return;
  }
  if (Enc->flags & AV_CODEC_FLAG_PASS1) {
    Ost.PassLogFile.reset(std::fopen(Name.c_str(), "w"));
    if (!Ost.PassLogFile) Fail("creat file fail: " + Name);
    return;
  }
  FilePtr In(std::fopen(Name.c_str(), "r"));
  if (!In) Fail("creat open fail: " + Name);
  std::fseek(In.get(), 0, SEEK_END);
  const long Size = std::max(0L, std::ftell(In.get()));
  std::fseek(In.get(), 0, SEEK_SET);
  char* Buffer = static_cast<char*>(lib::av_malloc(size_t(Size) + 1));
  if (!Buffer) Fail("Could not allocate log buffer");
  const size_t Read = std::fread(Buffer, 1, size_t(Size), In.get());
  Buffer[Read] = 0;
  lib::av_freep(&Enc->stats_in);
  Enc->stats_in = Buffer;  // freed when the encoder is closed
}

void TCustomFFmpeg::LogStreamMapping(TStreamTables& T) {
  if (Opt.Verbose < 0 || !LogHandler) return;
  LogHandler(*this, 1, "Stream mapping:");
  for (const auto& Ost : T.OutputStreams) {
    const TInputStreamState& Source = *T.InputStreams[Ost->SourceIndex];
    LogHandler(*this, 1, Format("  Stream #%d.%d -> #%d.%d", Source.FileIndex, Source.StreamIndex, Ost->FileIndex,
                                Ost->StreamIndex));
    if (Ost->SyncInput != &Source)
      LogHandler(*this, 1, Format(" [sync #%d.%d]", Ost->SyncInput->FileIndex, Ost->SyncInput->StreamIndex));
  }
}

bool TCustomFFmpeg::OpenCodec(AVCodecContext* Ctx, const AVCodec* Codec, media::DictionaryPtr* Options, bool Encoder) {
  AVDictionary* Dict = Options ? Options->release() : nullptr;
  const int Threads = CodecThreads > 0 ? CodecThreads
                                       : engine_threads::CodecThreadCount(engine_threads::AvailableCpus(),
                                                                          ConversionsAtOnce);
  engine_threads::ApplyCodecThreads(*Ctx, *Codec, Threads, Encoder);
  int Result;
  // The codec's own threads log through copies of the context, which keep its opaque
  // pointer: so their lines, like the job's, are found to be this conversion's.
  if (!Ctx->opaque) Ctx->opaque = Ctx;
  media::TagLogContext(Ctx, media::CurrentThreadId());
  {
    std::lock_guard Lock(CodecLock);
    Result = lib::avcodec_open2(Ctx, Codec, Options ? &Dict : nullptr);
    if (Result >= 0) {
      auto& Registry = Encoder ? OpenEncoders : OpenDecoders;
      Registry.insert(Registry.begin(), Ctx);
    }
  }
  if (Result < 0) media::UntagLogContext(Ctx);
  if (Options) Options->reset(Dict);
  return Result >= 0;
}

void TCustomFFmpeg::OpenOutputEncoders(TStreamTables& T) {
  for (auto& Ost : T.OutputStreams) {
    if (!Ost->EncodingNeeded) continue;
    AVCodecContext* Enc = Ost->Encoder;
    const AVCodec* Codec = Enc->codec ? Enc->codec : lib::avcodec_find_encoder(Enc->codec_id);
    if (!Codec) Fail(Format("Unsupported codec for output stream #%d.%d", Ost->FileIndex, Ost->StreamIndex));
    TOutputFile& Out = OutputFiles[Ost->FileIndex];
    media::DictionaryPtr* Options =
        size_t(Ost->StreamIndex) < Out.EncoderOptions.size() ? &Out.EncoderOptions[Ost->StreamIndex] : nullptr;
    if (!OpenCodec(Enc, Codec, Options, true))
      Fail(Format("Error while opening codec for output stream #%d.%d - maybe incorrect parameters such as "
                  "bit_rate, rate, width or height",
                  Ost->FileIndex, Ost->StreamIndex));
    Stats.ExtraSize += Enc->extradata_size;
    // The stream describes what the opened encoder really produces.
    lib::avcodec_parameters_from_context(Ost->Stream->codecpar, Enc);
    Ost->Stream->time_base = Enc->time_base;
    Ost->Stream->sample_aspect_ratio = Enc->sample_aspect_ratio;
    if (Enc->codec_type == AVMEDIA_TYPE_VIDEO && ValidRational(Enc->framerate))
      Ost->Stream->avg_frame_rate = Enc->framerate;
  }
}

void TCustomFFmpeg::OpenInputDecoders(TStreamTables& T) {
  for (auto& Ist : T.InputStreams) {
    if (!Ist->DecodingNeeded) continue;
    AVCodecContext* Dec = Ist->Decoder;
    const AVCodec* Codec = Dec->codec ? Dec->codec : lib::avcodec_find_decoder(Dec->codec_id);
    if (!Codec)
      Fail(Format("Unsupported codec (id=%d) for input stream #%d.%d", int(Dec->codec_id), Ist->FileIndex,
                  Ist->StreamIndex));
    if (!OpenCodec(Dec, Codec, nullptr, false))
      Fail(Format("Error while opening codec for input stream #%d.%d", Ist->FileIndex, Ist->StreamIndex));
  }
}

// A copied picture stream can start only at a key frame: with a start time (option ss) the
// input is read from the last key frame at or before it, and the start time moves to that
// picture for every stream, so the part keeps its picture, its sound and its length.
void TCustomFFmpeg::StartCopiesAtKeyFrame(TStreamTables& T) {
  if (Opt.StartTime <= 0 || InputFiles.size() != 1) return;
  const TInputStreamState* Video = nullptr;
  for (const auto& Ost : T.OutputStreams)
    if (!Ost->EncodingNeeded && OutputType(*Ost) == AVMEDIA_TYPE_VIDEO && !IsCover(*Ost->Stream)) {
      Video = T.InputStreams[Ost->SourceIndex].get();
      break;
    }
  if (!Video) return;
  AVFormatContext* Ic = InputFiles[0].get();
  const AVRational Tb = Video->Stream->time_base;
  const int64_t Offset = InputTsOffsets[0];  // an input time plus Offset is the engine's time
  const int64_t Begin = Ic->start_time != AV_NOPTS_VALUE ? Ic->start_time : 0;
  const auto Cannot = [&](const char* Why) {
    Fail(Format("The copied video cannot start at %.3f s: %s; convert the video instead of copying it",
                double(Opt.StartTime) / 1e6, Why));
  };
  // Reads from Target on; the engine time of the last key frame shown at or before the
  // start time (its decoding time), or none when the first key frame comes after it.
  const auto KeyFrameFrom = [&](int64_t Target) -> std::optional<int64_t> {
    if (lib::av_seek_frame(Ic, -1, Target, AVSEEK_FLAG_BACKWARD) < 0) Cannot("the input cannot be read from there");
    media::PacketPtr Pkt(lib::av_packet_alloc());
    if (!Pkt) Fail("av_malloc fail");
    std::optional<int64_t> Key;
    while (!StopRequested && lib::av_read_frame(Ic, Pkt.get()) >= 0) {
      const bool Ours = Pkt->stream_index == Video->StreamIndex;
      const int64_t Shown = Pkt->pts != AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
      const int64_t Decoded = Pkt->dts != AV_NOPTS_VALUE ? Pkt->dts : Pkt->pts;
      const bool Timed = Ours && Shown != AV_NOPTS_VALUE;
      // As the reader shifts and rounds the times, so that the key frame reaches the copy.
      const int64_t Shift = lib::av_rescale_q(Offset, AV_TIME_BASE_Q, Tb);
      const int64_t At = Timed ? lib::av_rescale_q(Shown + Shift, Tb, AV_TIME_BASE_Q) : 0;
      if (Timed && At > Opt.StartTime) break;
      if (Timed && (Pkt->flags & AV_PKT_FLAG_KEY)) Key = lib::av_rescale_q(Decoded + Shift, Tb, AV_TIME_BASE_Q);
      lib::av_packet_unref(Pkt.get());
    }
    return Key;
  };
  int64_t Target = Opt.StartTime - Offset;
  std::optional<int64_t> Key = KeyFrameFrom(Target);
  if (!Key) Key = KeyFrameFrom(Target = Begin);  // the seek landed after the key frame
  if (!Key) Cannot("no key frame comes before it");
  if (lib::av_seek_frame(Ic, -1, Target, AVSEEK_FLAG_BACKWARD) < 0) Cannot("the input cannot be read from there");
  if (*Key < Opt.StartTime)
    Log(1, Format("The copied video starts at its key frame at %.3f s, before the start time %.3f s",
                  double(*Key) / 1e6, double(Opt.StartTime) / 1e6));
  Opt.StartTime = *Key;
}

// Without a metadata map the first input's container facts and chapters go to every
// output, under what the options set.
void TCustomFFmpeg::CopyMetaData() {
  if (MetaDataMaps.empty() && !InputFiles.empty()) {
    const AVFormatContext* Ic = InputFiles[0].get();
    for (TOutputFile& Out : OutputFiles) {
      AVFormatContext* Oc = Out.get();
      const AVDictionary* StreamTags = OggStreamTags(*Ic);
      for (const char* Key : kCopiedTags) {
        const AVDictionaryEntry* E = lib::av_dict_get(Ic->metadata, Key, nullptr, 0);
        if (!E && StreamTags) E = lib::av_dict_get(StreamTags, Key, nullptr, 0);
        if (E && !lib::av_dict_get(Oc->metadata, Key, nullptr, 0)) lib::av_dict_set(&Oc->metadata, Key, E->value, 0);
      }
      CopyChapters(*Ic, *Oc, InputTsOffsets[0], Opt.RecordingTime);
    }
    return;
  }
  static constexpr const char* Keys[] = {"title", "author", "artist", "copyright", "comment",
                                         "album", "date",   "year",   "track",     "genre"};
  for (const TMetaDataMap& Map : MetaDataMaps) {
    if (Map.OutFile < 0 || Map.OutFile >= int(OutputFiles.size()))
      Fail(Format("Invalid output file index %d map_meta_data(%d,%d)", Map.OutFile, Map.OutFile, Map.InFile));
    if (Map.InFile < 0 || Map.InFile >= int(InputFiles.size()))
      Fail(Format("Invalid input file index %d map_meta_data(%d,%d)", Map.InFile, Map.OutFile, Map.InFile));
    AVFormatContext* Oc = OutputFiles[Map.OutFile].get();
    const AVFormatContext* Ic = InputFiles[Map.InFile].get();
    for (const char* Key : Keys)
      if (const AVDictionaryEntry* E = lib::av_dict_get(Ic->metadata, Key, nullptr, 0))
        lib::av_dict_set(&Oc->metadata, Key, E->value, 0);
  }
}

void TCustomFFmpeg::WriteHeaders(TStreamTables& T) {
  for (auto& Ost : T.OutputStreams) {
    BitstreamFilterChain& Chain = StreamBitstreamFilters[Ost->FileIndex][Ost->StreamIndex];
    if (!Chain.empty()) InitBitstreamFilters(Ost->Stream, Chain);
  }
  if (InputFiles.size() == 1 && StreamMaps.empty())
    for (TOutputFile& Out : OutputFiles) AttachCover(*Out.get(), *InputFiles[0].get());
  OpenOutputStreams();
  bool AllRtp = true;
  for (size_t f = 0; f < OutputFiles.size(); ++f) {
    TOutputFile& Out = OutputFiles[f];
    AVDictionary* Options = Out.MuxerOptions.release();
    const int Result = lib::avformat_write_header(Out.get(), &Options);
    Out.MuxerOptions.reset(Options);
    if (Result < 0) Fail(Format("Could not write header for output file #%d (incorrect codec parameters ?)", int(f)));
    AllRtp = AllRtp && std::strcmp(Out.get()->oformat->name, "rtp") == 0;
  }
  if (AllRtp && LogHandler) {
    std::vector<AVFormatContext*> Contexts;
    for (TOutputFile& Out : OutputFiles) Contexts.push_back(Out.get());
    char Sdp[2048] = {};
    lib::av_sdp_create(Contexts.data(), int(Contexts.size()), Sdp, sizeof(Sdp));
    LogHandler(*this, 1, "SDP: " + Trimmed(Sdp));
  }
}

// ---- codec registries ----

void TCustomFFmpeg::CloseCodec(AVCodecContext* Ctx) {
  std::lock_guard Lock(CodecLock);
  for (auto* Registry : {&OpenEncoders, &OpenDecoders}) {
    auto At = std::find(Registry->begin(), Registry->end(), Ctx);
    if (At == Registry->end()) continue;
    Registry->erase(At);
    lib::avcodec_close(Ctx);
    lib::av_freep(&Ctx->stats_in);  // a pass-2 log: the encoder does not free it
    media::UntagLogContext(Ctx);
  }
}

void TCustomFFmpeg::CloseOpenCodecs() {
  std::lock_guard Lock(CodecLock);
  for (auto* Registry : {&OpenEncoders, &OpenDecoders}) {
    for (AVCodecContext* Ctx : *Registry) {
      lib::avcodec_close(Ctx);
      lib::av_freep(&Ctx->stats_in);
      media::UntagLogContext(Ctx);
    }
    Registry->clear();
  }
}

void TCustomFFmpeg::ReleaseStreamTables() {
  if (Tables) {
    // A pass-2 log read for an encoder that never opened is not freed by a close.
    for (auto& Ost : Tables->OutputStreams)
      if (Ost->Encoder && !lib::avcodec_is_open(Ost->Encoder)) lib::av_freep(&Ost->Encoder->stats_in);
  }
  Tables.reset();
  ReleaseOutputBuffers();
}
