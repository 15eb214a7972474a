#pragma once
// The two records with which a caller describes one task's input and output, and the
// rules that turn their fields into engine settings. Header-only and free of the engine
// and the media libraries: the settings dialog builds these records too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TInputOptions {
  std::string FileName;
  std::string FileFormat;   // forced container format; empty lets the library detect it
  int32_t StartTime = -1;   // milliseconds
  int32_t ProgramId = -1;
  std::string ExtOptions;   // further engine options, one "name=value" a line
};

// The container's meta-data fields had these sizes; texts are read up to the first NUL
// and are cut to fit (size - 1 bytes).
inline constexpr size_t MetaTextSize = 512;
inline constexpr size_t GenreSize = 32;

struct TOutputOptions {
  std::string FileName;
  std::string FileExt;       // not applied: the suffix the caller used to build FileName
  std::string ProfileTitle;  // not applied: the profile the record was made from, for messages
  std::string FileFormat;
  int32_t PacketSize = -1;
  int32_t MuxRate = -1;
  float MuxDelay = -1.0f;    // seconds
  float MuxPreload = -1.0f;  // seconds
  std::string AudioCodec;
  bool DisableAudio = false;
  int32_t AudioVolume = -1;
  int32_t AudioChannels = -1;
  int32_t AudioSampleRate = -1;        // Hz
  int32_t AudioBitrate = -1;           // bit/s
  int32_t AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int32_t AudioSyncMethod = 0;
  std::string AudioTag;                // 4 characters
  std::string VideoCodec;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string FrameAspectRatio;
  int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
  int32_t PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;
  int32_t PadColor = 0;  // 0x00BBGGRR; a negative value is a system colour, its index in the low byte
  int32_t GopSize = -1;
  int32_t VideoBitrate = -1;  // bit/s
  int32_t VideoMaxRate = -1;
  int32_t VideoMinRate = -1;
  int32_t VideoBitrateTolerance = -1;
  int32_t VideoBufferSize = -1;
  int32_t VideoSyncMethod = -1;
  std::string VideoTag;  // 4 characters
  std::string VideoFilters;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool CopyTimestamps = false;
  int32_t RecordingTime = -1;  // milliseconds
  double Timestamp = -1.0;     // local date-time in days since 1899-12-30; 0: now; < 0: none
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title, Author, Copyright, Comment, Album;  // MetaTextSize each
  std::string Genre;                                      // GenreSize
  int32_t Target = 0;              // 1 vcd, 2 svcd, 3 dvd, else none
  int32_t TargetNorm = 0;          // 0 auto, 1 pal, 2 ntsc, else auto
  int32_t TargetFallbackNorm = 1;  // 1 pal, else ntsc
  bool CustomHook = false;
  bool BeforeHook = false;
  std::string HookTimeRanges;  // "start-end,start-end" in milliseconds
  std::string ExtOptions;
  // Constant quality on the video encoder's own scale (the CRF of x264, x265, VP9 and
  // AV1), in place of a bit rate; -1: the bit rate rules.
  int32_t VideoQuality = -1;
  // The size the output must stay under, in bytes; -1: none. Such a record is converted
  // in two passes (see SizeLimitPasses), its video bit rate made from the input's length.
  int64_t SizeLimit = -1;
};

// One engine setting made from a record field. Name is the engine option whose typed
// setter (or, for Generic, the generic library option) receives the value; the value
// is in the unit that setter takes.
enum class TSettingKind {
  InputFormat,   // Text: forced input container
  OutputFormat,  // Text: container of this output
  Text,          // Text
  Integer,       // Integer
  Real,          // Real
  Flag,          // Integer 0 or 1
  Generic,       // Integer, set on whichever library context knows Name
};

struct TOptionSetting {
  TSettingKind Kind = TSettingKind::Text;
  std::string Name;
  std::string Text;
  int64_t Integer = 0;
  double Real = 0.0;
  bool operator==(const TOptionSetting&) const = default;
};

// Resolves a system colour index to 0x00BBGGRR; the user interface supplies it.
using TSystemColorLookup = std::function<int32_t(int Index)>;

// A time range of the hook libraries, in microseconds of input time.
struct THookTimeRange {
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const THookTimeRange&) const = default;
};

