#include "engine/Bitmap24.h"

#include <algorithm>

// A little room after the last row: vectorised converters may write a few bytes past
// the end of a row.
TBitmap24::TBitmap24(int Width, int Height)
    : Width_(std::max(Width, 0)), Height_(std::max(Height, 0)), Pixels_(size_t(Width_) * size_t(Height_) * 3 + 64) {}

uint32_t TBitmap24::Pixel(int X, int Y) const {
  const uint8_t* p = ScanLine(Y) + X * 3;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void TBitmap24::SetPixel(int X, int Y, uint32_t Rgb) {
  uint8_t* p = ScanLine(Y) + X * 3;
  p[0] = uint8_t(Rgb);
  p[1] = uint8_t(Rgb >> 8);
  p[2] = uint8_t(Rgb >> 16);
}

void TBitmap24::Fill(uint32_t Rgb) {
  for (int y = 0; y < Height_; ++y)
    for (int x = 0; x < Width_; ++x) SetPixel(x, y, Rgb);
}
