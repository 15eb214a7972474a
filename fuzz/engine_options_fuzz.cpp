// The engine's option table: each input line "name=value" (a line without "=" is a name
// with an empty value) applied in order to a fresh engine, as the component hands a
// task's options over. A refusal is one of the engine's own exceptions; whatever was
// taken is then handed on as the output setup does: the private options as dictionaries,
// and the recorded generic options onto new codec and container contexts.
#include "FuzzSupport.h"
#include "engine/FFmpeg.h"
#include "media/LibPtr.h"
#include "media/LogLevels.h"

namespace {

// Opens the state that the output setup reads.
struct TFuzzEngine : TCustomFFmpeg {
  using TCustomFFmpeg::CodecDefaults;
  using TCustomFFmpeg::FormatDefaults;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::LoadMediaLibrariesOnce();
  TFuzzEngine engine;
  engine.InitContexts();
  for (const std::string& line : fuzz::Split(fuzz::Text(Data, Size), '\n', 16)) {
    const size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    // A hook is a library the user names to be loaded and run: not input to fuzz.
    if (name == "vhook") continue;
    try {
      engine.ApplyOption(name, value);
    } catch (const FFMpegException&) {
    } catch (const EConvertError&) {
    } catch (const EAssertionFailed&) {
    }
  }
  media::SetLibraryLogLevel(-1);  // "v" sets it

  const media::DictionaryPtr video = engine.PrivateEncoderOptions(AVMEDIA_TYPE_VIDEO);
  const media::DictionaryPtr audio = engine.PrivateEncoderOptions(AVMEDIA_TYPE_AUDIO);
  const media::DictionaryPtr muxer = engine.PrivateMuxerOptions();
  for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const media::CodecContextPtr codec(lib::avcodec_alloc_context3(nullptr));
    FUZZ_CHECK(codec != nullptr);
    codec->codec_type = type;
    const int flags = AV_OPT_FLAG_ENCODING_PARAM |
                      (type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM);
    engine.ApplyRecordedOptions(codec.get(), engine.CodecDefaults[size_t(type)].get(), flags);
  }
  const media::OutputContextPtr format(lib::avformat_alloc_context());
  engine.ApplyRecordedOptions(format.get(), engine.FormatDefaults.get(), AV_OPT_FLAG_ENCODING_PARAM);
  return 0;
}