enum class THookChoice { Custom, Before, TimeRanges };

struct TTargetPreset {
  std::string Target, Norm, FallbackNorm;
  bool operator==(const TTargetPreset&) const = default;
};

namespace task_options {

inline std::string Trim(std::string_view S) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = S.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = S.find_last_not_of(blanks);
  return std::string(S.substr(first, last - first + 1));
}

// A whole signed decimal number, or nothing.
inline std::optional<int64_t> ParseInt64(std::string_view S) {
  size_t i = 0;
  bool negative = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  if (i == S.size()) return std::nullopt;
  uint64_t value = 0;
  const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
  for (; i < S.size(); ++i) {
    if (S[i] < '0' || S[i] > '9') return std::nullopt;
    uint64_t digit = uint64_t(S[i] - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? int64_t(0 - value) : int64_t(value);
}

// Milliseconds to microseconds; -1 ms (the value of a piece that is not a number) for a
// value whose product does not fit.
inline int64_t MsToUs(std::optional<int64_t> Ms) {
  int64_t v = Ms.value_or(-1);
  if (v > INT64_MAX / 1000 || v < INT64_MIN / 1000) v = -1;
  return v * 1000;
}

// The text up to the first NUL, cut to Size - 1 bytes without splitting a UTF-8 character.
inline std::string FixedText(const std::string& S, size_t Size) {
  std::string t = S.substr(0, S.find('\0'));
  if (t.size() < Size) return t;
  size_t n = Size - 1;
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  return t.substr(0, n);
}

}  // namespace task_options

// Seconds since 1970-01-01 00:00 UTC of a local date-time in days since 1899-12-30. The
// zone's offset is the one in force at that date (daylight saving included), so a summer
// date-time is not an hour off.
// Days are held to the years 1 to 9999, the range of such date-times.
inline int64_t LocalDateTimeToUnix(double Days) {
  Days = std::fmin(std::fmax(Days, -693593.0), 2958466.0);
  double local = std::nearbyint((Days - 25569.0) * 86400.0);  // ties to even
  time_t localSeconds = time_t(local);
  tm fields{};
  gmtime_r(&localSeconds, &fields);
  fields.tm_isdst = -1;
  return int64_t(mktime(&fields));
}

// The ranges of HookTimeRanges: "start-end" pieces in milliseconds, separated by commas.
// A piece is kept when start <= end and end >= 0; a number that does not parse counts -1.
inline std::vector<THookTimeRange> ParseHookTimeRanges(std::string_view Text) {
  using namespace task_options;
  std::string text = Trim(Text);
  std::vector<THookTimeRange> ranges;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = Trim(std::string_view(text).substr(pos, comma - pos));
    pos = comma + 1;
    size_t dash = piece.find('-');
    int64_t start = MsToUs(ParseInt64(Trim(std::string_view(piece).substr(0, dash))));
    int64_t end = dash == std::string::npos ? -1000 : MsToUs(ParseInt64(Trim(piece.substr(dash + 1))));
    if (start <= end && end >= 0) ranges.push_back({start, end});
  }
  return ranges;
}

// The settings of an input record, in the order the component applies them.
inline std::vector<TOptionSetting> InputSettings(const TInputOptions& O) {
  std::vector<TOptionSetting> s;
  if (!O.FileFormat.empty()) s.push_back({TSettingKind::InputFormat, "f", O.FileFormat});
  if (int64_t(O.StartTime) * 1000 > 0) s.push_back({TSettingKind::Integer, "ss", {}, int64_t(O.StartTime) * 1000});
  if (O.ProgramId >= 0) s.push_back({TSettingKind::Integer, "programid", {}, O.ProgramId});
  return s;
}

// The encoders that take a constant quality, with their option and its range. A bit
// rate of 0 leaves them in their constant-quality mode (a set bit rate would cap it).
struct TQualityOption {
  std::string_view Encoder, Option;
  int32_t Lowest, Highest;  // best quality first
};
inline constexpr TQualityOption QualityOptions[] = {
    {"libx264", "crf", 0, 51},    {"libx265", "crf", 0, 51},    {"libvpx-vp9", "crf", 0, 63},
    {"libsvtav1", "crf", 1, 63},  {"libaom-av1", "crf", 0, 63},
};

