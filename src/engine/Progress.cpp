// Progress of a running job: the periodic and final report (handler figures or a text
// line), the summary line, the per-frame video statistics file and the process-wide
// quantiser histogram.
#include <locale.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <limits>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"
#include "media/Helpers.h"

namespace {

// Shared by every job of the process; never reset.
std::array<std::atomic<int>, 52> QuantiserHistogram{};

// The minimum over stream times starts here; if no stream lowers it, PrintReport turns it into
// zero.
constexpr double MaxOutputTime = 1e10;  // seconds: no stream has a time yet

// Report texts always use "." as the decimal separator, whatever the user's locale.
class CNumericLocale {
 public:
  // uselocale changes only the calling thread's locale, so other threads keep theirs; the
  // destructor restores the previous one.
  CNumericLocale() : Saved_(uselocale(Locale())) {}
  ~CNumericLocale() { uselocale(Saved_); }

 private:
  static locale_t Locale() {
    // Created once, on first use, and shared by every thread for the life of the process.
    static const locale_t C = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return C;
  }
  locale_t Saved_;
};

// Lets the compiler check the arguments against Fmt as it would for printf: Fmt is argument 2 and
// the variadic arguments start at 3.
__attribute__((format(printf, 2, 3))) void AppendC(std::string& Buffer, const char* Fmt, ...) {
  CNumericLocale Numeric;
  char Text[1024];
  va_list Args;
  va_start(Args, Fmt);
  // n is the length of the full text, which may exceed the 1023 characters Text can hold.
  const int n = std::vsnprintf(Text, sizeof(Text), Fmt, Args);
  va_end(Args);
  // The report line is bounded to 1024 bytes, as its buffer always was.
  if (n > 0 && Buffer.size() < 1023) Buffer.append(Text, std::min<size_t>(size_t(n), 1023 - Buffer.size()));
}

// Takes a normalised mean squared error: d = 0.0001 gives 40 dB, and d = 0 gives infinity.
double Psnr(double d) { return -10.0 * std::log10(d); }

float QualityOf(const TOutputStreamState& Ost) {
  // Coded quality is kept in lambda units, and dividing by FF_QP2LAMBDA gives the quantiser.
  // Streams that are not encoded report -1.
  return Ost.EncodingNeeded ? float(Ost.Coded.Quality) / FF_QP2LAMBDA : -1.0f;
}

int64_t OutputSize(AVFormatContext* Oc) {
  if (!Oc || !Oc->pb) return 0;
  // avio_size fails on outputs that cannot seek, such as pipes; the current write position is then
  // used as the size.
  int64_t Size = lib::avio_size(Oc->pb);
  if (Size < 0) Size = lib::avio_seek(Oc->pb, 0, SEEK_CUR);
  return Size;
}

}  // namespace

void TCustomFFmpeg::PrintReport(TStreamTables& T, bool IsLastReport) {
  // Only the first output file's size enters the report.
  const int64_t TotalSize = OutputSize(OutputFiles.empty() ? nullptr : OutputFiles[0].get());
  std::string Text;
  double OutTime = MaxOutputTime;
  int FrameNumber = -1, Fps = -1;
  float Quality = -1.0f;
  bool VideoSeen = false;
  // The first video stream supplies frame, fps and quality; each later video stream appends only
  // its own q=.
  for (const auto& OstPtr : T.OutputStreams) {
    const TOutputStreamState& Ost = *OstPtr;
    const AVCodecContext* Enc = Ost.Encoder;
    const bool Video = Enc->codec_type == AVMEDIA_TYPE_VIDEO;
    if (Video && VideoSeen) AppendC(Text, "q=%2.1f ", QualityOf(Ost));
    if (Video && !VideoSeen) {
      const float Elapsed = float(lib::av_gettime() - Stats.TimerStart) / 1000000.0f;
      FrameNumber = Ost.FrameNumber;
      if (FrameNumber < 1) return;  // nothing to tell before the first picture
      // Fps stays 0 during the first second. For example, 250 frames after 10 s gives int(25 +
      // 0.5) = 25.
      Fps = Elapsed > 1 ? int(float(FrameNumber) / Elapsed + 0.5f) : 0;
      Quality = QualityOf(Ost);
      AppendC(Text, "frame=%5d fps=%3d q=%3.1f ", FrameNumber, Fps, Quality);
      if (IsLastReport) AppendC(Text, "L");
      if (Opt.QpHist) AppendHistogram(Ost, Text);
      if (Enc->flags & AV_CODEC_FLAG_PSNR) AppendPsnr(Ost, IsLastReport, Text);
      VideoSeen = true;
    }
    const double Time = OutputStreamTime(T, Ost);
    // OutTime becomes the smallest positive stream time; streams at zero or below are ignored.
    if (Time > 0 && Time < OutTime) OutTime = Time;
  }
  // Before any stream has produced output the time is reported as nothing yet.
  if (OutTime >= MaxOutputTime) OutTime = 0;
  // The 10 ms floor keeps the bit-rate division below away from zero.
  if (OutTime < 0.01) OutTime = 0.01;

  if (ProgressHandler || Opt.Verbose > 0 || IsLastReport) {
    // Bytes times 8, over seconds, over 1000: 1,250,000 bytes in 10 s gives 1000 kbit/s.
    const double BitRate = double(TotalSize) * 8 / OutTime / 1000;
    AppendC(Text, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(TotalSize) / 1024, OutTime, BitRate);
    if (Opt.Verbose > 1) AppendC(Text, " dup=%d drop=%d", Stats.DupFrames, Stats.DropFrames);
    // An installed handler takes the figures instead of the text line; the line goes to the log
    // only when there is no handler.
    if (ProgressHandler)
      ProgressHandler(*this, FrameNumber, Fps, int(OutTime * 1000), Quality, float(BitRate), TotalSize,
                      TotalOutputDuration_);
    else if (Opt.Verbose >= 0 && LogHandler)
      LogHandler(*this, 1, Text);
  }
  if (IsLastReport && Opt.Verbose >= 0 && LogHandler) {
    // Overhead is the part of the file beyond the coded streams: 1,010,000 bytes against 1,000,000
    // coded gives 1.00%.
    const double Raw = double(Stats.VideoSize + Stats.AudioSize + Stats.ExtraSize);
    // The summary is written in the user's own number format.
    LogHandler(*this, 1,
               media::Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %.2f%%\r\n",
                             double(Stats.VideoSize) / 1024, double(Stats.AudioSize) / 1024,
                             double(Stats.ExtraSize) / 1024, (double(TotalSize) - Raw) * 100 / Raw));
  }
}

