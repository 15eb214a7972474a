#include "cli/OptionCheck.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "cli/Arguments.h"
#include "engine/FFmpeg.h"
#include "media/LibPtr.h"
#include "media/LogLevels.h"

namespace cli {

namespace {

enum class TSide { Input, Output };

// The library marks most options as encoding or decoding ones; an option marked as
// neither belongs to both sides.
bool OnSide(int Flags, TSide Side) {
  constexpr int both = AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM;
  return !(Flags & both) ||
         (Flags & (Side == TSide::Output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM));
}

bool ClassKnows(const AVClass* Class, const std::string& Name) {
  return Class && lib::av_opt_find(&Class, Name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// Each option of Object (an object, or the address of a class pointer), without the
// constants that name values of other options.
template <class TVisit>
void ForEachOption(const void* Object, TVisit&& Visit) {
  for (const AVOption* o = nullptr; (o = lib::av_opt_next(Object, o)) != nullptr;)
    if (o->type != AV_OPT_TYPE_CONST) Visit(*o);
}

std::string ErrorText(int Code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  lib::av_strerror(Code, text, sizeof text);  // a generic text for a code it has none for
  return text;
}

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

std::string InvalidValue(const std::string& Name, const std::string& Value, const std::string& Reason) {
  return "invalid value " + Quoted(Value) + " for option " + Quoted(Name) + (Reason.empty() ? "" : ": " + Reason);
}

size_t EditDistance(const std::string& A, const std::string& B) {
  std::vector<size_t> previous(B.size() + 1), current(B.size() + 1);
  for (size_t j = 0; j <= B.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= A.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= B.size(); ++j)
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (A[i - 1] != B[j - 1])});
    std::swap(previous, current);
  }
  return previous[B.size()];
}

// The values the check tries on contexts of its own make the library complain in the
// log; the check's message says what is wrong, so the log is quiet meanwhile.
class TQuietLibraryLog {
 public:
  TQuietLibraryLog() { media::SetLibraryLogLevel(-1); }
  ~TQuietLibraryLog() {
    lib::av_log_set_level(Level_);
    media::LibraryLogThreshold() = Threshold_;
  }
  TQuietLibraryLog(const TQuietLibraryLog&) = delete;
  TQuietLibraryLog& operator=(const TQuietLibraryLog&) = delete;

 private:
  const int Level_ = lib::av_log_get_level();
  const int Threshold_ = media::LibraryLogThreshold();
};

// A context with the library's generic options that has an option of some name, and
// the name it has it under.
struct THolder {
  void* Object;
  std::string Name;
  int Flags;
};

// The codec, format and scaler contexts on which the engine sets the options that its
// table does not have.
class TGenericContexts {
 public:
  TGenericContexts()
      : Codec_(lib::avcodec_alloc_context3(nullptr)),
        Format_(lib::avformat_alloc_context()),
        Scaler_(lib::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                    nullptr, nullptr)) {}

  // Where the engine's generic path looks for Name: the codec, format and scaler
  // options under the library's current name, and for a name none of them has, the
  // codec option without a leading "a", "v" or "s".
  std::vector<THolder> Find(const std::string& Name) const {
    const std::string name = TCustomFFmpeg::LibraryOptionName(Name);
    std::vector<THolder> holders;
    for (void* object : Objects())
      if (const AVOption* o = object ? lib::av_opt_find(object, name.c_str(), nullptr, 0, 0) : nullptr)
        holders.push_back({object, name, o->flags});
    if (holders.empty() && name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's') && Codec_)
      if (const AVOption* o = lib::av_opt_find(Codec_.get(), name.c_str() + 1, nullptr, 0, 0))
        holders.push_back({Codec_.get(), name.substr(1), o->flags});
    return holders;
  }

  void AddNames(TSide Side, std::set<std::string>& Names) const {
    for (void* object : Objects())
      if (object)
        ForEachOption(object, [&](const AVOption& o) {
          if (OnSide(o.flags, Side)) Names.insert(o.name);
        });
  }

 private:
  std::vector<void*> Objects() const { return {Codec_.get(), Format_.get(), Scaler_.get()}; }

  media::CodecContextPtr Codec_;
  media::OutputContextPtr Format_;
  media::ScalerPtr Scaler_;
};

// Which installed codecs and containers have Name as a private option.
struct TPrivateOwners {
  bool EncoderOrMuxer = false;
  bool DecoderOrDemuxer = false;
};

