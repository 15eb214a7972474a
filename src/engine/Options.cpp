// The engine object itself (construction, defaults contexts, reset and release), the
// option table and its handlers, and the generic library options.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/FFmpeg.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

using media::Format;

namespace {

// ---- number parsing ----

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && IsBlank(S[b])) ++b;
  while (e > b && IsBlank(S[e - 1])) --e;
  return S.substr(b, e - b);
}

// A whole signed integer: leading blanks, a sign, then decimal digits, or hexadecimal
// ones after "$" or "0x". Hexadecimal may use every bit of the type (it wraps, so
// "$FFFFFFFF" is -1); decimal must lie in range. False for anything else.
template <typename T>
bool ParseWholeInteger(const std::string& S, T& Out) {
  using U = std::make_unsigned_t<T>;
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  int base = 10;
  if (i < S.size() && S[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  if (i >= S.size()) return false;
  U magnitude = 0;
  const auto [end, ec] = std::from_chars(S.data() + i, S.data() + S.size(), magnitude, base);
  if (ec != std::errc() || end != S.data() + S.size()) return false;
  if (base == 10) {
    const U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
    if (magnitude > limit) return false;
  }
  Out = static_cast<T>(negative ? U(0) - magnitude : magnitude);
  return true;
}

int32_t StrToInt(const std::string& S) {
  int32_t v;
  if (!ParseWholeInteger(S, v)) throw EConvertError(Format("'%s' is not a valid integer value", S.c_str()));
  return v;
}

int64_t StrToInt64(const std::string& S) {
  int64_t v;
  if (!ParseWholeInteger(S, v)) throw EConvertError(Format("'%s' is not a valid integer value", S.c_str()));
  return v;
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
  int32_t v;
  return ParseWholeInteger(S, v) ? v : Default;
}

// A whole decimal floating-point number, blanks around it allowed, independent of the
// process locale. Texts such as "nan" and "inf", and values a single float cannot hold,
// are refused so that no option ends up infinite or not a number.
bool ParseWholeFloat(const std::string& S, float& Out) {
  const std::string t = Trim(S);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i >= t.size() || !(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) return false;
  double v = 0;
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);  // from_chars takes no plus sign
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return false;
  Out = static_cast<float>(v);
  return true;
}

float StrToFloat(const std::string& S) {
  float v;
  if (!ParseWholeFloat(S, v))
    throw EConvertError(Format("'%s' is not a valid floating point value", S.c_str()));
  return v;
}

// strtol with base 0 on a 32-bit long: leading blanks, sign, "0x" hexadecimal, a leading
// "0" octal; stops at the first character that cannot continue the number (returned in
// End; End = P when nothing was read) and saturates at the 32-bit limits.
int32_t PrefixInteger(const char* P, const char** End, int Base = 0) {
  char* end = nullptr;
  const long long v = std::strtoll(P, &end, Base);
  *End = end;
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// strtod's prefix form for plain decimal numbers; 0 with End = P when none is there. A
// value out of range counts as 0 (it cannot be a timestamp scale).
double PrefixFloat(const char* P, const char** End) {
  *End = P;
  const char* s = P;
  while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
  const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
  if (!(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.')) return 0.0;
  double v = 0;
  const auto [end, ec] = std::from_chars(*s == '+' ? digits : s, s + std::strlen(s), v);
  if (ec == std::errc::invalid_argument) return 0.0;
  *End = end;
  return ec == std::errc() && std::isfinite(v) ? v : 0.0;
}

// Skips one separator character when any text is left.
const char* SkipOne(const char* P) { return *P ? P + 1 : P; }

// Library microseconds to whole seconds, the halves going to the even second.
int64_t RoundMicrosecondsToSeconds(int64_t Us) {
  int64_t q = Us / 1000000, r = Us % 1000000;
  if (r > 500000 || (r == 500000 && (q & 1))) ++q;
  if (r < -500000 || (r == -500000 && (q & 1))) --q;
  return q;
}

int FloorDiv1024(int X) { return X >> 10; }  // arithmetic shift: rounds toward minus infinity

// ---- library option helpers ----

constexpr int kMediaTypeMask[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                   AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// Generic option names of older library versions and the names the library uses now.
struct TRenamedOption {
  const char* OldName;
  const char* NewName;
};
constexpr TRenamedOption kRenamedOptions[] = {
    {"gop", "g"},
};

// Constants of the codec "flags" option that became private options of the encoders
// that use them: the flag name, the private option and its values for "+" and "-".
struct TMovedFlag {
  const char* Flag;
  const char* Option;
  const char* SetValue;
  const char* ClearValue;
};
constexpr TMovedFlag kMovedCodecFlags[] = {
    {"scan_offset", "scan_offset", "1", "0"},     {"alt", "alternate_scan", "1", "0"},
    {"qprd", "mpv_flags", "+qp_rd", "-qp_rd"},    {"cbp", "mpv_flags", "+cbp_rd", "-cbp_rd"},
    {"naq", "mpv_flags", "+naq", "-naq"},         {"mv0", "mpv_flags", "+mv0", "-mv0"},
    {"part", "data_partitioning", "1", "0"},      {"obmc", "obmc", "1", "0"},
    {"umv", "umv", "1", "0"},                     {"aiv", "aiv", "1", "0"},
    {"slice", "structured_slices", "1", "0"},     {"gmc", "gmc", "1", "0"},
};

const TMovedFlag* FindMovedFlag(const std::string& Flag) {
  for (const auto& m : kMovedCodecFlags)
    if (Flag == m.Flag) return &m;
  return nullptr;
}

// Finds Name on Object and sets it; the option record on success, else none. Known
// tells whether Object has such an option at all, whatever became of the value.
const AVOption* SetOnContext(void* Object, const std::string& Name, const std::string& Value, bool& Known) {
  if (!Object) return nullptr;
  const AVOption* o = lib::av_opt_find(Object, Name.c_str(), nullptr, 0, 0);
  if (!o) return nullptr;
  Known = true;
  return lib::av_opt_set(Object, Name.c_str(), Value.c_str(), 0) >= 0 ? o : nullptr;
}

bool ClassKnows(const AVClass* Class, const char* Name) {
  return Class && lib::av_opt_find(&Class, Name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// Media types (one bit per AVMediaType) of the encoders whose private options include Name.
uint32_t EncoderTypesKnowing(const char* Name) {
  uint32_t types = 0;
  void* it = nullptr;
  while (const AVCodec* c = lib::av_codec_iterate(&it))
    if (c->type >= 0 && lib::av_codec_is_encoder(c) && ClassKnows(c->priv_class, Name)) types |= 1u << c->type;
  return types;
}

bool SomeMuxerKnows(const char* Name) {
  void* it = nullptr;
  while (const AVOutputFormat* f = lib::av_muxer_iterate(&it))
    if (ClassKnows(f->priv_class, Name)) return true;
  return false;
}

bool IsSignedFlagValue(const std::string& V) { return !V.empty() && (V[0] == '+' || V[0] == '-'); }

}  // namespace

// ---- the option table ----

// Every option name the engine handles itself, in the order they are matched. The table
// is a friend of the engine: its handlers write the option state directly.
struct TOptionHandlers {
  using Handler = void (*)(TCustomFFmpeg& E, const std::string& Name, const std::string& Value);
  struct Entry {
    const char* Name;
    Handler Run;
  };
  static const Entry Table[];
  static const size_t TableSize;
  static const Entry* Find(const std::string& Name) {
    for (size_t i = 0; i < TableSize; ++i)
      if (Name == Table[i].Name) return &Table[i];
    return nullptr;
  }

  static void Ignore(TCustomFFmpeg& E, const std::string& Name, const std::string&) {
    E.Log(1, "Do nothing: option - " + Name);
  }
  static void Refuse(TCustomFFmpeg&, const std::string& Name, const std::string&) {
    throw FFMpegException("TODO: option - " + Name);
  }
  static void Map(TCustomFFmpeg& E, const std::string& Value);
  static void MapMetaData(TCustomFFmpeg& E, const std::string& Value);
  static void InputTsScale(TCustomFFmpeg& E, const std::string& Value);
  static void Matrix(TCustomFFmpeg& E, std::vector<uint16_t>& Matrix, const std::string& Value);
  static void VideoHook(TCustomFFmpeg& E, const std::string& Value);
  static void StatisticsFileFromTime(TCustomFFmpeg& E);
  static void FormatList(TCustomFFmpeg& E, bool Pixel);
  static void BitstreamFilter(TCustomFFmpeg& E, const std::string& Name, const std::string& Value);
  static int64_t ParseTime(const std::string& OptionName, const std::string& Text, bool IsDuration);
  template <void (TCustomFFmpeg::*Add)(TOutputFile&)>
  static void NewStream(TCustomFFmpeg& E) {
    if (E.OutputFiles.empty()) throw FFMpegException("At least one output file must be specified");
    (E.*Add)(E.OutputFiles.back());
  }
};

#define OPTION(name, body) {name, [](TCustomFFmpeg& E, const std::string& N, const std::string& V) { \
                           (void)E; (void)N; (void)V; body; }}
#define FLAG(name, field) OPTION(name, E.Opt.field = 1)
#define INTEGER(name, field) OPTION(name, E.Opt.field = StrToInt(V))
#define FLOAT(name, field) OPTION(name, E.Opt.field = StrToFloat(V))
#define TEXT(name, field) OPTION(name, E.Opt.field = V)
#define IGNORED(name) {name, &TOptionHandlers::Ignore}

const TOptionHandlers::Entry TOptionHandlers::Table[] = {
    IGNORED("L"), IGNORED("h"), IGNORED("version"), IGNORED("formats"),
    OPTION("f", E.SetFormat(V)),
    IGNORED("i"), IGNORED("y"),
    OPTION("map", Map(E, V)),
    OPTION("map_meta_data", MapMetaData(E, V)),
    OPTION("t", E.SetRecordingTimeUs(ParseTime(N, V, true))),
    OPTION("fs", E.Opt.LimitFileSize = StrToInt64(V)),
    OPTION("ss", E.Opt.StartTime = ParseTime(N, V, true)),
    OPTION("itsoffset", E.Opt.InputTsOffset = ParseTime(N, V, true)),
    OPTION("itsscale", InputTsScale(E, V)),
    TEXT("title", Title),
    OPTION("timestamp", E.Opt.RecordingTimestamp = RoundMicrosecondsToSeconds(ParseTime(N, V, false))),
    TEXT("author", Author), TEXT("copyright", Copyright), TEXT("comment", Comment),
    TEXT("genre", Genre), TEXT("album", Album),
    INTEGER("dframes", MaxFrames[AVMEDIA_TYPE_DATA]),
    IGNORED("benchmark"),
    FLAG("dump", DoPktDump), FLAG("hex", DoHexDump), FLAG("re", RateEmu), FLAG("loop_input", LoopInput),
    INTEGER("loop_output", LoopOutput),
    OPTION("v", E.SetVerbose(StrToInt(V))),
    OPTION("target", E.ApplyTargetOption(V)),
    {"threads", &TOptionHandlers::Refuse},
    INTEGER("vsync", VideoSyncMethod), INTEGER("async", AudioSyncMethod),
    INTEGER("vglobal", VideoGlobalHeader), INTEGER("programid", ProgramId),
    FLOAT("adrift_threshold", AudioDriftThreshold),
    OPTION("copyts", E.Opt.CopyTs = true), FLAG("shortest", Shortest),
    FLOAT("dts_delta_threshold", DtsDeltaThreshold),
    OPTION("xerror", E.Opt.ExitOnError = true),
    OPTION("b", E.SetBitRate(N, V)), OPTION("vb", E.SetBitRate(N, V)),
    INTEGER("vframes", MaxFrames[AVMEDIA_TYPE_VIDEO]),
    OPTION("r", E.SetFrameRate(V)),
    OPTION("s", E.SetFrameSize(V)),
    OPTION("aspect", E.SetAspect(V)),
    OPTION("pix_fmt", V == "list" ? FormatList(E, true) : E.SetPixelFormat(V)),
    OPTION("croptop", E.SetCropTop(StrToInt(V))), OPTION("cropbottom", E.SetCropBottom(StrToInt(V))),
    OPTION("cropleft", E.SetCropLeft(StrToInt(V))), OPTION("cropright", E.SetCropRight(StrToInt(V))),
    OPTION("padtop", E.SetPadTop(StrToInt(V))), OPTION("padbottom", E.SetPadBottom(StrToInt(V))),
    OPTION("padleft", E.SetPadLeft(StrToInt(V))), OPTION("padright", E.SetPadRight(StrToInt(V))),
    OPTION("padcolor", E.SetPadColor(StrToInt(V))),
    FLAG("intra", IntraOnly), FLAG("vn", VideoDisable),
    INTEGER("vdt", VideoDiscard),
    OPTION("qscale", E.SetQScale(StrToFloat(V))),
    TEXT("rc_override", VideoRcOverride),
    OPTION("vcodec", E.SetVideoCodec(V)),
    INTEGER("me_threshold", MeThreshold),
    FLAG("sameq", SameQuality),
    OPTION("pass", E.SetPass(StrToInt(V))),
    TEXT("passlogfile", PassLogFilename),
    FLAG("deinterlace", DoDeinterlace), FLAG("psnr", DoPsnr),
    OPTION("vstats", StatisticsFileFromTime(E)),
    TEXT("vstats_file", VstatsFilename),
    OPTION("vhook", VideoHook(E, V)),
    OPTION("vfilters", E.SetVideoFilters(V)),
    OPTION("intra_matrix", Matrix(E, E.Opt.IntraMatrix, V)),
    OPTION("inter_matrix", Matrix(E, E.Opt.InterMatrix, V)),
    INTEGER("top", TopFieldFirst), INTEGER("dc", IntraDcPrecision),
    OPTION("vtag", E.SetVideoTag(V)),
    OPTION("newvideo", NewStream<&TCustomFFmpeg::NewVideoStream>(E)),
    FLAG("qphist", QpHist),
    OPTION("ab", E.SetBitRate(N, V)),
    INTEGER("aframes", MaxFrames[AVMEDIA_TYPE_AUDIO]),
    FLOAT("aq", AudioQScale),
    OPTION("ar", E.SetAudioSampleRate(StrToInt(V))), OPTION("ac", E.SetAudioChannels(StrToInt(V))),
    FLAG("an", AudioDisable),
    OPTION("acodec", E.SetAudioCodec(V)),
    OPTION("atag", E.SetAudioTag(V)),
    INTEGER("vol", AudioVolume),
    OPTION("newaudio", NewStream<&TCustomFFmpeg::NewAudioStream>(E)),
    TEXT("alang", AudioLanguage),
    OPTION("sample_fmt", V == "list" ? FormatList(E, false) : E.SetSampleFormat(V)),
    FLAG("sn", SubtitleDisable),
    OPTION("scodec", E.SetSubtitleCodec(V)),
    OPTION("newsubtitle", NewStream<&TCustomFFmpeg::NewSubtitleStream>(E)),
    TEXT("slang", SubtitleLanguage),
    INTEGER("vc", VideoChannel),
    TEXT("tvstd", VideoStandard),
    FLAG("isync", InputSync),
    FLOAT("muxdelay", MuxMaxDelay), FLOAT("muxpreload", MuxPreload),
    OPTION("absf", BitstreamFilter(E, N, V)), OPTION("vbsf", BitstreamFilter(E, N, V)),
    OPTION("sbsf", BitstreamFilter(E, N, V)),
    IGNORED("apre"), IGNORED("vpre"), IGNORED("spre"),
};
const size_t TOptionHandlers::TableSize = std::size(TOptionHandlers::Table);

#undef OPTION
#undef FLAG
#undef INTEGER
#undef FLOAT
#undef TEXT
#undef IGNORED

// "file.stream[:syncfile.syncstream]"; any single character separates the numbers.
void TOptionHandlers::Map(TCustomFFmpeg& E, const std::string& Value) {
  if (E.StreamMaps.size() >= size_t(MAX_STREAM_MAPS))
    throw FFMpegException(Format("Too many stream maps: at most %d are allowed", MAX_STREAM_MAPS));
  StreamMap m;
  const char* p = Value.c_str();
  m.FileIndex = PrefixInteger(p, &p);
  m.StreamIndex = PrefixInteger(SkipOne(p), &p);
  if (*p) {
    m.SyncFileIndex = PrefixInteger(SkipOne(p), &p);
    m.SyncStreamIndex = PrefixInteger(SkipOne(p), &p);
  } else {
    m.SyncFileIndex = m.FileIndex;
    m.SyncStreamIndex = m.StreamIndex;
  }
  E.StreamMaps.push_back(m);
}

// "outfile:infile".
void TOptionHandlers::MapMetaData(TCustomFFmpeg& E, const std::string& Value) {
  if (E.MetaDataMaps.size() >= size_t(MAX_FILE_COUNT))
    throw FFMpegException(Format("Too many meta-data maps: at most %d are allowed", MAX_FILE_COUNT));
  TMetaDataMap m;
  const char* p = Value.c_str();
  m.OutFile = PrefixInteger(p, &p);
  m.InFile = PrefixInteger(SkipOne(p), &p);
  E.MetaDataMaps.push_back(m);
}

// "stream:scale" for the input file opened next.
void TOptionHandlers::InputTsScale(TCustomFFmpeg& E, const std::string& Value) {
  const char* p = Value.c_str();
  const uint32_t stream = static_cast<uint32_t>(PrefixInteger(p, &p));
  const double scale = PrefixFloat(SkipOne(p), &p);
  if (stream >= uint32_t(MAX_STREAMS)) throw FFMpegException(Format("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
  // The row of the next input: there is none once every input slot is taken.
  if (E.InputFiles.size() >= size_t(MAX_FILE_COUNT))
    throw FFMpegException(Format("Too many input files: at most %d are allowed", MAX_FILE_COUNT));
  E.InputTsScales[E.InputFiles.size()][stream] = scale;
}

// 64 comma-separated coefficients. A refused matrix is dropped, not kept in part: the
// encoders divide by every coefficient, so a missing one (0) would stop them dead.
void TOptionHandlers::Matrix(TCustomFFmpeg&, std::vector<uint16_t>& Matrix, const std::string& Value) {
  Matrix.assign(64, 0);
  const char* p = Value.c_str();
  for (int i = 0; i < 64; ++i) {
    const char* end;
    Matrix[size_t(i)] = static_cast<uint16_t>(PrefixInteger(p, &end, 10));
    if (Matrix[size_t(i)] == 0) {
      Matrix.clear();
      throw FFMpegException(Format("Invalid coefficient 0 in matrix \"%s\" at coeff %d", Value.c_str(), i));
    }
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) {
      Matrix.clear();
      throw FFMpegException(Format("Syntax error in matrix \"%s\" at coeff %d", Value.c_str(), i));
    }
    ++p;
  }
}

// The hook library's file name and its arguments, separated by "|" when the text has
// one (so names with blanks survive), else by blanks; at most 63 tokens.
void TOptionHandlers::VideoHook(TCustomFFmpeg& E, const std::string& Value) {
  // The copy stays allocated as long as the hook may keep pointers into its arguments.
  auto copy = std::make_unique<char[]>(Value.size() + 1);
  std::memcpy(copy.get(), Value.c_str(), Value.size() + 1);
  const char* separator = Value.find('|') != std::string::npos ? "|" : " ";
  std::vector<char*> args;
  char* state = nullptr;
  for (char* tok = strtok_r(copy.get(), separator, &state); tok && args.size() < 63;
       tok = strtok_r(nullptr, separator, &state))
    args.push_back(tok);
  args.push_back(nullptr);
  const int result = E.AddFrameHook(int(args.size()) - 1, args.data());
  if (result != 0) throw FFMpegException("Failed to add video hook function: " + Value);
  E.HookArgumentCopies.push_back(std::move(copy));
  E.Opt.UsingVhook = true;
}

void TOptionHandlers::StatisticsFileFromTime(TCustomFFmpeg& E) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char hhnnss[16];
  std::strftime(hhnnss, sizeof hhnnss, "%H%M%S", &local);
  // In the current folder, as the pass logs: the program's own folder is no place to write
  // once it is installed.
  E.Opt.VstatsFilename = Format("vstats_%s.log", hhnnss);
}

// The library's table of pixel or sample formats, a heading line first.
void TOptionHandlers::FormatList(TCustomFFmpeg& E, bool Pixel) {
  if (!E.LogHandler) return;
  char line[128];
  for (int i = -1;; ++i) {
    if (Pixel) {
      if (i >= 0 && !lib::av_pix_fmt_desc_get(AVPixelFormat(i))) break;
      lib::av_get_pix_fmt_string(line, sizeof line, AVPixelFormat(i));
    } else {
      if (i >= 0 && !lib::av_get_sample_fmt_name(AVSampleFormat(i))) break;
      lib::av_get_sample_fmt_string(line, sizeof line, AVSampleFormat(i));
    }
    E.Log(1, Trim(line));
  }
}

// "name[=argument]": the filter is looked up now and initialised once its stream is known.
void TOptionHandlers::BitstreamFilter(TCustomFFmpeg& E, const std::string& Name, const std::string& Value) {
  if (Name.empty() || Value.empty() || Value[0] == '=') return;
  const std::string filterName = Value.substr(0, Value.find('='));
  const AVBitStreamFilter* filter = lib::av_bsf_get_by_name(filterName.c_str());
  AVBSFContext* context = nullptr;
  if (!filter || lib::av_bsf_alloc(filter, &context) < 0)
    throw FFMpegException(Format("Unknown bitstream filter %s", Trim(Value).c_str()));
  const int chain = Name[0] == 'v' ? 0 : (Name[0] == 'a' ? 1 : 2);
  E.PendingBitstreamFilters[size_t(chain)].emplace_back(context);
}

int64_t TOptionHandlers::ParseTime(const std::string& OptionName, const std::string& Text, bool IsDuration) {
  int64_t us = 0;
  if (lib::av_parse_time(&us, Text.c_str(), IsDuration) < 0)
    throw FFMpegException(Format("Invalid %s specification for %s: %s", IsDuration ? "duration" : "date",
                                 OptionName.c_str(), Text.c_str()));
  return us;
}

// ---- object core ----

TCustomFFmpeg::TCustomFFmpeg() { ResetOptions(); }

TCustomFFmpeg::~TCustomFFmpeg() {
  StopAndWaitForJob();
  ReleaseFiles();
}

void TCustomFFmpeg::Log(int Level, const std::string& Text) {
  if (LogHandler) LogHandler(*this, Level, Text);
}

void TCustomFFmpeg::InitContexts() {
  if (!MediaLibrariesLoaded()) return;
  ReleaseFiles();
  ResetOptions();
  Running = StopRequested = Completed = Terminated = false;
  TotalOutputDuration_ = -1;
  for (int t = 0; t < int(CodecDefaults.size()); ++t) {
    CodecDefaults[size_t(t)].reset(lib::avcodec_alloc_context3(nullptr));
    if (CodecDefaults[size_t(t)]) CodecDefaults[size_t(t)]->codec_type = AVMediaType(t);
  }
  FormatDefaults.reset(lib::avformat_alloc_context());
  ScalerDefaults.reset(lib::sws_getContext(16, 16, AVPixelFormat(0), 16, 16, AVPixelFormat(0), Opt.SwsFlags,
                                           nullptr, nullptr, nullptr));
}

void TCustomFFmpeg::ResetOptions() {
  Opt = TOptionState{};
  Stats = TRunStatistics{};
  StreamMaps.clear();
  MetaDataMaps.clear();
  InputTsScales = {};
  for (auto& chain : PendingBitstreamFilters) chain.clear();
  ExceptionRaised = false;
  PreviewSwitch = false;
  ResetFrameHooks();
}

void TCustomFFmpeg::ReleaseFiles() {
  if (!MediaLibrariesLoaded()) return;
  for (auto& c : CodecDefaults) c.reset();
  FormatDefaults.reset();
  ScalerDefaults.reset();
  // An output that did not commit (a failed job, a job that never ran) leaves no file:
  // its temporary file goes once its byte stream is closed.
  OutputFiles.clear();
  for (auto& row : StreamBitstreamFilters)
    for (auto& chain : row) chain.clear();
  InputFiles.clear();
  Opt.IntraMatrix.clear();
  Opt.InterMatrix.clear();
  VstatsFile.reset();
  Opt.VstatsFilename.clear();
  RecordedOptions.clear();
  PrivateOptions.clear();
  Opt.VideoCodecName.clear();
  Opt.AudioCodecName.clear();
  Opt.SubtitleCodecName.clear();
  Opt.VideoStandard.clear();
  Opt.VideoRcOverride.clear();
  Opt.AudioLanguage.clear();
  Opt.SubtitleLanguage.clear();
  ReleaseFrameHooks();  // before the argument copies the hooks may point into
  HookArgumentCopies.clear();
}

// ---- option application ----

void TCustomFFmpeg::ApplyOption(const std::string& Name, const std::string& Value) {
  if (const auto* entry = TOptionHandlers::Find(Name))
    entry->Run(*this, Name, Value);
  else
    ApplyGenericOption(Name, Value);
}

bool TCustomFFmpeg::IsOptionName(const std::string& Name) { return TOptionHandlers::Find(Name) != nullptr; }

std::vector<std::string> TCustomFFmpeg::OptionNames() {
  std::vector<std::string> names;
  for (size_t i = 0; i < TOptionHandlers::TableSize; ++i) names.emplace_back(TOptionHandlers::Table[i].Name);
  return names;
}

std::string TCustomFFmpeg::LibraryOptionName(const std::string& Name) {
  for (const auto& r : kRenamedOptions)
    if (Name == r.OldName) return r.NewName;
  return Name;
}

bool TCustomFFmpeg::ApplyGenericOption(const std::string& Name, int64_t Value) {
  return ApplyGenericOption(Name, std::to_string(Value));
}

bool TCustomFFmpeg::ApplyGenericOption(const std::string& Name, const std::string& Value) {
  if (Trim(Name).empty() || Trim(Value).empty()) return false;
  const std::string name = LibraryOptionName(Name);
  std::string value = Value;
  if (name == "flags" && !MoveCodecFlags(value)) return true;  // every flag went to the encoders

  const AVOption* found = nullptr;
  bool known = false;
  // Video options go to the video defaults, audio ones to the audio defaults, subtitle
  // ones to the subtitle defaults, and every codec option to the data and attachment ones.
  if (CodecDefaults[0])
    for (size_t t = 0; t < CodecDefaults.size(); ++t)
      if (lib::av_opt_find(CodecDefaults[0].get(), name.c_str(), nullptr, kMediaTypeMask[t], 0))
        found = SetOnContext(CodecDefaults[t].get(), name, value, known);
  if (!found) found = SetOnContext(FormatDefaults.get(), name, value, known);
  if (!found) found = SetOnContext(ScalerDefaults.get(), name, value, known);
  if (!found && name.size() > 1) {
    const size_t t = name[0] == 'a' ? 1 : name[0] == 'v' ? 0 : name[0] == 's' ? 3 : CodecDefaults.size();
    if (t < CodecDefaults.size()) found = SetOnContext(CodecDefaults[t].get(), name.substr(1), value, known);
  }
  // A value that a defaults context refused is not handed to the encoders instead.
  if (!found) return !known && KeepPrivateOption(name, value);

  RecordedOptions.push_back({found->name});
  if ((CodecDefaults[0] && CodecDefaults[0]->debug) || (FormatDefaults && FormatDefaults->debug)) {
    media::SetLibraryLogLevel(2);
    Opt.Verbose = 2;
  }
  return true;
}

// Takes the constants of a "flags" value that are now private encoder options out of
// it and keeps them for the encoders; false when nothing is left to set.
bool TCustomFFmpeg::MoveCodecFlags(std::string& Value) {
  std::string kept;
  size_t i = 0;
  while (i < Value.size()) {
    const char sign = (Value[i] == '+' || Value[i] == '-') ? Value[i++] : '\0';
    const size_t end = Value.find_first_of("+-", i);
    const std::string flag = Value.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? Value.size() : end;
    const TMovedFlag* moved = FindMovedFlag(flag);
    const bool libraryKnows =
        CodecDefaults[0] && lib::av_opt_find(CodecDefaults[0].get(), flag.c_str(), "flags", 0, 0);
    if (moved && !libraryKnows)
      AddPrivateOption({moved->Option, sign == '-' ? moved->ClearValue : moved->SetValue, false,
                        1u << AVMEDIA_TYPE_VIDEO});
    else
      kept += (sign ? std::string(1, sign) : std::string()) + flag;
  }
  Value = kept;
  return !kept.empty();
}

// An option that no defaults context knows is kept when some encoder or muxer has it as
// a private option; the output setup hands it over when that encoder or muxer opens.
bool TCustomFFmpeg::KeepPrivateOption(const std::string& Name, const std::string& Value) {
  const uint32_t encoderTypes = EncoderTypesKnowing(Name.c_str());
  const bool muxer = SomeMuxerKnows(Name.c_str());
  if (encoderTypes) AddPrivateOption({Name, Value, false, encoderTypes});
  if (muxer) AddPrivateOption({Name, Value, true, 0});
  return encoderTypes || muxer;
}

void TCustomFFmpeg::AddPrivateOption(TPrivateOption Option) {
  // "+x" and "-x" values of one flags option add up; any other value replaces the last.
  for (auto& o : PrivateOptions)
    if (o.Name == Option.Name && o.Muxer == Option.Muxer && o.MediaTypes == Option.MediaTypes &&
        IsSignedFlagValue(o.Value) && IsSignedFlagValue(Option.Value)) {
      o.Value += Option.Value;
      return;
    }
  std::erase_if(PrivateOptions, [&](const TPrivateOption& o) {
    return o.Name == Option.Name && o.Muxer == Option.Muxer && o.MediaTypes == Option.MediaTypes;
  });
  PrivateOptions.push_back(std::move(Option));
}

media::DictionaryPtr TCustomFFmpeg::PrivateEncoderOptions(AVMediaType MediaType) const {
  AVDictionary* dict = nullptr;
  for (const auto& o : PrivateOptions)
    if (!o.Muxer && MediaType >= 0 && MediaType < AVMEDIA_TYPE_NB && (o.MediaTypes & (1u << MediaType)))
      lib::av_dict_set(&dict, o.Name.c_str(), o.Value.c_str(), 0);
  return media::DictionaryPtr(dict);
}

media::DictionaryPtr TCustomFFmpeg::PrivateMuxerOptions() const {
  AVDictionary* dict = nullptr;
  for (const auto& o : PrivateOptions)
    if (o.Muxer) lib::av_dict_set(&dict, o.Name.c_str(), o.Value.c_str(), 0);
  return media::DictionaryPtr(dict);
}

void TCustomFFmpeg::ApplyRecordedOptions(void* Target, void* Source, int Flags) {
  if (!Target || !Source) return;
  for (const auto& [name, kinds] : RecordedOptions) {
    if (kinds && !(kinds & Flags)) continue;
    const AVOption* o = lib::av_opt_find(Source, name.c_str(), nullptr, 0, 0);
    uint8_t* text = nullptr;
    if (!o || lib::av_opt_get(Source, name.c_str(), 0, &text) < 0 || !text) continue;
    const media::LibraryMemoryPtr<uint8_t> owned(text);
    if ((o->flags & Flags) == Flags) lib::av_opt_set(Target, name.c_str(), reinterpret_cast<char*>(text), 0);
  }
}

bool TCustomFFmpeg::FindCodecId(const std::string& Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId) {
  if (Name.empty()) {
    CodecId = AV_CODEC_ID_NONE;
    return true;
  }
  const char* kind = Encoder ? "encoder" : "decoder";
  const AVCodec* codec =
      Encoder ? lib::avcodec_find_encoder_by_name(Name.c_str()) : lib::avcodec_find_decoder_by_name(Name.c_str());
  if (!codec) {
    LastError_ = Format("Unknown %s '%s'", kind, Name.c_str());
    return false;
  }
  if (codec->type != MediaType) {
    LastError_ = Format("Invalid %s type '%s'", kind, Name.c_str());
    return false;
  }
  CodecId = codec->id;
  return true;
}

// ---- handlers that are also typed setters ----

void TCustomFFmpeg::SetFormats(const std::string& Name, bool Input, bool Output) {
  if (Name.empty()) return;
  std::string name = Name;
  if (name == "pgmyuv") {
    Opt.UsingPgmYuv = 1;
    name = "image2";
    Log(1, "pgmyuv format is deprecated, use image2");
  }
  if (Input) Opt.InputFormat = lib::av_find_input_format(name.c_str());
  if (Output) Opt.OutputFormat = lib::av_guess_format(name.c_str(), nullptr, nullptr);
  if (Input && Output) {
    if (!Opt.InputFormat && !Opt.OutputFormat)
      throw FFMpegException(Format("Unknown input or output format: %s", name.c_str()));
  } else if (Input && !Opt.InputFormat) {
    throw FFMpegException(Format("Unknown input format: %s", name.c_str()));
  } else if (Output && !Opt.OutputFormat) {
    throw FFMpegException(Format("Unknown output format: %s", name.c_str()));
  }
}

void TCustomFFmpeg::SetFormat(const std::string& Name) { SetFormats(Name, true, true); }
void TCustomFFmpeg::SetInputFormat(const std::string& Name) { SetFormats(Name, true, false); }
void TCustomFFmpeg::SetOutputFormat(const std::string& Name) { SetFormats(Name, false, true); }

// "b" and "vb" are the picture's bit rate and "ab" the sound's. The library's "b" serves
// both kinds: each is set for its own kind only, so a video rate never reaches an audio
// encoder (2 Mbit/s is more than an Opus or MP2 encoder takes).
bool TCustomFFmpeg::SetBitRate(const std::string& Name, const std::string& Value) {
  if (Name.empty() || Value.empty()) return false;
  const bool audio = Name[0] == 'a';
  const auto& context = CodecDefaults[audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO];
  bool known = false;
  const AVOption* found = SetOnContext(context.get(), "b", Value, known);
  if (found) RecordedOptions.push_back({found->name, audio ? AV_OPT_FLAG_AUDIO_PARAM : AV_OPT_FLAG_VIDEO_PARAM});
  const bool applied = found != nullptr;
  int64_t rate = 0;
  if (applied && LogHandler && context && lib::av_opt_get_int(context.get(), "b", 0, &rate) >= 0 && rate < 1000)
    Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  return applied;
}

void TCustomFFmpeg::SetFrameRate(const std::string& Rate) {
  if (Rate.empty()) return;
  AVRational r{0, 0};
  if (lib::av_parse_video_rate(&r, Rate.c_str()) < 0) throw FFMpegException("Incorrect frame rate");
  Opt.FrameRate = r;
}

void TCustomFFmpeg::SetFrameSize(const std::string& Size) {
  if (Size.empty()) return;
  int w = 0, h = 0;
  if (lib::av_parse_video_size(&w, &h, Size.c_str()) < 0) throw FFMpegException("Incorrect frame size");
  Opt.FrameWidth = w;
  Opt.FrameHeight = h;
  Opt.FrameSizeGiven = true;
  if ((w % 2) || (h % 2)) throw FFMpegException("Frame size must be a multiple of 2");
}

void TCustomFFmpeg::SetAspect(const std::string& Aspect) {
  if (Aspect.empty()) return;
  double x = 0;
  const size_t colon = Aspect.find(':');
  if (colon != std::string::npos) {
    const int32_t a = StrToIntDef(Aspect.substr(0, colon), 0);
    const int32_t b = StrToIntDef(Aspect.substr(colon + 1), 0);
    x = b > 0 ? double(a) / double(b) : 0.0;
  } else {
    float f = 0;
    x = ParseWholeFloat(Aspect, f) ? f : 0.0;
  }
  if (x == 0) throw FFMpegException("Incorrect aspect ratio specification.");
  Opt.FrameAspectRatio = static_cast<float>(x);
}

namespace {

const char* const kVerticalCropText =
    "Vertical crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";
const char* const kHorizontalCropText =
    "Horizontal crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";

// A crop band is even and smaller than what is left of the frame; it reduces the frame.
void Crop(int32_t Value, const char* Side, int32_t& Band, int32_t& FrameExtent, const char* RangeText) {
  if (Value < 0) return;
  if (Value % 2) throw FFMpegException(Format("%s crop size must be a multiple of 2", Side));
  if (Value >= FrameExtent) throw FFMpegException(RangeText);
  Band = Value;
  FrameExtent -= Value;
}

void Pad(int32_t Value, const char* Side, int32_t& Band) {
  if (Value < 0) return;
  if (Value % 2) throw FFMpegException(Format("%s pad size must be a multiple of 2", Side));
  Band = Value;
}

}  // namespace

void TCustomFFmpeg::SetCropTop(int32_t V) { Crop(V, "Top", Opt.FrameTopBand, Opt.FrameHeight, kVerticalCropText); }
void TCustomFFmpeg::SetCropBottom(int32_t V) {
  Crop(V, "Bottom", Opt.FrameBottomBand, Opt.FrameHeight, kVerticalCropText);
}
void TCustomFFmpeg::SetCropLeft(int32_t V) { Crop(V, "Left", Opt.FrameLeftBand, Opt.FrameWidth, kHorizontalCropText); }
void TCustomFFmpeg::SetCropRight(int32_t V) {
  Crop(V, "Right", Opt.FrameRightBand, Opt.FrameWidth, kHorizontalCropText);
}
void TCustomFFmpeg::SetPadTop(int32_t V) { Pad(V, "Top", Opt.FramePadTop); }
void TCustomFFmpeg::SetPadBottom(int32_t V) { Pad(V, "Bottom", Opt.FramePadBottom); }
void TCustomFFmpeg::SetPadLeft(int32_t V) { Pad(V, "Left", Opt.FramePadLeft); }
void TCustomFFmpeg::SetPadRight(int32_t V) { Pad(V, "Right", Opt.FramePadRight); }

// The colour has red in its low byte; the pad colour is stored as Y, U, V.
void TCustomFFmpeg::SetPadColor(int32_t Color) {
  const int r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
  Opt.PaddingColor[0] = (307 * r + 602 * g + 117 * b + 512) >> 10;
  Opt.PaddingColor[1] = FloorDiv1024(-173 * r - 340 * g + 512 * b + 511) + 128;
  Opt.PaddingColor[2] = FloorDiv1024(512 * r - 429 * g - 84 * b + 511) + 128;
}

void TCustomFFmpeg::SetPixelFormat(const std::string& Name) { Opt.FramePixFmt = lib::av_get_pix_fmt(Name.c_str()); }
void TCustomFFmpeg::SetSampleFormat(const std::string& Name) {
  Opt.AudioSampleFmt = lib::av_get_sample_fmt(Name.c_str());
}

void TCustomFFmpeg::SetQScale(float Q) {
  if (!(Q > 0.0f && Q <= 255.0f)) throw FFMpegException("qscale must be > 0.0 and <= 255");
  Opt.VideoQScale = Q;
}

void TCustomFFmpeg::SetPass(int32_t Pass) {
  if (Pass != 1 && Pass != 2) throw FFMpegException("pass number can be only 1 or 2");
  Opt.DoPass = Pass;
}

namespace {

// "copy" asks for a stream copy; a copy flag stays set when a codec name follows.
void SetCodec(const std::string& Value, std::string& Name, int32_t& CopyFlag) {
  if (Value.empty()) return;
  Name.clear();
  if (Value == "copy")
    CopyFlag = 1;
  else
    Name = Value;
}

// Four characters, the first in the low byte.
void SetTag(const std::string& Value, int32_t& Tag, const char* LengthText) {
  if (Value.empty()) return;
  if (Value.size() != 4) throw EAssertionFailed(LengthText);
  const auto* c = reinterpret_cast<const unsigned char*>(Value.data());
  Tag = static_cast<int32_t>(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24);
}

}  // namespace

void TCustomFFmpeg::SetVideoCodec(const std::string& V) { SetCodec(V, Opt.VideoCodecName, Opt.VideoStreamCopy); }
void TCustomFFmpeg::SetAudioCodec(const std::string& V) { SetCodec(V, Opt.AudioCodecName, Opt.AudioStreamCopy); }
void TCustomFFmpeg::SetSubtitleCodec(const std::string& V) {
  SetCodec(V, Opt.SubtitleCodecName, Opt.SubtitleStreamCopy);
}
void TCustomFFmpeg::SetVideoTag(const std::string& V) {
  SetTag(V, Opt.VideoCodecTag, "video tag parameter must be 4 chars");
}
void TCustomFFmpeg::SetAudioTag(const std::string& V) {
  SetTag(V, Opt.AudioCodecTag, "audio tag parameter must be 4 chars");
}
void TCustomFFmpeg::SetVideoFilters(const std::string& V) {
  if (!V.empty()) Opt.VFilters = V;
}

void TCustomFFmpeg::SetAudioSampleRate(int32_t Hz) {
  if (Hz > 0) Opt.AudioSampleRate = Hz;
}
void TCustomFFmpeg::SetAudioChannels(int32_t Channels) {
  if (Channels > 0) Opt.AudioChannels = Channels;
}

// ---- typed setters of the conversion component ----

void TCustomFFmpeg::SetStartTime(int64_t Us) {
  if (Us > 0) Opt.StartTime = Us;
}
void TCustomFFmpeg::SetProgramId(int32_t Id) {
  if (Id >= 0) Opt.ProgramId = Id;
}
void TCustomFFmpeg::SetVolume(int32_t Volume) {
  if (Volume >= 0) Opt.AudioVolume = Volume;
}
void TCustomFFmpeg::SetAudioSyncMethod(int32_t Method) { Opt.AudioSyncMethod = Method; }
void TCustomFFmpeg::SetVideoSyncMethod(int32_t Method) { Opt.VideoSyncMethod = Method; }
void TCustomFFmpeg::SetMuxDelay(float Seconds) {
  if (Seconds > 0) Opt.MuxMaxDelay = Seconds;
}
void TCustomFFmpeg::SetMuxPreload(float Seconds) {
  if (Seconds > 0) Opt.MuxPreload = Seconds;
}
void TCustomFFmpeg::SetYear(int32_t Year) {
  if (Year > 0) Opt.Year = Year;
}
void TCustomFFmpeg::SetTrack(int32_t Track) {
  if (Track > 0) Opt.Track = Track;
}

namespace {
void SetText(const std::string& Value, std::string& Field) {
  if (!Value.empty()) Field = Value;
}
}  // namespace

void TCustomFFmpeg::SetTitle(const std::string& V) { SetText(V, Opt.Title); }
void TCustomFFmpeg::SetAuthor(const std::string& V) { SetText(V, Opt.Author); }
void TCustomFFmpeg::SetCopyright(const std::string& V) { SetText(V, Opt.Copyright); }
void TCustomFFmpeg::SetComment(const std::string& V) { SetText(V, Opt.Comment); }
void TCustomFFmpeg::SetAlbum(const std::string& V) { SetText(V, Opt.Album); }
void TCustomFFmpeg::SetGenre(const std::string& V) { SetText(V, Opt.Genre); }

void TCustomFFmpeg::SetRecordingTime(int32_t Ms) { SetRecordingTimeUs(int64_t(Ms) * 1000); }

// Whole milliseconds of the time count; the total output duration is reported in 32 bits.
void TCustomFFmpeg::SetRecordingTimeUs(int64_t Us) {
  const int64_t ms = Us / 1000;
  if (ms <= 0) return;
  Opt.RecordingTime = ms * 1000;
  TotalOutputDuration_ = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

void TCustomFFmpeg::SetRecordingTimestamp(int64_t Seconds) { Opt.RecordingTimestamp = Seconds; }

void TCustomFFmpeg::SetVerbose(int32_t Level) {
  Opt.Verbose = Level;
  media::SetLibraryLogLevel(Level);
}

void TCustomFFmpeg::SetAudioDisable(bool Off) { Opt.AudioDisable = Off; }
void TCustomFFmpeg::SetVideoDisable(bool Off) { Opt.VideoDisable = Off; }
void TCustomFFmpeg::SetSubtitleDisable(bool Off) { Opt.SubtitleDisable = Off; }
void TCustomFFmpeg::SetCopyTs(bool On) { Opt.CopyTs = On; }
void TCustomFFmpeg::SetAudioLanguage(const std::string& V) { Opt.AudioLanguage = V; }
void TCustomFFmpeg::SetSubtitleLanguage(const std::string& V) { Opt.SubtitleLanguage = V; }

void TCustomFFmpeg::SetPreviewFrames(bool On) {
  std::lock_guard lock(PreviewLock);
  PreviewSwitch = On;
}