void TCustomFFmpeg::AppendHistogram(const TOutputStreamState& Ost, std::string& Text) {
  // The quantiser is rounded; a value outside 0..51 is not counted, but the histogram is still
  // printed.
  const long q = std::lrint(double(Ost.Coded.Quality) / FF_QP2LAMBDA);
  if (q >= 0 && q < long(QuantiserHistogram.size())) QuantiserHistogram[q].fetch_add(1, std::memory_order_relaxed);
  // Prints only the first 32 of the 52 buckets, each as the hex of lrint(log2(count + 1)): 0 for
  // none, 1 for one, F near 32767, and more digits beyond that.
  for (int j = 0; j < 32; ++j)
    AppendC(Text, "%X", int(std::lrint(std::log2(QuantiserHistogram[j].load(std::memory_order_relaxed) + 1))));
}

void TCustomFFmpeg::AppendPsnr(const TOutputStreamState& Ost, bool IsLastReport, std::string& Text) {
  const AVCodecContext* Enc = Ost.Encoder;
  double ErrorSum = 0, ScaleSum = 0;
  AppendC(Text, "PSNR=");
  for (int j = 0; j < 3; ++j) {
    double Error, Scale;
    // The last report uses the encoder's totals over all frames, so the scale is multiplied by the
    // frame count. Otherwise only the latest coded picture's error is used.
    if (IsLastReport) {
      Error = double(Enc->error[j]);
      Scale = double(Enc->width) * Enc->height * 255.0 * 255.0 * Ost.FrameNumber;
    } else {
      Error = double(Ost.Coded.Error[j]);
      Scale = double(Enc->width) * Enc->height * 255.0 * 255.0;
    }
    // The two chroma planes count a quarter of the luma size, as in 4:2:0 sampling.
    if (j) Scale /= 4;
    ErrorSum += Error;
    ScaleSum += Scale;
    AppendC(Text, "%c:%2.2f ", "YUV"[j], Psnr(Error / Scale));
  }
  // The overall figure weights each plane by its pixel count, because errors and scales are summed
  // before dividing.
  AppendC(Text, "*:%2.2f ", Psnr(ErrorSum / ScaleSum));
}

void TCustomFFmpeg::WriteVideoStats(TOutputStreamState& Ost, int FrameSize) {
  // The file is opened on the first call and kept for later calls, closed by fclose; failing to
  // open it throws.
  if (!VstatsFile) {
    std::FILE* File = std::fopen(Opt.VstatsFilename.c_str(), "w");
    if (!File) throw FFMpegException("fopen fail: " + Opt.VstatsFilename);
    VstatsFile.reset(File, std::fclose);
  }
  const AVCodecContext* Enc = Ost.Encoder;
  // Opening happens first, so even a non-video stream's call creates the file, but only video
  // streams write lines.
  if (Enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::string Line;
  AppendC(Line, "frame= %5d q= %2.1f ", Ost.FrameNumber, double(Ost.Coded.Quality) / FF_QP2LAMBDA);
  if (Enc->flags & AV_CODEC_FLAG_PSNR)
    AppendC(Line, "PSNR= %6.2f ",
            Psnr(double(Ost.Coded.Error[0]) / (double(Enc->width) * Enc->height * 255.0 * 255.0)));
  AppendC(Line, "f_size= %6d ", FrameSize);
  const double Tb = av_q2d(Enc->time_base);
  // SyncOpts counts encoder time-base ticks; the 10 ms floor keeps the average below finite.
  const double Time = std::max(double(Ost.SyncOpts) * Tb, 0.01);
  // Treats the frame as lasting one tick: 5000 bytes at a 1/25 time base gives 5000 × 8 × 25 /
  // 1000 = 1000 kbit/s.
  const double BitRate = double(FrameSize) * 8 / Tb / 1000.0;
  const double AvgBitRate = double(Stats.VideoSize) * 8 / Time / 1000.0;
  AppendC(Line, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
          double(Stats.VideoSize) / 1024, Time, BitRate, AvgBitRate);
  AppendC(Line, "type= %c\n", lib::av_get_picture_type_char(Ost.Coded.PictType));
  std::fputs(Line.c_str(), VstatsFile.get());
}