TPrivateOwners PrivateOwners(const std::string& Name) {
  TPrivateOwners owners;
  void* it = nullptr;
  while (const AVCodec* c = lib::av_codec_iterate(&it))
    if (ClassKnows(c->priv_class, Name)) {
      owners.EncoderOrMuxer |= lib::av_codec_is_encoder(c) != 0;
      owners.DecoderOrDemuxer |= lib::av_codec_is_decoder(c) != 0;
    }
  it = nullptr;
  while (const AVOutputFormat* f = lib::av_muxer_iterate(&it)) owners.EncoderOrMuxer |= ClassKnows(f->priv_class, Name);
  it = nullptr;
  while (const AVInputFormat* f = lib::av_demuxer_iterate(&it))
    owners.DecoderOrDemuxer |= ClassKnows(f->priv_class, Name);
  return owners;
}

void AddEncoderAndMuxerOptionNames(std::set<std::string>& Names) {
  const auto add = [&](const AVClass* Class) {
    if (Class) ForEachOption(&Class, [&](const AVOption& o) { Names.insert(o.name); });
  };
  void* it = nullptr;
  while (const AVCodec* c = lib::av_codec_iterate(&it))
    if (lib::av_codec_is_encoder(c)) add(c->priv_class);
  it = nullptr;
  while (const AVOutputFormat* f = lib::av_muxer_iterate(&it)) add(f->priv_class);
}

// Empty when some installed encoder or muxer with the private option Name takes Value
// (the engine hands it to whichever of them the output uses); otherwise the library's
// reason from the first that refused it.
std::string PrivateValueRefusal(const std::string& Name, const std::string& Value) {
  int refused = 0;
  const auto takes = [&](void* PrivateData) {
    if (!PrivateData) return false;
    const int r = lib::av_opt_set(PrivateData, Name.c_str(), Value.c_str(), 0);
    if (r < 0 && !refused) refused = r;
    return r >= 0;
  };
  void* it = nullptr;
  while (const AVCodec* c = lib::av_codec_iterate(&it))
    if (lib::av_codec_is_encoder(c) && ClassKnows(c->priv_class, Name)) {
      const media::CodecContextPtr context(lib::avcodec_alloc_context3(c));
      if (context && takes(context->priv_data)) return {};
    }
  it = nullptr;
  while (const AVOutputFormat* f = lib::av_muxer_iterate(&it))
    if (ClassKnows(f->priv_class, Name)) {
      AVFormatContext* allocated = nullptr;
      lib::avformat_alloc_output_context2(&allocated, f, nullptr, nullptr);
      const media::OutputContextPtr context(allocated);
      if (context && takes(context->priv_data)) return {};
    }
  return InvalidValue(Name, Value, refused ? ErrorText(refused) : "");
}

// Table options that the engine's handler does not check by raising, and how the
// check tries their values instead.
enum class TTry { Generic, PixelFormat, SampleFormat, Not };
struct TTableValue {
  const char* Name;
  TTry How;
};
constexpr TTableValue kTableValues[] = {
    // Handed to the library's generic options, whose refusal the handler passes over.
    {"b", TTry::Generic}, {"vb", TTry::Generic}, {"ab", TTry::Generic},
    // An unknown name is stored as no format at all; "list" lists them.
    {"pix_fmt", TTry::PixelFormat}, {"sample_fmt", TTry::SampleFormat},
    // Loads the hook library and runs its set-up: left to the conversion.
    {"vhook", TTry::Not},
};

// The options of one side, tried in order on an engine of the check's own, so that
// each handler sees the options before it as in the conversion.
class TOptionChecker {
 public:
  explicit TOptionChecker(TSide Side) : Side_(Side) {
    Engine_.InitContexts();
    // The output options meet an opened input; the frame size and rate of a stand-in
    // (larger than any real frame) let the handlers that look at them pass, and the
    // input's own values are left to the conversion.
    if (Side == TSide::Output) {
      Engine_.SetFrameSize("1073741824x1073741824");
      Engine_.SetFrameRate("25");
    }
  }

