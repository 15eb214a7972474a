/*
 * Works out how a re-encoded picture must change between decoder and encoder, from the source
 * stream and the encoder's settings. DisplayTurn reads the display matrix side data, or else the
 * "rotate" tag, and MatrixTurn reduces it to a quarter turn plus a mirror flag. PlanFilters
 * combines that turn with field order, transfer and the filters actually installed, and
 * FilterSteps turns the plan into ordered filter steps, appending ToneMapSteps only when tone
 * mapping is not done in bands. The remaining functions are independent and hold no state:
 * device-playable pixel formats, frame-rate snapping and letterbox or pillarbox geometry.
 */
#include "engine/PictureChain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/AVFilterHlpr.h"
#include "media/AVUtilHlpr.h"

namespace picture_chain {

namespace {

constexpr double Pi = 3.14159265358979323846;

// The usual rates an average of a variable-rate clip is snapped to.
constexpr AVRational UsualRates[] = {{24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1},
                                     {48, 1},       {50, 1},  {60000, 1001}, {60, 1}, {100, 1},
                                     {120, 1},      {240, 1}};

// A rate with a zero or negative part counts as absent, so an unset {0, 1} never wins.
bool Valid(AVRational R) { return R.num > 0 && R.den > 0; }

// The nearest quarter turn within a degree of Degrees (any sign), or 0.
int QuarterTurn(double Degrees) {
  if (!std::isfinite(Degrees)) return 0;
  // fmod keeps the sign of Degrees, so a negative angle is moved into 0..360: -90 gives 270.
  double Turn = std::fmod(Degrees, 360.0);
  if (Turn < 0) Turn += 360.0;
  // 360 is listed so that 359.5 matches within a degree and comes back as 0 through the modulo.
  for (int Quarter : {0, 90, 180, 270, 360})
    if (std::fabs(Turn - Quarter) < 1.0) return Quarter % 360;
  return 0;
}

bool HasFilter(const char* Name) { return lib::avfilter_get_by_name(Name) != nullptr; }

// Precondition: pix_fmts must be non-null, which both callers check before calling.
bool Lists(const AVCodec* Encoder, AVPixelFormat Format) {
  for (const AVPixelFormat* p = Encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == Format) return true;
  return false;
}

// Only the J formats count as full range; the stream's colour range field is not consulted.
bool FullRange(AVPixelFormat Format) {
  switch (Format) {
    case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUVJ422P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P: case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

}  // namespace

TDisplayTurn MatrixTurn(const int32_t Matrix[9]) {
  // Lengths of the first two matrix columns; a zero column is degenerate and yields no turn.
  const double Scale0 = std::hypot(double(Matrix[0]), double(Matrix[3]));
  const double Scale1 = std::hypot(double(Matrix[1]), double(Matrix[4]));
  if (Scale0 == 0.0 || Scale1 == 0.0) return {};
  // A mirror image has a negative determinant; undoing the left-right flip (the sign of
  // the first column) leaves a plain turn.
  const double Determinant = double(Matrix[0]) * Matrix[4] - double(Matrix[1]) * Matrix[3];
  TDisplayTurn Turn;
  Turn.Mirrored = Determinant < 0;
  const double First = Turn.Mirrored ? -Matrix[0] / Scale0 : Matrix[0] / Scale0;
  // The matrix turns the picture counterclockwise by minus this angle.
  Turn.Rotation = QuarterTurn(std::atan2(Matrix[1] / Scale1, First) * 180.0 / Pi);
  return Turn;
}

int MatrixRotation(const int32_t Matrix[9]) { return MatrixTurn(Matrix).Rotation; }

TDisplayTurn DisplayTurn(const AVStream& Stream) {
  size_t Size = 0;
  const uint8_t* Side = lib::av_stream_get_side_data(&Stream, AV_PKT_DATA_DISPLAYMATRIX, &Size);
  // Side data shorter than nine values is ignored and the tag is tried instead.
  if (Side && Size >= 9 * sizeof(int32_t)) {
    int32_t Matrix[9];
    std::memcpy(Matrix, Side, sizeof Matrix);
    return MatrixTurn(Matrix);
  }
  const AVDictionaryEntry* Tag = lib::av_dict_get(Stream.metadata, "rotate", nullptr, 0);
  if (!Tag || !*Tag->value) return {};
  char* End = nullptr;
  const double Degrees = std::strtod(Tag->value, &End);
  // A tag with trailing text, such as "90deg", gives no turn; a tag never sets Mirrored.
  return {.Rotation = End && *End == 0 ? QuarterTurn(Degrees) : 0};
}

int DisplayRotation(const AVStream& Stream) { return DisplayTurn(Stream).Rotation; }

bool KeepsDisplayMatrix(const AVOutputFormat& Format) {
  for (const char* Name : {"mp4", "mov", "ipod", "3gp", "3g2", "psp"})
    if (std::strcmp(Format.name, Name) == 0) return true;
  return false;
}

bool InterlacedFieldOrder(AVFieldOrder Order) {
  return Order == AV_FIELD_TT || Order == AV_FIELD_BB || Order == AV_FIELD_TB || Order == AV_FIELD_BT;
}

bool HighDynamicRange(AVColorTransferCharacteristic Transfer) {
  return Transfer == AVCOL_TRC_SMPTE2084 || Transfer == AVCOL_TRC_ARIB_STD_B67;
}

int ComponentDepth(AVPixelFormat Format) {
  const AVPixFmtDescriptor* Desc = Format == AV_PIX_FMT_NONE ? nullptr : lib::av_pix_fmt_desc_get(Format);
  if (!Desc) return 0;
  int Depth = 0;
  for (int c = 0; c < Desc->nb_components; ++c) Depth = std::max(Depth, Desc->comp[c].depth);
  return Depth;
}

AVRational PlausibleFrameRate(AVRational Real, AVRational Average) {
  if (!Valid(Average)) return Real;
  // Twice the average is a field rate or a container tick, never the picture rate.
  if (Valid(Real) && av_q2d(Real) < 1.9 * av_q2d(Average)) return Real;
  // Example: Real 90000/1 and Average 30000/1001 fail the 1.9x test, and the snap finds 30000/1001
  // with zero error.
  const double Mean = av_q2d(Average);
  AVRational Best = Average;
  double BestError = 0.03;  // snapped within 3 %
  for (AVRational Usual : UsualRates) {
    const double Error = std::fabs(av_q2d(Usual) / Mean - 1.0);
    // The comparison is strict, so on equal errors the earlier entry in UsualRates wins.
    if (Error < BestError) {
      BestError = Error;
      Best = Usual;
    }
  }
  // No usual rate lay within 3 %. Example: an average of 1000/83 (about 12.048) rounds to
  // 12048/1000, which reduces to 1506/125.
  if (Best.num == Average.num && Best.den == Average.den) {
    // An odd average: kept to the millisecond, small enough for every encoder's time base.
    lib::av_reduce(&Best.num, &Best.den, int64_t(std::llround(Mean * 1000)), 1000, 65535);
  }
  return Best;
}

bool PlaysEightBitOnly(AVCodecID Codec) {
  switch (Codec) {
    case AV_CODEC_ID_H264: case AV_CODEC_ID_MPEG4: case AV_CODEC_ID_MPEG2VIDEO: case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_H263: case AV_CODEC_ID_H263P: case AV_CODEC_ID_MSMPEG4V2: case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1: case AV_CODEC_ID_WMV2: case AV_CODEC_ID_FLV1:
      return true;
    default:
      return false;
  }
}

AVPixelFormat DeviceFormat(const AVCodec* Encoder, AVPixelFormat Chosen, AVPixelFormat Source) {
  // Formats that are already 8-bit 4:2:0 pass unchanged, as does everything when the encoder lists
  // no formats.
  if (Chosen == AV_PIX_FMT_YUV420P || Chosen == AV_PIX_FMT_YUVJ420P) return Chosen;
  if (!Encoder || !Encoder->pix_fmts) return Chosen;
  // A full-range source keeps full range only when the encoder offers yuvj420p; otherwise it falls
  // to limited-range yuv420p.
  if (FullRange(Source) && Lists(Encoder, AV_PIX_FMT_YUVJ420P)) return AV_PIX_FMT_YUVJ420P;
  return Lists(Encoder, AV_PIX_FMT_YUV420P) ? AV_PIX_FMT_YUV420P : Chosen;
}

bool PlaysFourTwoZeroOnly(AVCodecID Codec) {
  return Codec == AV_CODEC_ID_HEVC || Codec == AV_CODEC_ID_VP9 || Codec == AV_CODEC_ID_AV1;
}

AVPixelFormat PlayableFourTwoZero(const AVCodec* Encoder, AVPixelFormat Chosen, AVPixelFormat Source) {
  if (Chosen == AV_PIX_FMT_YUV420P || Chosen == AV_PIX_FMT_YUVJ420P || Chosen == AV_PIX_FMT_YUV420P10LE)
    return Chosen;
  if (!Encoder || !Encoder->pix_fmts) return Chosen;
  // Any Chosen deeper than 8 bits, including a 12-bit one, drops to 10-bit 4:2:0 when listed;
  // otherwise DeviceFormat picks an 8-bit format.
  if (ComponentDepth(Chosen) > 8 && Lists(Encoder, AV_PIX_FMT_YUV420P10LE)) return AV_PIX_FMT_YUV420P10LE;
  return DeviceFormat(Encoder, Chosen, Source);
}

std::vector<AVRational> FixedDisplayAspects(AVCodecID Codec) {
  switch (Codec) {
    case AV_CODEC_ID_MPEG1VIDEO:
      return {{4, 3}};  // its pixel aspects give 4:3 frames on the disc sizes, not 16:9
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_DVVIDEO:
      return {{4, 3}, {16, 9}};
    default:
      return {};
  }
}

TFit FitInside(int Width, int Height, double Frame, double Shape) {
  TFit Fit{.Width = Width, .Height = Height};
  // Shapes within 2 % of the frame aspect, or invalid sizes, fill the whole frame with no pads.
  if (Width <= 0 || Height <= 0 || !(Frame > 0) || !(Shape > 0) || std::fabs(Shape / Frame - 1.0) < 0.02)
    return Fit;
  // Example: 720x576 at Frame 16/9 with Shape 4/3 gives width lround(540)=540 and pads 90 left and
  // 90 right. Reversed, the height becomes 432 with pads of 72 top and bottom.
  if (Shape < Frame)
    Fit.Width = std::max(2, int(std::lround(Width * Shape / Frame)) & ~1);
  else
    Fit.Height = std::max(2, int(std::lround(Height * Frame / Shape)) & ~1);
  // Clamping to the even frame side means an odd Width or Height leaves its odd pixel in the right
  // or bottom pad.
  Fit.Width = std::min(Fit.Width, Width & ~1);
  Fit.Height = std::min(Fit.Height, Height & ~1);
  // The left and top pads are rounded down to even, and any remainder goes to the right or bottom.
  Fit.PadLeft = ((Width - Fit.Width) / 2) & ~1;
  Fit.PadRight = Width - Fit.Width - Fit.PadLeft;
  Fit.PadTop = ((Height - Fit.Height) / 2) & ~1;
  Fit.PadBottom = Height - Fit.Height - Fit.PadTop;
  return Fit;
}

bool CodesFields(const AVCodecContext* Defaults, const AVCodecContext& Encoder) {
  constexpr int Fields = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  return (Encoder.flags & Fields) || (Defaults && (Defaults->flags & Fields));
}

TAutomaticFilters PlanFilters(const AVStream& Source, const AVCodecContext& Encoder, bool InterlacedCoding,
                              bool UserDeinterlace) {
  TAutomaticFilters Plan;
  const AVCodecParameters* Par = Source.codecpar;
  const TDisplayTurn Turn = DisplayTurn(Source);
  Plan.Rotation = Turn.Rotation;
  Plan.Mirror = Turn.Mirrored;
  // The filter deinterlaces only when the encoder does not code fields itself and the engine's own
  // deinterlacer was not requested.
  Plan.Deinterlace = InterlacedFieldOrder(Par->field_order) && !InterlacedCoding && !UserDeinterlace &&
                     (HasFilter("bwdif") || HasFilter("yadif"));
  // An unknown encoder format has depth 0 and therefore also qualifies for tone mapping to SDR.
  Plan.ToneMap = HighDynamicRange(Par->color_trc) && ComponentDepth(Encoder.pix_fmt) <= 8 &&
                 HasFilter("zscale") && HasFilter("tonemap") && HasFilter("format");
  return Plan;
}

std::vector<TFilterStep> FilterSteps(const TAutomaticFilters& Plan) {
  std::vector<TFilterStep> Steps;
  // One picture per frame, only the frames the decoder marks interlaced.
  if (Plan.Deinterlace)
    Steps.push_back({HasFilter("bwdif") ? "bwdif" : "yadif", "mode=send_frame:parity=auto:deint=interlaced"});
  // One step for each of the eight quarter turns with or without a mirror image.
  const TFilterStep Clock{"transpose", "dir=clock"}, Counter{"transpose", "dir=cclock"};
  const TFilterStep Hflip{"hflip", ""}, Vflip{"vflip", ""};
  switch (Plan.Rotation) {
    case 0: if (Plan.Mirror) Steps.push_back(Hflip); break;
    case 90: Steps.push_back(Plan.Mirror ? TFilterStep{"transpose", "dir=cclock_flip"} : Clock); break;
    // A half turn plus a mirror equals a vertical flip alone, so the horizontal flip is skipped.
    case 180:
      Steps.push_back(Vflip);
      if (!Plan.Mirror) Steps.push_back(Hflip);
      break;
    case 270: Steps.push_back(Plan.Mirror ? TFilterStep{"transpose", "dir=clock_flip"} : Counter); break;
    // MatrixTurn and the tag yield only quarter turns, so this case adds nothing.
    default: break;
  }
  // Tone mapping runs after the turn; when done in bands it happens before this chain and is left
  // out here.
  if (Plan.ToneMap && !Plan.ToneMapInBands())
    for (TFilterStep& Step : ToneMapSteps()) Steps.push_back(std::move(Step));
  return Steps;
}

std::vector<TFilterStep> ToneMapSteps() {
  // To linear light in floating point and BT.709 primaries in one step, compressed to
  // SDR, then BT.709 transfer and matrix in limited range; the sink picks the final
  // format. Each floating-point step holds pictures of 12 bytes a pixel (100 MB at 4K).
  return {{"zscale", "transfer=linear:npl=100:primaries=bt709"},
          {"format", "pix_fmts=gbrpf32le"},
          {"tonemap", "tonemap=hable:desat=0"},
          {"zscale", "transfer=bt709:matrix=bt709:range=tv"}};
}

}  // namespace picture_chain
