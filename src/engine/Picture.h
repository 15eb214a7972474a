#pragma once
// Plane arithmetic on pictures: crop views, padding borders and the vertical low-pass
// deinterlacer. A picture is four plane pointers and four line sizes; a crop view points
// into the picture it was made from, and only the deinterlacer allocates (line buffers).
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace picture {

struct TPlanes {
  uint8_t* Data[4] = {nullptr, nullptr, nullptr, nullptr};
  int Linesize[4] = {0, 0, 0, 0};
};

// Points View at the part of Source that starts Top rows down and Left columns in.
// Chroma offsets are the luma offsets shifted by the format's subsampling. False for
// formats whose pixels are not addressed by plane offsets (hardware, bit-packed, packed
// with shared chroma).
bool Crop(TPlanes& View, const TPlanes& Source, AVPixelFormat Format, int Top, int Left);

// Fills the borders of a Width x Height picture with the colour Y, U, V (8-bit values,
// shifted up for deeper formats; alpha opaque) and, when Inner is given, copies it into
// the inner rectangle. False for formats that are neither YUV nor grey, or that are
// bit-packed, big-endian or paletted.
bool Pad(const TPlanes& Picture, const TPlanes* Inner, int Height, int Width, AVPixelFormat Format,
         int PadTop, int PadBottom, int PadLeft, int PadRight, const int Color[3]);

// Vertical low-pass (-1 4 2 4 -1)/8 over the odd lines of every plane; even lines are
// copied. Planar 8-bit YUV and grey only, width and height multiples of 4; Destination
// may be Source. False when the format or size does not qualify.
bool Deinterlace(const TPlanes& Destination, const TPlanes& Source, AVPixelFormat Format, int Width, int Height);

}  // namespace picture
