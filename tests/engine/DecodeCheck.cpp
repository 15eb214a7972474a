/*
 * Opens a media file, records what the container declares for the file, its chapters and each
 * stream, then decodes every packet to count frames, samples, times and errors into a TFileReport.
 * DecodeFile builds one TStreamReport and one decoder slot per stream in index order, so both
 * vectors can be indexed by a packet's stream_index. Video and audio frames pass through Drain
 * into Note, which may also call AnalysePicture on early pictures; subtitles are decoded one
 * packet at a time. After the read loop, each non-subtitle decoder is flushed with a null packet
 * so buffered frames are counted too.
 */
#include "engine/DecodeCheck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "media/Helpers.h"
#include "media/LibPtr.h"

namespace {

// Converts a timestamp in units of Tb to seconds, e.g. 180000 at {1, 90000} gives 2.0.
double Seconds(int64_t Ts, AVRational Tb) { return double(Ts) * av_q2d(Tb); }

constexpr int kAnalysedPicture = 6;  // from 0: past the first quarter second at 25 fps
constexpr int kBlack = 32;           // luma at or under this, on the 8-bit scale, is padding

// Goes through unsigned char because std::tolower needs a value representable as unsigned char.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
// dictionary. Keys are lowered so lookups ignore case; when two keys differ only in case, the
// later entry wins.
TTags ReadTags(const AVDictionary* Dict) {
  TTags Tags;
  const AVDictionaryEntry* E = nullptr;
  while ((E = lib::av_dict_get(Dict, "", E, AV_DICT_IGNORE_SUFFIX))) Tags[Lower(E->key)] = E->value;
  return Tags;
}

// An absent tag and a tag with an empty value both give the empty string.
std::string Find(const TTags& Tags, const std::string& Key) {
  const auto It = Tags.find(Lower(Key));
  return It == Tags.end() ? std::string() : It->second;
}

// Degrees clockwise that a player turns the stored picture: the display matrix's
// rotation (the negated counter-clockwise angle of its first row), else the older "rotate" tag.
double RotationOf(const AVStream* St) {
  // The first display matrix holding at least nine int32 values decides; shorter side data is
  // skipped.
  for (int i = 0; i < St->nb_side_data; ++i) {
    const AVPacketSideData& Sd = St->side_data[i];
    if (Sd.type != AV_PKT_DATA_DISPLAYMATRIX || Sd.size < int(9 * sizeof(int32_t))) continue;
    const auto* M = reinterpret_cast<const int32_t*>(Sd.data);
    // Sx and Sy are the lengths of the first two columns; dividing by them removes scaling before
    // atan2. E.g. M[0]=0, M[1]=65536, M[3]=-65536, M[4]=0 gives Sx=Sy=65536 and atan2(1, 0), i.e.
    // 90 degrees.
    const double Sx = std::hypot(double(M[0]), double(M[3])), Sy = std::hypot(double(M[1]), double(M[4]));
    // A matrix with a zero-length column has no angle, so the result is 0 instead of a division by
    // zero.
    if (Sx == 0 || Sy == 0) return 0;
    const double Degrees = std::atan2(M[1] / Sy, M[0] / Sx) * 180 / std::numbers::pi;
    // atan2 lies in (-180, 180], so adding 360 before fmod maps it into [0, 360), e.g. -90 becomes
    // 270.
    return std::fmod(std::round(Degrees) + 360, 360);
  }
  if (const AVDictionaryEntry* E = lib::av_dict_get(St->metadata, "rotate", nullptr, 0))
    return std::fmod(std::atof(E->value) + 360, 360);
  return 0;
}

// The box outside which every row and column is black, and how much the lines inside it
// comb; planar formats with luma in plane 0 only.
void AnalysePicture(TStreamReport& R, const AVFrame* F) {
  const AVPixFmtDescriptor* D = lib::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format));
  // Returns without touching R when the picture cannot be read this way, so R keeps what an
  // earlier picture wrote. Fewer than 3 rows leaves no line with neighbours above and below.
  if (!D || (D->flags & AV_PIX_FMT_FLAG_RGB) || D->comp[0].plane != 0 || D->comp[0].step > 2 || F->height < 3) return;
  // Samples deeper than 8 bits are read as 16-bit words.
  const int Depth = D->comp[0].depth, Wide = Depth > 8 ? 1 : 0;
  if (D->comp[0].step != 1 + Wide) return;  // packed: luma shares its bytes with chroma
  auto Luma = [&](int X, int Y) {
    const uint8_t* Row = F->data[0] + ptrdiff_t(Y) * F->linesize[0];
    // Deeper samples are shifted down to the 8-bit scale so kBlack holds at every depth, e.g.
    // 10-bit 940 >> 2 = 235.
    return Wide ? reinterpret_cast<const uint16_t*>(Row)[X] >> (Depth - 8) : Row[X];
  };
  const int W = F->width, H = F->height;
  auto BlackColumn = [&](int X) {
    for (int Y = 0; Y < H; ++Y)
      if (Luma(X, Y) > kBlack) return false;
    return true;
  };
  auto BlackRow = [&](int Y) {
    for (int X = 0; X < W; ++X)
      if (Luma(X, Y) > kBlack) return false;
    return true;
  };
  // Each edge moves inward while its whole line is black. Rows are tested over the full width, not
  // just between Left and Right. An all-black W x H picture ends as {W, H, 0, 0}.
  int Left = 0, Right = W, Top = 0, Bottom = H;
  while (Left < Right && BlackColumn(Left)) ++Left;
  while (Right > Left && BlackColumn(Right - 1)) --Right;
  while (Top < Bottom && BlackRow(Top)) ++Top;
  while (Bottom > Top && BlackRow(Bottom - 1)) --Bottom;
  R.Picture = {Left, Top, Right - Left, Bottom - Top};
  R.SampleAspect = F->sample_aspect_ratio;
  // Two lines in from each edge, clear of the scaler's ringing at the padding.
  double Sum = 0;
  long Count = 0;
  for (int Y = Top + 3; Y < Bottom - 3; ++Y)
    for (int X = Left + 2; X < Right - 2; ++X) {
      Sum += std::abs(2 * Luma(X, Y) - Luma(X, Y - 1) - Luma(X, Y + 1)) / 2.0;
      ++Count;
    }
  // -1 marks "not measured": the loops need a box taller than 6 and wider than 4.
  R.Combing = Count ? Sum / double(Count) : -1;
}

