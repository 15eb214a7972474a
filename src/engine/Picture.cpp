/*
 * Crops, pads and deinterlaces raw picture planes in place, working only from the pixel format
 * descriptor. Each public function first checks that the format can be addressed pixel by pixel,
 * and returns false without touching the planes when it cannot. Per-plane layout (widest pixel
 * step, chroma or luma samples) comes from the descriptor's components and drives the pointer
 * offsets. Pad fills the margins first, then calls Crop to place the optional inner picture at the
 * pad offsets.
 */
#include "engine/Picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/AVUtilHlpr.h"

namespace picture {
namespace {

// Rounds a right shift up, so 5 with b = 1 gives -((-5) >> 1) = 3; used to get chroma sizes of odd
// dimensions.
constexpr int CeilShift(int a, int b) { return -((-a) >> b); }

// What one plane holds: its widest pixel step, and whether its samples are chroma
// samples (U or V of a YUV format), which follow the format's subsampling.
struct TPlaneLayout {
  int Step = 0;
  bool Chroma = false;
  bool Luma = false;
};

// Components 1 and 2 count as chroma whenever there are three or more, including G and B of RGB
// formats; that only matters when the format is subsampled.
bool IsChromaComponent(const AVPixFmtDescriptor* d, int c) {
  return d->nb_components >= 3 && (c == 1 || c == 2);
}

// One more than the highest plane index any component uses; NV12, with U and V sharing plane 1,
// gives 2.
int PlaneCount(const AVPixFmtDescriptor* d) {
  int n = 0;
  for (int c = 0; c < d->nb_components; ++c) n = std::max(n, d->comp[c].plane + 1);
  return n;
}

TPlaneLayout LayoutOf(const AVPixFmtDescriptor* d, int Plane) {
  TPlaneLayout l;
  for (int c = 0; c < d->nb_components; ++c) {
    if (d->comp[c].plane != Plane) continue;
    l.Step = std::max(l.Step, d->comp[c].step);
    (IsChromaComponent(d, c) ? l.Chroma : l.Luma) = true;
  }
  return l;
}

// Formats whose planes can be offset pixel by pixel: no hardware surfaces, no bit
// packing, and no plane that mixes luma with subsampled chroma (YUYV and the like).
const AVPixFmtDescriptor* AddressableFormat(AVPixelFormat Format) {
  const AVPixFmtDescriptor* d = lib::av_pix_fmt_desc_get(Format);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return nullptr;
  const bool subsampled = d->log2_chroma_w || d->log2_chroma_h;
  for (int p = 0; p < PlaneCount(d); ++p) {
    const TPlaneLayout l = LayoutOf(d, p);
    if (subsampled && l.Chroma && l.Luma) return nullptr;
  }
  return d;
}

// Two-byte samples are written in host byte order through memcpy, which is why Pad rejects
// big-endian formats.
void WriteSample(uint8_t* At, int Bytes, unsigned Value) {
  if (Bytes == 1) {
    *At = uint8_t(Value);
  } else {
    const uint16_t v = uint16_t(Value);
    std::memcpy(At, &v, sizeof v);
  }
}

// Fills columns [From, To) of one row with one component's value.
void FillRun(uint8_t* Row, int From, int To, int Step, int Bytes, unsigned Value) {
  if (To <= From) return;
  // A step of one means one-byte samples, so memset can store the low byte of Value directly.
  if (Step == 1) {
    std::memset(Row + From, int(Value), size_t(To - From));
    return;
  }
  for (int x = From; x < To; ++x) WriteSample(Row + x * Step, Bytes, Value);
}

unsigned ComponentValue(const AVPixFmtDescriptor* d, int c, const int Color[3]) {
  const AVComponentDescriptor& comp = d->comp[c];
  // The last component of an alpha format gets full opacity, 255 at depth 8.
  const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) && c == d->nb_components - 1;
  unsigned v;
  // Color is 8-bit and is scaled to the component depth, e.g. 200 gives 800 at depth 10 and 25 at
  // depth 5, then moved into place by shift; a fourth non-alpha component reuses Color[2].
  if (alpha)
    v = (1u << comp.depth) - 1;
  else if (comp.depth >= 8)
    v = unsigned(std::clamp(Color[std::min(c, 2)], 0, 255)) << (comp.depth - 8);
  else
    v = unsigned(std::clamp(Color[std::min(c, 2)], 0, 255)) >> (8 - comp.depth);
  return v << comp.shift;
}

void DeinterlacePlane(uint8_t* Dst, int DstWrap, const uint8_t* Src, int SrcWrap, int Width, int Height) {
  // The odd line y is filtered from the source lines y-2 .. y+2, clamped at the edges;
  // a line buffer keeps the original of each odd line when the filter works in place.
  std::vector<uint8_t> previousOdd(static_cast<size_t>(Width)), currentOdd(static_cast<size_t>(Width));
  const auto line = [&](int y) { return Src + std::clamp(y, 0, Height - 1) * SrcWrap; };
  const bool inPlace = Dst == Src;
  for (int y = 0; y < Height; ++y) {
    uint8_t* out = Dst + y * DstWrap;
    if ((y & 1) == 0) {
      if (!inPlace) std::memcpy(out, line(y), size_t(Width));
      continue;
    }
    // In place, odd line y-2 has already been overwritten, so its saved original is used; at y = 1
    // the clamp lands on an even line, which is never written.
    const uint8_t* m2 = (inPlace && y >= 3) ? previousOdd.data() : line(y - 2);
    const uint8_t *m1 = line(y - 1), *c0 = line(y), *p1 = line(y + 1), *p2 = line(y + 2);
    if (inPlace) std::memcpy(currentOdd.data(), c0, size_t(Width));
    for (int x = 0; x < Width; ++x) {
      // Taps -1, 4, 2, 4, -1 sum to 8; the +4 rounds, so a flat 100 stays 100.
      const int sum = -m2[x] + 4 * m1[x] + 2 * c0[x] + 4 * p1[x] - p2[x];
      out[x] = uint8_t(std::clamp((sum + 4) >> 3, 0, 255));
    }
    if (inPlace) previousOdd.swap(currentOdd);
  }
}

}  // namespace