inline const TQualityOption* QualityOptionOf(std::string_view Encoder) {
  for (const TQualityOption& q : QualityOptions)
    if (q.Encoder == Encoder) return &q;
  return nullptr;
}

// The constant quality of a record, after its other fields.
inline std::vector<TOptionSetting> QualitySettings(const TOutputOptions& O) {
  using K = TSettingKind;
  std::vector<TOptionSetting> s;
  if (const TQualityOption* q = QualityOptionOf(O.VideoCodec); q && O.VideoQuality >= 0 && !O.DisableVideo) {
    s.push_back({K::Generic, "vb", {}, 0});
    s.push_back({K::Generic, std::string(q->Option), {}, std::clamp(O.VideoQuality, q->Lowest, q->Highest)});
  }
  return s;
}

// The share of a size-limited output's bits the container's own data may take.
inline constexpr double SizeLimitOverhead = 0.04;
// The lowest video bit rate a size-limited output is made with, bit/s.
inline constexpr int32_t SizeLimitLowestVideoBitrate = 32000;

// The video bit rate that keeps an output of DurationUs with sound of AudioBitrate (bit/s,
// <= 0 for none) under SizeLimit bytes; 0 when even the lowest video bit rate would not.
inline int32_t SizeLimitVideoBitrate(int64_t SizeLimit, int64_t DurationUs, int32_t AudioBitrate) {
  if (SizeLimit <= 0 || DurationUs <= 0) return 0;
  const double seconds = double(DurationUs) / 1e6;
  const double total = double(SizeLimit) * 8.0 * (1.0 - SizeLimitOverhead) / seconds;
  const double video = std::floor(total - std::max<double>(AudioBitrate, 0));
  return video >= SizeLimitLowestVideoBitrate ? int32_t(std::min(video, double(INT32_MAX))) : 0;
}

// The two records of a size-limited output of an input of DurationUs: the first pass
// writes only its statistics (to LogPrefix, through the null container), the second the
// output at the bit rate the limit allows. Empty when the limit cannot be met: the
// caller refuses the task.
inline std::vector<TOutputOptions> SizeLimitPasses(const TOutputOptions& O, int64_t DurationUs,
                                                   const std::string& LogPrefix) {
  const int32_t rate = SizeLimitVideoBitrate(O.SizeLimit, DurationUs, O.DisableAudio ? 0 : O.AudioBitrate);
  // The prefix becomes an option line: a line break in it would add options of its own.
  if (rate <= 0 || LogPrefix.find_first_of("\r\n") != std::string::npos) return {};
  TOutputOptions second = O;
  second.VideoQuality = -1;
  second.VideoBitrate = rate;
  second.SizeLimit = -1;
  TOutputOptions first = second;
  // Engine options, as the record has no fields for them; applied before the fields.
  const std::string log = "\npasslogfile=" + LogPrefix;
  second.ExtOptions += "\npass=2" + log;
  first.ExtOptions += "\npass=1" + log;
  first.FileFormat = "null";
  first.DisableAudio = true;
  return {first, second};
}

