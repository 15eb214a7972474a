#include "component/TaskChecks.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "component/Converter.h"
#include "media/Helpers.h"
#include "media/LibPtr.h"

namespace fs = std::filesystem;
using media::Format;

namespace task_checks {

namespace {

// Output formats that hold nothing without a picture: the PSP's MP4, DV and the disc
// formats (their presets take the frame rate from the source's picture).
constexpr const char* kPictureFormats[] = {"psp", "dv", "vcd", "svcd", "dvd"};

// Packets read, from the start, before the decoding trial gives up without a verdict.
constexpr int kTrialPackets = 500;

bool IsAudioOrVideo(const AVStream& St) {
  const AVMediaType type = St.codecpar->codec_type;
  return (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && St.discard != AVDISCARD_ALL;
}

// A job decodes the first stream of each kind.
bool FirstStreamsHaveDecoders(const AVFormatContext& Ic, const std::string& FileName, std::string& Reason) {
  for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    for (unsigned i = 0; i < Ic.nb_streams; ++i) {
      const AVStream& st = *Ic.streams[i];
      if (!IsAudioOrVideo(st) || st.codecpar->codec_type != type) continue;
      if (!lib::avcodec_find_decoder(st.codecpar->codec_id)) {
        Reason = Format("%s: the %s format of stream %u is not supported by the installed FFmpeg libraries",
                        FileName.c_str(), type == AVMEDIA_TYPE_VIDEO ? "video" : "audio", i);
        return false;
      }
      break;
    }
  }
  return true;
}

// Decoder contexts are opened and closed under the engines' codec lock.
struct TTrialDecoders {
  std::vector<media::CodecContextPtr> List;
  ~TTrialDecoders() {
    std::lock_guard lock(CodecLock);
    List.clear();
  }
};

enum class TTrial { Decodes, Nothing, Unknown };

bool ReceivesFrame(AVCodecContext* Dec, AVFrame* Frame) {
  const bool got = lib::avcodec_receive_frame(Dec, Frame) >= 0;
  lib::av_frame_unref(Frame);
  return got;
}

// Reads the file again from its start until a decoder gives a picture or a sound frame.
// Only a regular file is read twice; a file that reads differently the second time, or
// that gives nothing within kTrialPackets packets, gets no verdict.
TTrial DecodeTrial(const AVFormatContext& Opened, const std::string& FileName) {
  std::error_code ec;
  if (!fs::is_regular_file(FileName, ec)) return TTrial::Unknown;
  const fs::path path = fs::absolute(FileName, ec);
  if (ec) return TTrial::Unknown;
  AVFormatContext* raw = nullptr;
  if (lib::avformat_open_input(&raw, ("file:" + path.string()).c_str(), Opened.iformat, nullptr) < 0)
    return TTrial::Unknown;
  media::InputContextPtr ic(raw);
  {
    std::lock_guard lock(CodecLock);
    if (lib::avformat_find_stream_info(ic.get(), nullptr) < 0) return TTrial::Unknown;
  }
  TTrialDecoders decoders;
  decoders.List.resize(ic->nb_streams);
  bool any = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream& st = *ic->streams[i];
    if (!IsAudioOrVideo(st)) continue;
    any = true;
    const AVCodec* codec = lib::avcodec_find_decoder(st.codecpar->codec_id);
    media::CodecContextPtr dec(codec ? lib::avcodec_alloc_context3(codec) : nullptr);
    if (!dec || lib::avcodec_parameters_to_context(dec.get(), st.codecpar) < 0) continue;
    dec->pkt_timebase = st.time_base;
    dec->thread_count = 1;
    std::lock_guard lock(CodecLock);
    if (lib::avcodec_open2(dec.get(), codec, nullptr) >= 0) decoders.List[i] = std::move(dec);
  }
  if (!any) return TTrial::Unknown;
  media::PacketPtr pkt(lib::av_packet_alloc());
  media::FramePtr frame(lib::av_frame_alloc());
  if (!pkt || !frame) return TTrial::Unknown;
  int read = 0;
  for (; read < kTrialPackets && lib::av_read_frame(ic.get(), pkt.get()) >= 0; ++read) {
    AVCodecContext* dec = decoders.List[size_t(pkt->stream_index)].get();
    const bool got = dec && lib::avcodec_send_packet(dec, pkt.get()) >= 0 && ReceivesFrame(dec, frame.get());
    lib::av_packet_unref(pkt.get());
    if (got) return TTrial::Decodes;
  }
  if (read == kTrialPackets) return TTrial::Unknown;
  for (const media::CodecContextPtr& dec : decoders.List)
    if (dec && lib::avcodec_send_packet(dec.get(), nullptr) >= 0 && ReceivesFrame(dec.get(), frame.get()))
      return TTrial::Decodes;
  return TTrial::Nothing;
}

// The value of the last line "Name=value" of engine option lines, or empty.
std::string LastOptionValue(const std::string& Lines, const std::string& Name) {
  std::string value;
  size_t start = 0;
  while (start < Lines.size()) {
    size_t end = Lines.find_first_of("\r\n", start);
    if (end == std::string::npos) end = Lines.size();
    const std::string line = Lines.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && task_options::Trim(line.substr(0, eq)) == Name)
      value = task_options::Trim(line.substr(eq + 1));
    start = end + 1;
  }
  return value;
}

