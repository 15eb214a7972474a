// Target presets: one word names a disc or tape format, optionally after a television
// norm, and sets everything that format requires through the ordinary option setters,
// so that later options can still override a preset value.
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "engine/FFmpeg.h"
#include "media/Helpers.h"

namespace {

// Picks the column of every row: Pal reads the Pal column, while Ntsc and Film both read the Ntsc
// column. Only the frame-rate row tells Film from Ntsc.
enum class TNorm { Pal, Ntsc, Film };  // FILM: film rate with NTSC picture sizes

// ApplyRow maps each step to one setter call. Rows run in table order, so a row sees whatever the
// rows before it have already set.
enum class TStep {
  VideoCodec,
  AudioCodec,
  OutputFormat,
  FrameSize,
  FrameRate,  // from the norm
  Generic,    // a generic library option
  SampleRate,
  Channels,
  AtLeastStereo,  // one channel becomes two, any other count stays
  MuxPreload,
  PixelFormat,
  DefaultAspect,  // only when no aspect ratio is set yet
};

// One setting; the NTSC column also serves FILM. Numeric settings use Number.
struct TPresetRow {
  TStep Step;
  // Read only by Generic rows, as the library option's name; every other row leaves it empty.
  const char* Name;
  // Column text handed to the setter. It is empty for steps that take their value from the norm or
  // from Number.
  const char* Pal;
  const char* Ntsc;
  // Read only by SampleRate and Channels, cast to int32_t, and by MuxPreload, cast to float.
  double Number;
};

// Sets b, maxrate and minrate to the same figure. Only the frame size and gop differ between the
// columns, and this is the only table with a mux preload.
constexpr TPresetRow kVcd[] = {
    {TStep::VideoCodec, "", "mpeg1video", "mpeg1video", 0},
    {TStep::AudioCodec, "", "mp2", "mp2", 0},
    {TStep::OutputFormat, "", "vcd", "vcd", 0},
    {TStep::FrameSize, "", "352x288", "352x240", 0},
    {TStep::FrameRate, "", "", "", 0},
    {TStep::Generic, "gop", "15", "18", 0},
    {TStep::Generic, "b", "1150000", "1150000", 0},
    {TStep::Generic, "maxrate", "1150000", "1150000", 0},
    {TStep::Generic, "minrate", "1150000", "1150000", 0},
    {TStep::Generic, "bufsize", "327680", "327680", 0},
    {TStep::Generic, "ab", "224000", "224000", 0},
    {TStep::SampleRate, "", "", "", 44100},
    {TStep::Channels, "", "", "", 2},
    {TStep::Generic, "packetsize", "2324", "2324", 0},
    {TStep::Generic, "muxrate", "1411200", "1411200", 0},
    {TStep::MuxPreload, "", "", "", 0.44},
    {TStep::DefaultAspect, "", "4:3", "4:3", 0},
};

// Sets no channel count. AtLeastStereo only raises a mono setting to two, so any other count set
// before the target option stays.
constexpr TPresetRow kSvcd[] = {
    {TStep::VideoCodec, "", "mpeg2video", "mpeg2video", 0},
    {TStep::AudioCodec, "", "mp2", "mp2", 0},
    {TStep::OutputFormat, "", "svcd", "svcd", 0},
    {TStep::FrameSize, "", "480x576", "480x480", 0},
    {TStep::FrameRate, "", "", "", 0},
    {TStep::Generic, "gop", "15", "18", 0},
    {TStep::Generic, "b", "2040000", "2040000", 0},
    {TStep::Generic, "maxrate", "2516000", "2516000", 0},
    {TStep::Generic, "minrate", "0", "0", 0},
    {TStep::Generic, "bufsize", "1835008", "1835008", 0},
    {TStep::Generic, "flags", "+scan_offset", "+scan_offset", 0},
    {TStep::Generic, "ab", "224000", "224000", 0},
    {TStep::SampleRate, "", "", "", 44100},
    {TStep::Generic, "packetsize", "2324", "2324", 0},
    {TStep::AtLeastStereo, "", "", "", 0},
    {TStep::DefaultAspect, "", "4:3", "4:3", 0},
};

// DefaultAspect comes last, so it sees an aspect ratio set before the target option. Options given
// after the target override these values through the same setters.
constexpr TPresetRow kDvd[] = {
    {TStep::VideoCodec, "", "mpeg2video", "mpeg2video", 0},
    {TStep::AudioCodec, "", "ac3", "ac3", 0},
    {TStep::OutputFormat, "", "dvd", "dvd", 0},
    {TStep::FrameSize, "", "720x576", "720x480", 0},
    {TStep::FrameRate, "", "", "", 0},
    {TStep::Generic, "gop", "15", "18", 0},
    {TStep::Generic, "b", "6000000", "6000000", 0},
    {TStep::Generic, "maxrate", "9000000", "9000000", 0},
    {TStep::Generic, "minrate", "0", "0", 0},
    {TStep::Generic, "bufsize", "1835008", "1835008", 0},
    {TStep::Generic, "packetsize", "2048", "2048", 0},
    {TStep::Generic, "muxrate", "10080000", "10080000", 0},
    {TStep::Generic, "ab", "448000", "448000", 0},
    {TStep::SampleRate, "", "", "", 48000},
    {TStep::AtLeastStereo, "", "", "", 0},
    {TStep::DefaultAspect, "", "16:9", "16:9", 0},
};

// The dv presets set no codec, no rate-control figure and no aspect ratio.
constexpr TPresetRow kDv[] = {
    {TStep::OutputFormat, "", "dv", "dv", 0},
    {TStep::FrameSize, "", "720x576", "720x480", 0},
    {TStep::PixelFormat, "", "yuv420p", "yuv411p", 0},
    {TStep::FrameRate, "", "", "", 0},
    {TStep::SampleRate, "", "", "", 48000},
    {TStep::Channels, "", "", "", 2},
};

// Same rows as kDv, but with 4:2:2 pictures in both columns.
constexpr TPresetRow kDv50[] = {
    {TStep::OutputFormat, "", "dv", "dv", 0},
    {TStep::FrameSize, "", "720x576", "720x480", 0},
    {TStep::PixelFormat, "", "yuv422p", "yuv422p", 0},
    {TStep::FrameRate, "", "", "", 0},
    {TStep::SampleRate, "", "", "", 48000},
    {TStep::Channels, "", "", "", 2},
};

// Rows views one of the tables above; ApplyTarget walks it in order.
struct TPreset {
  const char* Target;
  std::span<const TPresetRow> Rows;
};

// Matched by exact, case-sensitive comparison with the name left after any norm prefix.
constexpr TPreset kPresets[] = {
    {"vcd", kVcd}, {"svcd", kSvcd}, {"dvd", kDvd}, {"dv", kDv}, {"dv50", kDv50},
};

// The norm prefixes of option target.
struct TNormPrefix {
  // Prefix is matched at the start of the trimmed argument and stripped from it; Norm is the word
  // ApplyTarget receives.
  const char* Prefix;
  const char* Norm;
};
// Tried in this order; an argument with none of them gets the norm "auto".
constexpr TNormPrefix kNormPrefixes[] = {{"pal-", "pal"}, {"ntsc-", "ntsc"}, {"film-", "film"}};

// Rate text for SetFrameRate: 25 for PAL, 29.97 for NTSC and 23.976 for FILM.
const char* FrameRateOf(TNorm Norm) {
  switch (Norm) {
    case TNorm::Pal: return "25";
    case TNorm::Ntsc: return "30000/1001";
    case TNorm::Film: return "24000/1001";
  }
  // Reached only by a value outside the enumeration.
  return "25";
}

// A frame rate as frames per 1000 seconds, rounded (halves to even).
long RateInMilliHertz(AVRational Rate) { return std::lrint(double(Rate.num) * 1000.0 / double(Rate.den)); }

// PAL for 25 fps, NTSC for 29.97 or 23.976 fps; false for any other rate.
bool NormOfRate(AVRational Rate, TNorm& Norm) {
  // A zero denominator carries no rate, and returning here keeps RateInMilliHertz from dividing by
  // it.
  if (Rate.den == 0) return false;
  // For example, 30000/1001 gives 29970.03, rounded to 29970; 24000/1001 gives 23976.02, rounded
  // to 23976; 25/1 gives 25000.
  const long f = RateInMilliHertz(Rate);
  // A 23.976 rate maps to Ntsc, not Film, so the FrameRate row then sets 30000/1001.
  if (f == 25000) Norm = TNorm::Pal;
  else if (f == 29970 || f == 23976) Norm = TNorm::Ntsc;
  else return false;
  return true;
}

void ApplyRow(TCustomFFmpeg& E, const TPresetRow& Row, TNorm Norm) {
  // Film shares the Ntsc column.
  const char* text = Norm == TNorm::Pal ? Row.Pal : Row.Ntsc;
  switch (Row.Step) {
    case TStep::VideoCodec: E.SetVideoCodec(text); break;
    case TStep::AudioCodec: E.SetAudioCodec(text); break;
    case TStep::OutputFormat: E.SetOutputFormat(text); break;
    case TStep::FrameSize: E.SetFrameSize(text); break;
    // The row's text columns are ignored here; the rate comes from the norm.
    case TStep::FrameRate: E.SetFrameRate(FrameRateOf(Norm)); break;
    // Passes the option name with the column text, for example gop with 15 under PAL and 18 under
    // NTSC.
    case TStep::Generic: E.ApplyGenericOption(Row.Name, std::string(text)); break;
    case TStep::SampleRate: E.SetAudioSampleRate(int32_t(Row.Number)); break;
    case TStep::Channels: E.SetAudioChannels(int32_t(Row.Number)); break;
    case TStep::AtLeastStereo:
      // Only a setting of exactly one becomes two; zero or any count above one stays.
      if (E.Options().AudioChannels == 1) E.SetAudioChannels(2);
      break;
    case TStep::MuxPreload: E.SetMuxPreload(float(Row.Number)); break;
    case TStep::PixelFormat: E.SetPixelFormat(text); break;
    case TStep::DefaultAspect:
      // A nonzero aspect ratio already set wins. Otherwise the table's default is logged at level
      // 1 and applied.
      if (E.Options().FrameAspectRatio != 0.0f) break;
      if (E.LogHandler) E.LogHandler(E, 1, media::Format("Assuming %s for aspect ratio", text));
      E.SetAspect(text);
      break;
  }
}

}  // namespace