// Folds one decoded frame into R. Audio duration is nb_samples / sample_rate, e.g. 1024 at 48000
// Hz is about 0.0213 s. Video duration is pkt_duration in the stream time base.
void Note(TStreamReport& R, const AVFrame* F, AVRational Tb) {
  const int64_t Ts = F->best_effort_timestamp;
  double Duration = 0;
  if (R.Type == AVMEDIA_TYPE_AUDIO) {
    R.Samples += F->nb_samples;
    R.SampleRate = F->sample_rate;
    R.Channels = F->ch_layout.nb_channels;
    Duration = F->sample_rate > 0 ? double(F->nb_samples) / F->sample_rate : 0;
  } else {
    R.Width = F->width;
    R.Height = F->height;
    Duration = Seconds(F->pkt_duration, Tb);
    if (const AVPixFmtDescriptor* D = lib::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format))) {
      R.Depth = D->comp[0].depth;
      R.ChromaShiftX = D->log2_chroma_w;
      R.ChromaShiftY = D->log2_chroma_h;
    }
    R.InterlacedFrames += F->interlaced_frame != 0;
    R.TopFieldFirstFrames += F->interlaced_frame && F->top_field_first;
    // A colour field is filled only while still unspecified. A value declared by the container in
    // DecodeFile is kept; otherwise the first frame's value is kept.
    if (R.Primaries == AVCOL_PRI_UNSPECIFIED) R.Primaries = F->color_primaries;
    if (R.Transfer == AVCOL_TRC_UNSPECIFIED) R.Transfer = F->color_trc;
    if (R.Matrix == AVCOL_SPC_UNSPECIFIED) R.Matrix = F->colorspace;
    // R.Frames has not been incremented yet, so pictures 0 to kAnalysedPicture are each analysed
    // and each overwrites the last. The result comes from picture 6, or from the last picture when
    // there are fewer.
    if (R.Frames <= kAnalysedPicture) AnalysePicture(R, F);
  }
  R.Format = F->format;
  R.Played += Duration;
  // A frame without a timestamp still adds to Played but moves neither First nor End.
  if (Ts != AV_NOPTS_VALUE) {
    const double Start = Seconds(Ts, Tb);
    // The R.Frames == 0 test stops the default 0 from hiding a later first start.
    if (R.Frames == 0 || Start < R.First) R.First = Start;
    // Taking the maximum keeps End right when frames arrive out of presentation order.
    R.End = std::max(R.End, Start + Duration);
  }
  ++R.Frames;
}