  std::string Check(const std::string& Text) {
    const size_t equals = Text.find('=');
    const std::string name = Text.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : Text.substr(equals + 1);
    if (TCustomFFmpeg::IsOptionName(name)) return CheckTableValue(name, value);

    const std::vector<THolder> holders = Generic_.Find(name);
    if (!holders.empty()) {
      int flags = 0;
      for (const THolder& h : holders) flags |= h.Flags;
      return OnSide(flags, Side_) ? CheckGenericValue(name, value, holders) : OtherSide(name);
    }
    const TPrivateOwners owners = PrivateOwners(name);
    if (Side_ == TSide::Output && owners.EncoderOrMuxer) return PrivateValueRefusal(name, value);
    if (owners.DecoderOrDemuxer)
      return "option " + Quoted(name) + " belongs to a decoder or demuxer; the converter passes no options to those";
    if (owners.EncoderOrMuxer) return OtherSide(name);
    const std::string nearest = Nearest(name);
    return "unknown option " + Quoted(name) + (nearest.empty() ? "" : " (did you mean " + Quoted(nearest) + "?)");
  }

 private:
  std::string CheckTableValue(const std::string& Name, const std::string& Value) {
    const auto special = std::find_if(std::begin(kTableValues), std::end(kTableValues),
                                      [&](const TTableValue& t) { return Name == t.Name; });
    const TTry how = special == std::end(kTableValues) ? TTry::Not : special->How;
    if (how == TTry::Generic) return CheckGenericValue(Name, Value, Generic_.Find(Name));
    if (how == TTry::PixelFormat && Value != "list" && lib::av_get_pix_fmt(Value.c_str()) == AV_PIX_FMT_NONE)
      return InvalidValue(Name, Value, "no such pixel format");
    if (how == TTry::SampleFormat && Value != "list" && lib::av_get_sample_fmt(Value.c_str()) == AV_SAMPLE_FMT_NONE)
      return InvalidValue(Name, Value, "no such sample format");
    if (special != std::end(kTableValues)) return {};
    try {
      Engine_.ApplyOption(Name, Value);
    } catch (const std::exception& e) {
      return InvalidValue(Name, Value, e.what());
    }
    return {};
  }

  std::string CheckGenericValue(const std::string& Name, const std::string& Value,
                                const std::vector<THolder>& Holders) {
    if (Engine_.ApplyGenericOption(Name, Value)) return {};
    std::string reason;
    for (const THolder& h : Holders)
      if (const int r = lib::av_opt_set(h.Object, h.Name.c_str(), Value.c_str(), 0); r < 0) {
        reason = ErrorText(r);
        break;
      }
    return InvalidValue(Name, Value, reason);
  }

  std::string OtherSide(const std::string& Name) const {
    return Side_ == TSide::Input ? "option " + Quoted(Name) + " is an output option (-O), not an input one"
                                 : "option " + Quoted(Name) + " is an input option (-I), not an output one";
  }

  // The known name of this side nearest to Name, when it is close: at most 2 edits,
  // and at most one for every three characters of Name.
  std::string Nearest(const std::string& Name) const {
    std::vector<std::string> names = TCustomFFmpeg::OptionNames();  // first: they win a tie
    std::set<std::string> library;
    Generic_.AddNames(Side_, library);
    if (Side_ == TSide::Output) AddEncoderAndMuxerOptionNames(library);
    names.insert(names.end(), library.begin(), library.end());
    const size_t limit = std::min<size_t>(2, Name.size() / 3);
    std::string nearest;
    size_t best = limit + 1;
    for (const std::string& candidate : names)
      if (const size_t d = EditDistance(Name, candidate); d < best) best = d, nearest = candidate;
    return nearest;
  }

  TSide Side_;
  TGenericContexts Generic_;
  TCustomFFmpeg Engine_;
};

}  // namespace

std::string CheckEngineOptions(const std::vector<std::string>& InputOptions,
                               const std::vector<std::string>& OutputOptions) {
  const TQuietLibraryLog quiet;
  const std::pair<TSide, const std::vector<std::string>*> sides[] = {{TSide::Input, &InputOptions},
                                                                      {TSide::Output, &OutputOptions}};
  for (const auto& [side, options] : sides) {
    if (options->empty()) continue;
    TOptionChecker checker(side);
    for (const std::string& option : *options)
      if (std::string error = checker.Check(option); !error.empty()) return error;
  }
  return {};
}

int RefuseArguments(const std::string& Error) {
  std::fprintf(stderr, "%s: %s\n", ProgramName, Error.c_str());
  return 2;
}

}  // namespace cli
