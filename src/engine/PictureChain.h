#pragma once
// What a re-encoded picture needs on its way from the decoder to the encoder, decided
// from the source stream and the encoder's settings: turning it upright, deinterlacing,
// tone mapping high dynamic range to SDR, the pixel format devices play, a frame rate
// players can keep, and where a fixed frame size puts the picture. Plain decisions over
// the library's structures; the engine builds the filters and sizes from them.
#include <string>
#include <vector>

#include "media/AVCodecHlpr.h"
#include "media/AVFormatHlpr.h"

namespace picture_chain {

// How a player shows the stored picture: turned clockwise by Rotation (0, 90, 180 or 270
// degrees), then, when Mirrored, flipped left to right. A display matrix with a negative
// determinant holds a mirror image; other angles than quarter turns count as no turn.
struct TDisplayTurn {
  int Rotation = 0;
  bool Mirrored = false;
};
// From the display matrix side data, else the "rotate" tag (which never mirrors).
TDisplayTurn DisplayTurn(const AVStream& Stream);
// Of a display matrix (nine 16.16 fixed-point values).
TDisplayTurn MatrixTurn(const int32_t Matrix[9]);
// The clockwise turn alone, as DisplayTurn and MatrixTurn.
int DisplayRotation(const AVStream& Stream);
int MatrixRotation(const int32_t Matrix[9]);

// Containers that keep a display matrix with copied pictures.
bool KeepsDisplayMatrix(const AVOutputFormat& Format);

bool InterlacedFieldOrder(AVFieldOrder Order);
// Perceptual quantiser or hybrid log-gamma: a transfer that needs tone mapping for SDR.
bool HighDynamicRange(AVColorTransferCharacteristic Transfer);
// Bits of the format's deepest component (0 for an unknown format).
int ComponentDepth(AVPixelFormat Format);

// The rate to encode at: the stream's real rate, unless a variable-rate source declares a
// real rate no clip has (a container tick of 1/600 or 1/90000 taken for a frame), then the
// average rate, snapped to the usual rate it is close to.
AVRational PlausibleFrameRate(AVRational Real, AVRational Average);

// Codecs whose players take 8-bit 4:2:0 only (phones, TVs, browsers, disc players).
bool PlaysEightBitOnly(AVCodecID Codec);
// The format such a codec gets: 8-bit 4:2:0 (full range when Source is), when the encoder
// lists it; else Chosen.
AVPixelFormat DeviceFormat(const AVCodec* Encoder, AVPixelFormat Chosen, AVPixelFormat Source);

// Codecs whose players (phones, TVs, browsers) take 4:2:0 at 8 or 10 bits only: their
// 4:2:2, 4:4:4, monochrome and 12-bit profiles play almost nowhere.
bool PlaysFourTwoZeroOnly(AVCodecID Codec);
// The format such a codec gets: Chosen when it is 4:2:0 at 8 or 10 bits, else 4:2:0 at
// 10 bits for a deeper Chosen and at 8 bits (full range when Source is) for the rest,
// when the encoder lists it; else Chosen.
AVPixelFormat PlayableFourTwoZero(const AVCodec* Encoder, AVPixelFormat Chosen, AVPixelFormat Source);

// Codecs whose pixel aspect cannot carry any shape: their display aspects, widest last.
std::vector<AVRational> FixedDisplayAspects(AVCodecID Codec);

// Where a picture of display aspect Shape goes in a Width x Height frame shown at
// display aspect Frame: the inner rectangle (even sides) and the pads around it.
struct TFit {
  int Width = 0, Height = 0;
  int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  bool Padded() const { return PadTop + PadBottom + PadLeft + PadRight != 0; }
};
TFit FitInside(int Width, int Height, double Frame, double Shape);

// One filter of the automatic chain: its name and its arguments.
struct TFilterStep {
  std::string Name, Arguments;
};
struct TAutomaticFilters {
  int Rotation = 0;
  bool Mirror = false;  // flipped left to right after the turn
  bool Deinterlace = false;
  bool ToneMap = false;
  bool Any() const { return Rotation != 0 || Mirror || Deinterlace || ToneMap; }
  // Tone mapped in bands before the chain (TBandToneMapper): colour is the same on every
  // pixel wherever it is done, but deinterlacing must see the source's fields first.
  bool ToneMapInBands() const { return ToneMap && !Deinterlace; }
};
// True when the encoder codes fields (interlaced DCT or motion estimation asked for).
bool CodesFields(const AVCodecContext* Defaults, const AVCodecContext& Encoder);
// What the source needs for this encoder. InterlacedCoding: the output codes fields;
// UserDeinterlace: the engine's own deinterlacer was asked for. Tone mapping only when
// the installed filter library has the filters it needs.
TAutomaticFilters PlanFilters(const AVStream& Source, const AVCodecContext& Encoder, bool InterlacedCoding,
                              bool UserDeinterlace);
// The filters in order: deinterlace on the stored fields, turn and mirror, tone map (unless
// in bands).
std::vector<TFilterStep> FilterSteps(const TAutomaticFilters& Plan);
// Tone mapping to SDR: ends in BT.709 transfer and matrix, limited range, floating point.
std::vector<TFilterStep> ToneMapSteps();

}  // namespace picture_chain