// "[pal-|ntsc-|film-]target"; without a prefix the norm is detected, NTSC when in doubt.
void TCustomFFmpeg::ApplyTargetOption(const std::string& Argument) {
  // Trims bytes at or below space from both ends, so "  pal-dvd\n" becomes "pal-dvd".
  size_t b = 0, e = Argument.size();
  while (b < e && static_cast<unsigned char>(Argument[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Argument[e - 1]) <= ' ') --e;
  const std::string argument = Argument.substr(b, e - b);
  for (const auto& p : kNormPrefixes)
    if (argument.starts_with(p.Prefix)) return ApplyTarget(argument.substr(std::strlen(p.Prefix)), p.Norm, "ntsc");
  // Without a prefix the norm is detected, falling back to NTSC when no rate matches.
  ApplyTarget(argument, "auto", "ntsc");
}

void TCustomFFmpeg::ApplyTarget(const std::string& TargetName, const std::string& Norm,
                                const std::string& DefaultNorm) {
  TNorm norm;
  if (Norm == "pal") {
    norm = TNorm::Pal;
  } else if (Norm == "ntsc") {
    norm = TNorm::Ntsc;
  } else if (Norm == "film") {
    norm = TNorm::Film;
  } else {
    // Auto detection needs the job's frame rate to have a nonzero denominator; this throws before
    // any input is examined.
    if (Opt.FrameRate.den == 0) throw FFMpegException("frame_rate is invalid.");
    // The job's own frame rate decides first; the inputs are consulted only when it is neither a
    // PAL nor an NTSC rate.
    bool found = NormOfRate(Opt.FrameRate, norm);
    // The first video stream of the opened inputs at a PAL or NTSC rate decides.
    for (size_t i = 0; !found && i < InputFiles.size(); ++i) {
      // A null entry makes the inner loop's condition false, so that file is skipped.
      const AVFormatContext* input = InputFiles[i].get();
      for (unsigned s = 0; !found && input && s < input->nb_streams; ++s) {
        const AVStream* st = input->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // avg_frame_rate is used when both of its parts are positive; otherwise r_frame_rate is
        // tried, and NormOfRate rejects it if its denominator is zero.
        const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                          : st->r_frame_rate;
        found = NormOfRate(rate, norm);
      }
    }
    // Any default other than film or ntsc yields PAL.
    if (!found) norm = DefaultNorm == "film" ? TNorm::Film : DefaultNorm == "ntsc" ? TNorm::Ntsc : TNorm::Pal;
    // Only PAL is named apart here, so a Film norm is logged as NTSC.
    if (Opt.Verbose > 0) Log(1, media::Format("Assuming %s for target.", norm == TNorm::Pal ? "PAL" : "NTSC"));
  }

  // The name is looked up after detection, so an unknown target still runs detection, and may log,
  // before it throws.
  for (const auto& preset : kPresets)
    if (TargetName == preset.Target) {
      // Each row goes through its setter in table order. A setter that throws leaves the rows
      // before it applied.
      for (const auto& row : preset.Rows) ApplyRow(*this, row, norm);
      return;
    }
  throw FFMpegException("Unknown target type");
}