// The settings of output fields 3 to 53, in table order, each under its condition.
// Now is the time stamped when Timestamp is 0.
inline std::vector<TOptionSetting> OutputSettings(const TOutputOptions& O, int64_t Now = int64_t(time(nullptr)),
                                                  const TSystemColorLookup& SystemColor = nullptr) {
  using K = TSettingKind;
  std::vector<TOptionSetting> s;
  auto text = [&](const char* name, const std::string& v, bool when) {
    if (when) s.push_back({K::Text, name, v});
  };
  auto integer = [&](const char* name, int64_t v, bool when) {
    if (when) s.push_back({K::Integer, name, {}, v});
  };
  auto generic = [&](const char* name, int64_t v) {
    if (v > 0) s.push_back({K::Generic, name, {}, v});
  };
  auto real = [&](const char* name, float v) {
    if (v > 0) s.push_back({K::Real, name, {}, 0, v});
  };
  auto flag = [&](const char* name, bool v, bool always) {
    if (v || always) s.push_back({K::Flag, name, {}, v ? 1 : 0});
  };

  if (!O.FileFormat.empty()) s.push_back({K::OutputFormat, "f", O.FileFormat});
  generic("packetsize", O.PacketSize);
  generic("muxrate", O.MuxRate);
  real("muxdelay", O.MuxDelay);
  real("muxpreload", O.MuxPreload);
  text("acodec", O.AudioCodec, !O.AudioCodec.empty());
  flag("an", O.DisableAudio, false);
  integer("vol", O.AudioVolume, O.AudioVolume >= 0);
  integer("ac", O.AudioChannels, O.AudioChannels > 0);
  integer("ar", O.AudioSampleRate, O.AudioSampleRate > 0);
  generic("ab", O.AudioBitrate);
  generic("abt", O.AudioBitrateTolerance);
  text("alang", O.AudioLanguage, true);
  integer("async", O.AudioSyncMethod, true);
  text("atag", O.AudioTag, !O.AudioTag.empty());
  text("vcodec", O.VideoCodec, !O.VideoCodec.empty());
  flag("vn", O.DisableVideo, false);
  text("r", O.FrameRate, !O.FrameRate.empty());
  text("s", O.FrameSize, !O.FrameSize.empty());
  text("aspect", O.FrameAspectRatio, !O.FrameAspectRatio.empty());
  const std::pair<const char*, int32_t> bands[] = {
      {"croptop", O.CropTop}, {"cropbottom", O.CropBottom}, {"cropleft", O.CropLeft}, {"cropright", O.CropRight},
      {"padtop", O.PadTop},   {"padbottom", O.PadBottom},   {"padleft", O.PadLeft},   {"padright", O.PadRight}};
  for (auto [name, v] : bands) integer(name, v, v >= 0);
  int32_t rgb = O.PadColor;
  if (rgb < 0) rgb = SystemColor ? SystemColor(rgb & 0xFF) : 0;
  integer("padcolor", rgb & 0x00FFFFFF, true);
  generic("g", O.GopSize);  // the 2009 name of this library option was "gop"
  generic("vb", O.VideoBitrate);
  generic("maxrate", O.VideoMaxRate);
  generic("minrate", O.VideoMinRate);
  generic("bt", O.VideoBitrateTolerance);
  generic("bufsize", O.VideoBufferSize);
  integer("vsync", O.VideoSyncMethod, true);
  text("vtag", O.VideoTag, !O.VideoTag.empty());
  text("vfilters", O.VideoFilters, !O.VideoFilters.empty());
  flag("sn", O.DisableSubtitle, false);
  text("slang", O.SubtitleLanguage, true);
  flag("copyts", O.CopyTimestamps, true);
  integer("t", O.RecordingTime, O.RecordingTime > 0);  // milliseconds
  if (O.Timestamp >= 0) integer("timestamp", O.Timestamp == 0 ? Now : LocalDateTimeToUnix(O.Timestamp), true);
  integer("year", O.Year, O.Year > 0);
  integer("track", O.Track, O.Track > 0);
  const std::pair<const char*, const std::string*> metas[] = {
      {"title", &O.Title}, {"author", &O.Author}, {"copyright", &O.Copyright}, {"comment", &O.Comment}, {"album", &O.Album}};
  for (auto [name, v] : metas) {
    std::string t = task_options::FixedText(*v, MetaTextSize);
    text(name, t, !t.empty());
  }
  std::string genre = task_options::FixedText(O.Genre, GenreSize);
  text("genre", genre, !genre.empty());
  for (TOptionSetting& q : QualitySettings(O)) s.push_back(std::move(q));
  return s;
}

// The target preset of the record, applied after the fields; none unless Target is 1-3.
inline std::optional<TTargetPreset> TargetPreset(const TOutputOptions& O) {
  static const char* const targets[] = {"vcd", "svcd", "dvd"};
  if (O.Target < 1 || O.Target > 3) return std::nullopt;
  const char* norm = O.TargetNorm == 1 ? "pal" : O.TargetNorm == 2 ? "ntsc" : "auto";
  return TTargetPreset{targets[O.Target - 1], norm, O.TargetFallbackNorm == 1 ? "pal" : "ntsc"};
}

inline THookChoice HookChoice(const TOutputOptions& O) {
  if (O.CustomHook) return THookChoice::Custom;
  if (O.BeforeHook) return THookChoice::Before;
  return THookChoice::TimeRanges;
}