// Takes every frame the decoder has ready. EAGAIN means it needs more input and EOF means it is
// fully flushed. Any other failure counts one error and ends this call.
void Drain(TStreamReport& R, AVCodecContext* Dec, AVFrame* F, AVRational Tb) {
  for (;;) {
    const int Ret = lib::avcodec_receive_frame(Dec, F);
    if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return;
    if (Ret < 0) {
      ++R.DecodeErrors;
      return;
    }
    Note(R, F, Tb);
    // Unreferencing lets the same AVFrame take the next frame.
    lib::av_frame_unref(F);
  }
}

}  // namespace

// Searches in container order and includes attached pictures and hidden streams; null when no
// stream has Type.
const TStreamReport* TFileReport::First(AVMediaType Type) const {
  for (const auto& S : Streams)
    if (S.Type == Type) return &S;
  return nullptr;
}

int TFileReport::Count(AVMediaType Type) const {
  int n = 0;
  for (const auto& S : Streams) n += S.Type == Type;
  return n;
}

std::string TStreamReport::Tag(const std::string& Key) const { return Find(Tags, Key); }

// A height of 0 means no picture was analysed, so the result is 0. An unset or zero sample aspect
// counts as square. E.g. a 720x576 box at 16:15 gives 720 * 16/15 / 576 = 1.333. A rotation of 90
// or 270 inverts it.
double TStreamReport::ShownAspect() const {
  if (Picture.Height <= 0) return 0;
  const double Pixel = SampleAspect.num > 0 && SampleAspect.den > 0 ? av_q2d(SampleAspect) : 1.0;
  const double Aspect = Picture.Width * Pixel / Picture.Height;
  const bool Turned = std::lround(Rotation) % 180 == 90;
  return Turned ? 1 / Aspect : Aspect;
}

std::vector<const TStreamReport*> TFileReport::Tracks(AVMediaType Type) const {
  std::vector<const TStreamReport*> Found;
  for (const auto& S : Streams)
    if (S.Type == Type && !S.IsCover() && !S.Hidden) Found.push_back(&S);
  return Found;
}

const TStreamReport* TFileReport::Cover() const {
  for (const auto& S : Streams)
    if (S.IsCover()) return &S;
  return nullptr;
}

std::string TFileReport::Tag(const std::string& Key) const { return Find(Tags, Key); }

// Includes the one error counted for each decodable stream whose decoder could not be opened.
int TFileReport::DecodeErrors() const {
  int n = 0;
  for (const auto& S : Streams) n += S.DecodeErrors;
  return n;
}

bool LoadLibrariesForTest(std::string& Error) {
  if (LoadMediaLibraries(media::LibraryFolder(), true)) return true;
  Error = MediaLibraryError();
  return false;
}

