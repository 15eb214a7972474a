#pragma once
// Tone mapping of a high dynamic range picture (PQ or HLG) to 8-bit SDR BT.709, one band
// of rows at a time. The filters work in floating point, 12 bytes a pixel: a whole 4K
// picture needed two such pictures of 100 MB. A band of 256 rows, with 8 rows of the
// picture above and below it for the chroma filters that reach across its edges, gives
// the same pixels in pictures of 13 MB.
#include <string>

#include "media/LibPtr.h"

class TBandToneMapper {
 public:
  explicit TBandToneMapper(int BandRows = 256) : BandRows_(BandRows) {}
  // The 8-bit format that pictures of Format come out in: the same chroma subsampling.
  static AVPixelFormat OutputFormat(AVPixelFormat Format);
  // The tone-mapped copy of Picture, with its times and BT.709 colour; null when the
  // filters fail (Error() says why).
  media::FramePtr Convert(const AVFrame& Picture);
  const std::string& Error() const { return Error_; }

 private:
  bool Configure(const AVFrame& Band);
  bool MapBand(const AVFrame& Picture, int Top, int Height, AVFrame& Mapped);

  media::FilterGraphPtr Graph_;
  AVFilterContext* Source_ = nullptr;
  AVFilterContext* Sink_ = nullptr;
  media::FramePtr Band_, Mapped_;
  const int BandRows_;
  int Width_ = 0, Height_ = 0, Format_ = -1;
  std::string Error_;
};
