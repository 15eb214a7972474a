#pragma once
// Test helper: small pictures made in memory, with a luma pattern the test chooses.
#include <cstring>
#include <functional>

#include "media/LibPtr.h"

// A Width x Height picture of Format with its own buffer. 8-bit planar YUV: luma from
// Luma(x, y), chroma 128. BGR24: every byte from Luma(x * 3 + channel, y).
inline media::FramePtr MakePicture(int Width, int Height, AVPixelFormat Format,
                                   const std::function<uint8_t(int, int)>& Luma) {
  media::FramePtr F(lib::av_frame_alloc());
  F->format = Format;
  F->width = Width;
  F->height = Height;
  if (lib::av_frame_get_buffer(F.get(), 0) < 0) return nullptr;
  const int RowBytes = Format == AV_PIX_FMT_BGR24 ? Width * 3 : Width;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < RowBytes; ++x) F->data[0][y * F->linesize[0] + x] = Luma(x, y);
  const AVPixFmtDescriptor* D = lib::av_pix_fmt_desc_get(Format);
  for (int p = 1; p < 3 && Format != AV_PIX_FMT_BGR24; ++p)
    for (int y = 0; y < AV_CEIL_RSHIFT(Height, D->log2_chroma_h); ++y)
      std::memset(F->data[p] + y * F->linesize[p], 128, size_t(AV_CEIL_RSHIFT(Width, D->log2_chroma_w)));
  return F;
}

inline uint8_t LumaAt(const AVFrame* F, int X, int Y) { return F->data[0][Y * F->linesize[0] + X]; }