// The container the task's output gets, as the component applies the record: option
// lines first, then the record's format, then its disc target; else the file name's.
std::string OutputFormatName(const TOutputOptions& O, const std::string& OutputName) {
  if (const auto preset = TargetPreset(O)) return preset->Target;
  if (!O.FileFormat.empty()) return O.FileFormat;
  std::string target = LastOptionValue(O.ExtOptions, "target");
  for (const char* norm : {"pal-", "ntsc-", "film-"})
    if (target.rfind(norm, 0) == 0) target.erase(0, std::char_traits<char>::length(norm));
  if (target == "dv50") target = "dv";
  if (!target.empty()) return target;
  if (std::string forced = LastOptionValue(O.ExtOptions, "f"); !forced.empty()) return forced;
  const AVOutputFormat* guessed = lib::av_guess_format(nullptr, OutputName.c_str(), nullptr);
  return guessed ? guessed->name : "";
}

}  // namespace

// A moving picture: a cover (an attached picture) is no video.
bool HasPicture(const AVFormatContext& Ic) {
  for (unsigned i = 0; i < Ic.nb_streams; ++i)
    if (IsAudioOrVideo(*Ic.streams[i]) && Ic.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(Ic.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return true;
  return false;
}

bool HasPicture(const TFFmpeg& Task) {
  // A task closed until its start kept what its input held.
  const AVFormatContext* ic = Task.InputProbe.Context();
  return ic ? HasPicture(*ic) : Task.InputHasPicture;
}

bool CheckInput(const TFFmpeg& Task, const std::string& FileName, std::string& Reason) {
  const AVFormatContext* ic = Task.InputProbe.Context();
  if (!ic) return true;
  if (!FirstStreamsHaveDecoders(*ic, FileName, Reason)) return false;
  if (DecodeTrial(*ic, FileName) != TTrial::Nothing) return true;
  Reason = Format("%s: holds no picture or sound that can be decoded", FileName.c_str());
  return false;
}

bool CheckOutput(const TFFmpeg& Task, const std::string& OutputName, const TOutputOptions* Options,
                 std::string& Reason) {
  if (!Options || HasPicture(Task)) return true;
  const std::string& FileName = Task.InputOptions.FileName.empty() ? Task.InputName : Task.InputOptions.FileName;
  const std::string format = OutputFormatName(*Options, OutputName);
  for (const char* name : kPictureFormats) {
    if (format != name) continue;
    Reason = Options->ProfileTitle.empty()
                 ? Format("%s: has no video stream; the output format \"%s\" needs one", FileName.c_str(), name)
                 : Format("%s: has no video stream; profile \"%s\" needs one", FileName.c_str(),
                          Options->ProfileTitle.c_str());
    return false;
  }
  return true;
}

}  // namespace task_checks
