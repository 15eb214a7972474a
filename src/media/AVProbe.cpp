/*
 * Opens a container from a file or from bytes in memory, reads its stream parameters, and
 * describes its tags and its audio and video streams without decoding them. LoadFile and
 * LoadMemory check the libraries, Close any earlier input, then call Open. Open stores the context
 * and calls Recount, which caches the stream counts and the first index of each kind for the
 * queries. Owned_ is set only by Open, so Close frees only contexts the probe opened and merely
 * forgets attached ones. The info queries reset their output to -1 and zero bytes first, so an
 * output the query cannot fill still holds defined values.
 */
#include "media/AVProbe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "media/Helpers.h"
#include "media/LogLevels.h"

namespace {

constexpr int kInfoLevel = 1;
constexpr int kErrorLevel = 0;
// The one-microsecond time base that stream times are rescaled to. For example, a start of 180000
// in a 1/90000 time base becomes 2000000.
constexpr AVRational kMicroseconds{1, 1000000};

template <size_t N>
void CopyText(char (&Target)[N], const char* Text) {
  // The whole array is zeroed and at most N-1 bytes are copied, so the text always ends in a zero
  // byte. A longer tag is cut; for example, Language[4] keeps three characters. A null Text leaves
  // the array empty.
  std::memset(Target, 0, N);
  if (Text) std::strncpy(Target, Text, N - 1);
}

// Clamps to the int32 range. For example, a bit rate of 3000000000 becomes 2147483647.
int32_t SaturatedInt(int64_t Value) {
  if (Value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (Value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(Value);
}

const char* Tag(const AVDictionary* Tags, const char* Key) {
  // A null previous entry and flags of 0 ask for the first entry with this key.
  const AVDictionaryEntry* entry = lib::av_dict_get(Tags, Key, nullptr, 0);
  return entry ? entry->value : nullptr;
}

// The first of several alternative keys that is present.
const char* Tag(const AVDictionary* Tags, std::initializer_list<const char*> Keys) {
  // Keys are tried in the given order, so earlier keys take priority.
  for (const char* key : Keys)
    if (const char* value = Tag(Tags, key)) return value;
  return nullptr;
}

// The leading number of a tag such as "2009-05-01" or "3/12"; -1 when there is none.
int32_t LeadingNumber(const char* Text) {
  if (!Text) return -1;
  char* end = nullptr;
  // errno is cleared first, so an ERANGE seen afterwards comes from this strtol call.
  errno = 0;
  const long value = std::strtol(Text, &end, 10);
  // strtol stops at the first non-digit: "2009-05-01" gives 2009 and "3/12" gives 3. Text with no
  // leading number leaves end at Text, which gives -1.
  if (end == Text || errno == ERANGE) return -1;
  // long can be 64 bits wide, so the value is clamped into the int32 field.
  return SaturatedInt(value);
}

// The creation time in microseconds since the epoch; -1 when absent or unreadable.
int64_t CreationTime(const AVDictionary* Tags) {
  const char* text = Tag(Tags, "creation_time");
  int64_t time = 0;
  // av_parse_time with duration 0 reads a date into microseconds. A negative result means the text
  // was unreadable.
  if (!text || lib::av_parse_time(&time, text, 0) < 0) return -1;
  return time;
}

void ResetFileInfo(TFileInfo& Info) {
  std::memset(&Info, 0, sizeof Info);
  // memset leaves every text empty. The numbers then get -1, meaning unknown.
  Info.StartTime = Info.Duration = Info.Timestamp = -1;
  Info.BitRate = Info.Year = Info.Track = -1;
}

template <typename StreamInfo>
void ResetCommon(StreamInfo& Info) {
  // Shared by both stream structs, which use the same names for these fields.
  std::memset(&Info, 0, sizeof Info);
  Info.StartTime = Info.StartTimeUs = Info.Duration = Info.DurationUs = -1;
  Info.BitRate = -1;
}

void ResetStreamInfo(TAudioStreamInfo& Info) {
  ResetCommon(Info);
  Info.ChannelCount = Info.SampleRate = Info.SampleFormat = -1;
}

void ResetStreamInfo(TVideoStreamInfo& Info) {
  ResetCommon(Info);
  // AspectRatio is a float, so its unknown value is written as -1.0f.
  Info.Height = Info.Width = Info.PixelFormat = Info.FrameRateNum = Info.FrameRateDen = -1;
  Info.AspectRatio = -1.0f;
}

// Language, codec name, start time, duration and bit rate: alike for every kind.
template <typename StreamInfo>
void FillCommon(const AVStream& Stream, StreamInfo& Info) {
  CopyText(Info.Language, Tag(Stream.metadata, "language"));
  CopyText(Info.CodecName, lib::avcodec_get_name(Stream.codecpar->codec_id));
  // The raw value is copied even when it is AV_NOPTS_VALUE. The microsecond field is computed only
  // for a known value, and otherwise keeps the -1 from the reset.
  Info.StartTime = Stream.start_time;
  if (Stream.start_time != AV_NOPTS_VALUE)
    Info.StartTimeUs = lib::av_rescale_q(Stream.start_time, Stream.time_base, kMicroseconds);
  Info.Duration = Stream.duration;
  if (Stream.duration != AV_NOPTS_VALUE)
    Info.DurationUs = lib::av_rescale_q(Stream.duration, Stream.time_base, kMicroseconds);
  // bit_rate is 64-bit in the codec parameters, so it is clamped into the int32 field.
  Info.BitRate = SaturatedInt(Stream.codecpar->bit_rate);
}

// Display aspect ratio; an unknown sample aspect ratio counts as square pixels.
float DisplayAspectRatio(const AVStream& Stream) {
  const AVCodecParameters& par = *Stream.codecpar;
  // The stream's sample aspect ratio wins when its numerator is nonzero; otherwise the codec
  // parameters' ratio is used.
  AVRational sar = Stream.sample_aspect_ratio.num ? Stream.sample_aspect_ratio : par.sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
  if (par.height <= 0) return -1.0f;
  // Example: 720x576 with a sample aspect ratio of 16/15 gives 16/15 * 720 / 576, about 1.333.
  return float(av_q2d(sar) * par.width / par.height);
}

void FileNotLoaded() { media::LogMessage(kInfoLevel, "file not loaded.\n"); }

}  // namespace

TCustomAVProbe::TCustomAVProbe() = default;

// A qualified call. Inside a destructor, virtual dispatch stops at this class anyway, because a
// derived object's members are already destroyed.
TCustomAVProbe::~TCustomAVProbe() { TCustomAVProbe::Close(); }

void TCustomAVProbe::CheckLibraries() {
  // Checked in table order, and the first library that is not loaded raises its text.
  static constexpr struct {
    bool (*Loaded)();
    const char* Text;
  } kNeeded[] = {
      {AVCodecLoaded, "LibAVCodec not loaded."},
      {AVFormatLoaded, "LibAVFormat not loaded."},
      {AVUtilLoaded, "LibAVUtil not loaded."},
      {SwScaleLoaded, "LibSwScale not loaded."},
  };
  for (const auto& needed : kNeeded)
    if (!needed.Loaded()) throw std::runtime_error(needed.Text);
}

bool TCustomAVProbe::LoadFile(const std::string& FileName, const std::string& FormatName) {
  // Runs before Close, so a missing library throws and leaves the earlier file loaded.
  CheckLibraries();
  // Clears any earlier input and resets the counts, so a failed load leaves nothing loaded.
  Close();
  return Open(FileName, FormatName, nullptr);
}

bool TCustomAVProbe::LoadMemory(const uint8_t* Data, size_t Size, const std::string& Name,
                                const std::string& FormatName) {
  CheckLibraries();
  Close();
  auto memory = std::make_unique<media::TMemoryInput>(Data, Size);
  // A byte stream without a context is reported as an allocation failure.
  if (!memory->Context()) {
    LastError_ = media::OpenErrorText(Name, AVERROR(ENOMEM));
    return false;
  }
  return Open(Name, FormatName, std::move(memory));
}

// Opens Name through the file protocols, or through Memory's byte stream when given.
bool TCustomAVProbe::Open(const std::string& Name, const std::string& FormatName,
                          std::unique_ptr<media::TMemoryInput> Memory) {
  const AVInputFormat* format = nullptr;
  // An empty name leaves format null, and the library then detects the format itself.
  if (!FormatName.empty()) {
    format = lib::av_find_input_format(FormatName.c_str());
    if (!format) {
      LastError_ = media::Format("Unknown input format: %s", FormatName.c_str());
      return false;
    }
  }

  // The context is allocated before the open so that a memory stream can be set as its pb first.
  media::InputContextPtr allocated(lib::avformat_alloc_context());
  if (!allocated) {
    LastError_ = media::OpenErrorText(Name, AVERROR(ENOMEM));
    return false;
  }
  // Bytes from memory have no folder beside them: a playlist or reference among them
  // opens no other file or address.
  media::DictionaryPtr options;
  if (Memory) {
    allocated->pb = Memory->Context();  // the context never closes a stream it was given
    AVDictionary* entries = nullptr;
    lib::av_dict_set(&entries, "protocol_whitelist", "none", 0);
    options.reset(entries);
  }
  // Stored before the open, so that Close on a failed open also releases the byte stream.
  Memory_ = std::move(Memory);
  // The open takes the context over: on failure the library frees it and nulls the pointer.
  AVFormatContext* context = allocated.release();
  AVDictionary* entries = options.release();
  const int code = lib::avformat_open_input(&context, Name.c_str(), format, &entries);
  // The open consumes the options it recognises and can hand back a dictionary of the ones it did
  // not use. options takes back whatever remains so that it is freed.
  options.reset(entries);
  if (code < 0) {
    LastError_ = media::OpenErrorText(Name, code);
    // Owned_ is still empty here, so Close does not touch the context the library already freed.
    // It only clears Memory_ and the counts.
    Close();
    return false;
  }
  // Ownership is taken only after a successful open. Context_ is the non-owning pointer that the
  // queries read, as for an attached context.
  Owned_.reset(context);
  Context_ = context;

  // Stream probing fills in codec parameters that the header alone may lack. On failure, Close
  // frees the context through Owned_.
  if (lib::avformat_find_stream_info(Context_, nullptr) < 0) {
    LastError_ = media::Format("%s: could not find codec parameters", Name.c_str());
    Close();
    return false;
  }
  Recount();
  // The requested name, empty when the format was detected. InputFormatName gives the demuxer
  // actually used.
  FormatName_ = FormatName;
  return true;
}

void TCustomAVProbe::AttachContext(AVFormatContext* Context) {
  CheckLibraries();
  Close();
  // Owned_ stays empty, so the caller must keep Context alive until Close or the next load.
  Context_ = Context;
  Recount();
}

void TCustomAVProbe::Close() {
  FormatName_.clear();
  Owned_.reset();  // closes the context only when the probe opened it
  Memory_.reset();  // after the context that read it
  Context_ = nullptr;
  // With Context_ null, every count and first index goes back to -1.
  Recount();
}

void TCustomAVProbe::Recount() {
  // -1 means nothing is loaded. Once a context exists, each count starts at 0, and its first index
  // stays -1 until a stream of that kind is found.
  StreamCount_ = ProgramCount_ = -1;
  AudioStreamCount_ = VideoStreamCount_ = SubtitleStreamCount_ = -1;
  FirstAudioStream_ = FirstVideoStream_ = FirstSubtitleStream_ = -1;
  if (!Context_) return;

  StreamCount_ = int(Context_->nb_streams);
  ProgramCount_ = int(Context_->nb_programs);
  AudioStreamCount_ = VideoStreamCount_ = SubtitleStreamCount_ = 0;
  // References to the member pairs let one loop fill all three kinds. Streams of other types count
  // only in StreamCount_.
  const struct {
    AVMediaType Kind;
    int& Count;
    int& First;
  } kinds[] = {
      {AVMEDIA_TYPE_VIDEO, VideoStreamCount_, FirstVideoStream_},
      {AVMEDIA_TYPE_AUDIO, AudioStreamCount_, FirstAudioStream_},
      {AVMEDIA_TYPE_SUBTITLE, SubtitleStreamCount_, FirstSubtitleStream_},
  };
  for (int i = 0; i < StreamCount_; ++i) {
    for (const auto& kind : kinds) {
      if (Context_->streams[i]->codecpar->codec_type != kind.Kind) continue;
      // The post-increment sees 0 only for the first match. For example, streams of video, audio,
      // audio give a video count of 1 with first 0, and an audio count of 2 with first 1.
      if (kind.Count++ == 0) kind.First = i;
    }
  }
}

void TCustomAVProbe::GetFileInfo(TFileInfo& Info) const {
  ResetFileInfo(Info);
  // Returns after logging, leaving Info as reset.
  if (!Context_) return FileNotLoaded();

  const AVDictionary* tags = Context_->metadata;
  // The context's times are copied as they are, including AV_NOPTS_VALUE when unknown.
  Info.StartTime = Context_->start_time;
  Info.Duration = Context_->duration;
  Info.BitRate = SaturatedInt(Context_->bit_rate);
  Info.Timestamp = CreationTime(tags);
  CopyText(Info.Title, Tag(tags, "title"));
  CopyText(Info.Author, Tag(tags, {"artist", "author"}));
  CopyText(Info.Copyright, Tag(tags, "copyright"));
  CopyText(Info.Comment, Tag(tags, "comment"));
  CopyText(Info.Album, Tag(tags, "album"));
  // "date" is preferred over "year"; "2009-05-01" gives 2009.
  Info.Year = LeadingNumber(Tag(tags, {"date", "year"}));
  Info.Track = LeadingNumber(Tag(tags, "track"));
  CopyText(Info.Genre, Tag(tags, "genre"));
}

// The stream that a query names, or null after the reason was logged. A negative
// Index becomes the first stream of the kind.
const AVStream* TCustomAVProbe::StreamFor(int& Index, int FirstOfKind, AVMediaType Kind,
                                          const char* KindName) const {
  if (!Context_) {
    FileNotLoaded();
    return nullptr;
  }
  // Index is the caller's own copy, updated here so that the logged index is the resolved one.
  if (Index < 0) {
    Index = FirstOfKind;
    if (Index < 0) {
      media::LogMessage(kErrorLevel, "no %s stream.\n", KindName);
      return nullptr;
    }
  } else if (Index >= StreamCount_) {
    media::LogMessage(kErrorLevel, "stream index #%d is invalid.\n", Index);
    return nullptr;
  }
  const AVStream* stream = Context_->streams[Index];
  // An index of the wrong kind is refused. For example, asking for audio at a video stream's index
  // logs "stream #0 is not audio stream.".
  if (stream->codecpar->codec_type != Kind) {
    media::LogMessage(kErrorLevel, "stream #%d is not %s stream.\n", Index, KindName);
    return nullptr;
  }
  return stream;
}

void TCustomAVProbe::GetAudioStreamInfo(int Index, TAudioStreamInfo& Info) const {
  ResetStreamInfo(Info);
  const AVStream* stream = StreamFor(Index, FirstAudioStream_, AVMEDIA_TYPE_AUDIO, "audio");
  if (!stream) return;
  FillCommon(*stream, Info);
  const AVCodecParameters& par = *stream->codecpar;
  // The channel count is read from the channel-layout structure.
  Info.ChannelCount = par.ch_layout.nb_channels;
  Info.SampleRate = par.sample_rate;
  Info.SampleFormat = par.format;
}

void TCustomAVProbe::GetVideoStreamInfo(int Index, TVideoStreamInfo& Info) const {
  ResetStreamInfo(Info);
  const AVStream* stream = StreamFor(Index, FirstVideoStream_, AVMEDIA_TYPE_VIDEO, "video");
  if (!stream) return;
  FillCommon(*stream, Info);
  const AVCodecParameters& par = *stream->codecpar;
  Info.Height = par.height;
  Info.Width = par.width;
  Info.AspectRatio = DisplayAspectRatio(*stream);
  Info.PixelFormat = par.format;
  // r_frame_rate is copied as the library stores it. It is not reduced and not checked for a zero
  // denominator.
  Info.FrameRateNum = stream->r_frame_rate.num;
  Info.FrameRateDen = stream->r_frame_rate.den;
}

std::string TCustomAVProbe::FileName() const {
  if (!Context_) {
    FileNotLoaded();
    return {};
  }
  // url can be null, which gives an empty string.
  return Context_->url ? Context_->url : "";
}

// The size the container's byte stream reports, or else the size of the file on disk.
int64_t TCustomAVProbe::FileSize() const {
  if (!Context_) {
    FileNotLoaded();
    return -1;
  }
  if (Memory_) return Memory_->Size();  // the name is no file on disk
  // With no byte stream the size counts as 0. avio_size gives a negative value when the size is
  // unknown or cannot be read.
  const int64_t size = Context_->pb ? lib::avio_size(Context_->pb) : 0;
  if (size > 0) return size;
  const int64_t onDisk = Context_->url ? media::FileSizeOf(Context_->url) : -1;
  // When stat also fails, the byte stream's non-positive value is returned as it is.
  return onDisk >= 0 ? onDisk : size;
}

std::string TCustomAVProbe::InputFormatName() const {
  // Empty when nothing is loaded or when no demuxer is set.
  return Context_ && Context_->iformat ? Context_->iformat->name : "";
}

TAVProbe::~TAVProbe() = default;  // the decoding resources release themselves first

void TAVProbe::Close() {
  // The decoding handles are released before the base class closes the input and resets the
  // counts.
  ReleaseDecoding();
  TCustomAVProbe::Close();
}

void TAVProbe::ReleaseDecoding() {
  // Each handle's reset calls its library free function only when it holds an object.
  Decoding_ = false;
  Scaler_.reset();
  Decoder_.reset();
  FrameBuffer_.reset();
  FrameCount_ = 0;
}