// When opening fails, the report comes back with Opened false, Error set and no streams.
TFileReport DecodeFile(const std::string& Path) {
  TFileReport Report;
  AVFormatContext* Raw = nullptr;
  int Ret = lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr);
  if (Ret < 0) {
    Report.Error = media::OpenErrorText(Path, Ret);
    return Report;
  }
  media::InputContextPtr Ic(Raw);
  // Returning here frees the context through Ic.
  if (lib::avformat_find_stream_info(Ic.get(), nullptr) < 0) {
    Report.Error = "no stream info";
    return Report;
  }
  Report.Opened = true;
  Report.Format = Ic->iformat->name;
  Report.Tags = ReadTags(Ic->metadata);
  // The container duration is in AV_TIME_BASE units, i.e. microseconds.
  if (Ic->duration != AV_NOPTS_VALUE) Report.Duration = Seconds(Ic->duration, {1, AV_TIME_BASE});
  for (unsigned i = 0; i < Ic->nb_chapters; ++i) {
    const AVChapter* C = Ic->chapters[i];
    Report.Chapters.push_back({Seconds(C->start, C->time_base), Seconds(C->end, C->time_base),
                               Find(ReadTags(C->metadata), "title")});
  }
  std::vector<media::CodecContextPtr> Decoders;
  // Every stream gets a report and a decoder slot, even without a decoder, so the packet loop can
  // index both by stream_index.
  for (unsigned i = 0; i < Ic->nb_streams; ++i) {
    const AVStream* St = Ic->streams[i];
    const AVCodecParameters* Par = St->codecpar;
    TStreamReport R;
    R.Type = Par->codec_type;
    R.Codec = lib::avcodec_get_name(Par->codec_id);
    R.Index = int(i);
    R.Disposition = St->disposition;
    R.Hidden = St->discard == AVDISCARD_ALL;
    R.Tags = ReadTags(St->metadata);
    if (St->start_time != AV_NOPTS_VALUE) R.StartTime = Seconds(St->start_time, St->time_base);
    if (St->duration != AV_NOPTS_VALUE) R.Duration = Seconds(St->duration, St->time_base);
    R.FrameRate = St->r_frame_rate;
    R.AverageFrameRate = St->avg_frame_rate;
    R.Profile = Par->profile;
    R.Rotation = RotationOf(St);
    R.FieldOrder = Par->field_order;
    R.Primaries = Par->color_primaries;
    R.Transfer = Par->color_trc;
    R.Matrix = Par->color_space;
    // Pushed before the decoder opens, so the error count below goes through back().
    Report.Streams.push_back(R);
    const AVCodec* Codec = lib::avcodec_find_decoder(Par->codec_id);
    media::CodecContextPtr Dec(Codec ? lib::avcodec_alloc_context3(Codec) : nullptr);
    if (Dec) {
      lib::avcodec_parameters_to_context(Dec.get(), Par);
      // Tells the decoder which time base the packet timestamps use.
      Dec->pkt_timebase = Ic->streams[i]->time_base;
      // A decoder that fails to open is dropped, leaving the slot null.
      if (lib::avcodec_open2(Dec.get(), Codec, nullptr) < 0) Dec.reset();
    }
    // Data streams (such as DVD navigation packets) have nothing to decode.
    const bool Decodable =
        R.Type == AVMEDIA_TYPE_VIDEO || R.Type == AVMEDIA_TYPE_AUDIO || R.Type == AVMEDIA_TYPE_SUBTITLE;
    if (!Dec && Decodable) ++Report.Streams.back().DecodeErrors;
    Decoders.push_back(std::move(Dec));
  }
  media::PacketPtr Pkt(lib::av_packet_alloc());
  media::FramePtr Frame(lib::av_frame_alloc());
  // The loop ends on end of file and on any read error alike.
  while (lib::av_read_frame(Ic.get(), Pkt.get()) >= 0) {
    const int s = Pkt->stream_index;
    TStreamReport& R = Report.Streams[s];
    AVCodecContext* Dec = Decoders[s].get();
    const AVRational Tb = Ic->streams[s]->time_base;
    ++R.Packets;
    // Subtitles take one decode call per packet. First is taken from the first decoded subtitle
    // rather than the minimum; End is the latest pts + duration.
    if (Dec && R.Type == AVMEDIA_TYPE_SUBTITLE) {
      AVSubtitle Sub{};
      int Got = 0;
      if (lib::avcodec_decode_subtitle2(Dec, &Sub, &Got, Pkt.get()) < 0) ++R.DecodeErrors;
      if (Got) {
        if (Pkt->pts != AV_NOPTS_VALUE) {
          if (R.Frames == 0) R.First = Seconds(Pkt->pts, Tb);
          R.End = std::max(R.End, Seconds(Pkt->pts + Pkt->duration, Tb));
        }
        ++R.Frames;
        lib::avsubtitle_free(&Sub);
      }
    } else if (Dec) {
      // A failed send is counted, but Drain still runs to collect frames that were already
      // decoded.
      if (lib::avcodec_send_packet(Dec, Pkt.get()) < 0) ++R.DecodeErrors;
      Drain(R, Dec, Frame.get(), Tb);
    }
    lib::av_packet_unref(Pkt.get());
  }
  // A null packet puts each decoder into draining, so Drain collects buffered frames until
  // AVERROR_EOF. Subtitle decoders are skipped.
  for (size_t s = 0; s < Decoders.size(); ++s) {
    if (!Decoders[s] || Report.Streams[s].Type == AVMEDIA_TYPE_SUBTITLE) continue;
    lib::avcodec_send_packet(Decoders[s].get(), nullptr);
    Drain(Report.Streams[s], Decoders[s].get(), Frame.get(), Ic->streams[s]->time_base);
  }
  return Report;
}

// Each packet becomes a header "stream pts dts flags size|" followed by its raw bytes. A missing
// timestamp prints AV_NOPTS_VALUE as an integer. A file that does not open gives the same "" as a
// file with no packets.
std::string PacketsOf(const std::string& Path) {
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr) < 0) return "";
  media::InputContextPtr Ic(Raw);
  media::PacketPtr Pkt(lib::av_packet_alloc());
  std::string All;
  while (lib::av_read_frame(Ic.get(), Pkt.get()) >= 0) {
    All += media::Format("%d %lld %lld %d %d|", Pkt->stream_index, (long long)Pkt->pts, (long long)Pkt->dts,
                         Pkt->flags, Pkt->size);
    All.append(reinterpret_cast<const char*>(Pkt->data), size_t(Pkt->size));
    lib::av_packet_unref(Pkt.get());
  }
  return All;
}