// Linesizes are copied unchanged and only the pointers move; chroma offsets follow subsampling, so
// Top 5 in 4:2:0 moves chroma down 2 rows. The view is not bounds-checked.
bool Crop(TPlanes& View, const TPlanes& Source, AVPixelFormat Format, int Top, int Left) {
  const AVPixFmtDescriptor* d = AddressableFormat(Format);
  if (!d || Top < 0 || Left < 0) return false;
  View = Source;
  // A palette plane is shared, not offset.
  const int planes = (d->flags & AV_PIX_FMT_FLAG_PAL) ? 1 : PlaneCount(d);
  for (int p = 0; p < planes; ++p) {
    const TPlaneLayout l = LayoutOf(d, p);
    const int top = l.Chroma ? Top >> d->log2_chroma_h : Top;
    const int left = l.Chroma ? Left >> d->log2_chroma_w : Left;
    View.Data[p] = Source.Data[p] + ptrdiff_t(top) * Source.Linesize[p] + ptrdiff_t(left) * l.Step;
  }
  return true;
}

bool Pad(const TPlanes& Picture, const TPlanes* Inner, int Height, int Width, AVPixelFormat Format,
         int PadTop, int PadBottom, int PadLeft, int PadRight, const int Color[3]) {
  const AVPixFmtDescriptor* d = AddressableFormat(Format);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT)))
    return false;
  const int innerWidth = Width - PadLeft - PadRight, innerHeight = Height - PadTop - PadBottom;
  if (PadTop < 0 || PadBottom < 0 || PadLeft < 0 || PadRight < 0 || innerWidth < 0 || innerHeight < 0) return false;

  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    const bool chroma = IsChromaComponent(d, c);
    const int hs = chroma ? d->log2_chroma_w : 0, vs = chroma ? d->log2_chroma_h : 0;
    // For 4:2:0 with Width 9 and PadLeft 3, the chroma width is 5 and the left margin 1.
    const int w = CeilShift(Width, hs), h = CeilShift(Height, vs);
    const int top = PadTop >> vs, bottom = PadBottom >> vs, left = PadLeft >> hs, right = PadRight >> hs;
    // Samples wider than 8 bits, counting the shift, are stored as 16-bit words.
    const int bytes = comp.depth + comp.shift > 8 ? 2 : 1;
    const unsigned value = ComponentValue(d, c, Color);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = Picture.Data[comp.plane] + ptrdiff_t(y) * Picture.Linesize[comp.plane] + comp.offset;
      // Top and bottom bands are filled across the whole row; other rows get only their margins,
      // clamped to the plane width.
      if (y < top || y >= h - bottom) {
        FillRun(row, 0, w, comp.step, bytes, value);
      } else {
        FillRun(row, 0, std::min(left, w), comp.step, bytes, value);
        FillRun(row, std::max(w - right, 0), w, comp.step, bytes, value);
      }
    }
  }
  if (Inner && innerWidth > 0 && innerHeight > 0) {
    TPlanes target;
    // Crop cannot fail here, because the format already passed AddressableFormat and the pads are
    // non-negative.
    Crop(target, Picture, Format, PadTop, PadLeft);
    const uint8_t* source[4] = {Inner->Data[0], Inner->Data[1], Inner->Data[2], Inner->Data[3]};
    lib::av_image_copy(target.Data, target.Linesize, source, Inner->Linesize, Format, innerWidth, innerHeight);
  }
  return true;
}

bool Deinterlace(const TPlanes& Destination, const TPlanes& Source, AVPixelFormat Format, int Width, int Height) {
  const AVPixFmtDescriptor* d = lib::av_pix_fmt_desc_get(Format);
  if (!d || (Width & 3) || (Height & 3) || Width <= 0 || Height <= 0) return false;
  // Any flag other than PLANAR rejects the format, which leaves gray or three-plane YUV without
  // alpha.
  const bool planarYuv = !(d->flags & ~(AV_PIX_FMT_FLAG_PLANAR)) && (d->nb_components == 1 || d->nb_components == 3);
  if (!planarYuv || PlaneCount(d) != d->nb_components) return false;
  for (int c = 0; c < d->nb_components; ++c)
    if (d->comp[c].depth != 8 || d->comp[c].step != 1) return false;
  for (int p = 0; p < d->nb_components; ++p) {
    const bool chroma = p > 0;
    const int w = chroma ? CeilShift(Width, d->log2_chroma_w) : Width;
    const int h = chroma ? CeilShift(Height, d->log2_chroma_h) : Height;
    DeinterlacePlane(Destination.Data[p], Destination.Linesize[p], Source.Data[p], Source.Linesize[p], w, h);
  }
  return true;
}

}  // namespace picture
