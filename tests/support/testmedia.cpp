// tessavid-testmedia OUTDIR [--bench SECONDS [HEIGHT]]
//
// Writes the media files the tests read. Every picture and every sample is synthetic and
// depends only on its frame or sample number, and every encoder runs on one thread, so a
// run on the same libraries always gives the same bytes. The set (2 s clips, 25 fps):
//   clip.avi         mpeg4 320x240 + libmp3lame (mp2 if absent) 44100 Hz stereo
//   clip.mp4         libx264 320x240 + aac 48000 Hz stereo, with title/artist/comment/
//                    album/genre/date/track/copyright metadata
//   multi.mkv        mpeg4 320x240 + aac "eng" (440 Hz) + aac "fre" (660 Hz) + subrip "eng"
//                    (cues at 0.2-0.7 s, 0.9-1.4 s, 1.5-1.9 s; the Matroska files start
//                    every stream 21 ms later, the muxer's shift for the AAC priming)
//   clip.mpg         MPEG-2 program stream ("vob"): mpeg2video 352x288 + mp2 48000 Hz stereo
//   audio_only.mp3   libmp3lame (mp2 if absent) 44100 Hz stereo
//   audio_only.wav   pcm_s16le 44100 Hz stereo
//   video_only.avi   mpeg4 320x240, no audio
//   subfirst.mkv     subrip at index 0, then mpeg4 160x120, then aac
//   tsjump.mkv       mpeg4 160x120 + aac; timestamps jump forward 20 s at the 1 s mark
//   odd.avi          mpeg4 175x97 (odd width and height)
//   Sources as capture programs, encoders and games write them:
//   capture15.avi    mjpeg 320x240 at time base 66667/1000000 (15 fps as capture programs
//                    store it) + pcm_s16le 22050 Hz mono
//   bframes.avi      mpeg4 with B-frames 320x240 + libmp3lame (its packets carry no
//                    presentation time)
//   one_frame.avi    mpeg4 320x240, a single picture
//   short5.wav       pcm_s16le 44100 Hz stereo, 5 samples
//   u8_mono.wav      pcm_u8 11025 Hz mono;  s24.wav  pcm_s24le 48000 Hz stereo
//   empty_data.wav   a PCM header and no sample at all
//   pcm36.wav        PCM of 36 bits a sample (a coding no decoder knows)
//   rifx.wav         big-endian RIFX with an extended format chunk (the demuxer refuses it)
//   hostile/         empty.avi (0 bytes); truncated_{05,50,90}.{mp4,avi} (prefixes of
//                    clip.mp4 and clip.avi); random.avi, random.mp4 (64 KiB pseudo-random);
//                    dir.avi (a folder); unreadable.avi (mode 000, a copy of clip.avi);
//                    unreadable_link.avi (a link to itself: opening fails even for root);
//                    garbage_header.mkv (the EBML magic, then junk)
//   Sources as phones, cameras, broadcasts and music libraries give them (2 s, small):
//   rotated.mp4      libx264 320x180 + aac 48000 Hz, display matrix turning the picture
//                    90 degrees clockwise (a phone's portrait clip: upright 180x320)
//   portrait.mp4     libx264 180x320 + aac 48000 Hz, stored upright
//   cover.mp3        libmp3lame 44100 Hz stereo + a 96x96 mjpeg attached picture (comment
//                    "Cover (front)"), tags title/artist/album/date
//   sound44k.m4a     aac 44100 Hz stereo ("ipod" muxer), same tags
//   sound44k.flac    flac 44100 Hz stereo, same tags
//   tracks.mkv       libx264 320x180 with B-frames + aac 48000 Hz stereo "eng" (title
//                    "Stereo", 440 Hz) + aac 48000 Hz mono "ger" ("Commentary", 660 Hz) +
//                    subrip "eng"; title "Two Tracks"; chapters "Opening" 0-1 s, "Ending" 1-2 s
//   hlg10.mov        10-bit 4:2:0 320x180 (libx264 High 10, else libx265 Main 10), tagged
//                    BT.2020 primaries and matrix, ARIB STD-B67 (HLG) transfer + aac 48000 Hz
//   interlaced.ts    mpeg2video 320x180 field-coded, top field first: vertical stripes that
//                    move 8 pixels from one field to the next (combs when the fields are
//                    woven and shown together) + mp2 48000 Hz, MPEG-TS
//   vfr.mp4          libx264 320x180 with frame times of 17 to 50 ms (time base 1/600, as
//                    phones store it; about 30 fps on average) + aac 48000 Hz
//   late_sound.mkv   mpeg4 with B-frames 320x180 + ac3 48000 Hz whose first sample plays
//                    300 ms after the first picture; both end at 2 s
//   song.opus        libopus 48000 Hz stereo in Ogg, tags title/artist/album/date (which
//                    Ogg keeps on the stream, not the container)
//   camera422.mkv    ffv1 160x90 4:2:2 10-bit, 8 pictures, no sound
//   camera444.mkv    ffv1 160x90 4:4:4 8-bit, 8 pictures, no sound
//   Sources for the reading side's edges:
//   long20.mkv, long20.mp4  mpeg4 160x120 + aac 48000 Hz, 20 s (the MP4 with its index
//                    first: a prefix of it still declares 20 s)
//   clip.webm        libvpx 160x120 + libopus (libvorbis if absent) 48000 Hz
//   years_jump.mkv   mpeg4 160x120 + aac, 4 s; every picture's time is 292 years ahead of
//                    the sound's while the header declares 4 s (damage seen in real files)
//   .complete        written last; holds the generator version
// With --bench SECONDS it also writes bench720p_<SECONDS>s.mp4 (libx264 1280x720 + aac);
// with a HEIGHT (even, 144 to 4320) bench<HEIGHT>p_<SECONDS>s.mp4 at that height and 16:9
// (1080: 1920x1080, 2160: 3840x2160).
// With --fuzz-seeds it writes instead the seeds of the media probe's fuzz target into
// OUTDIR: three-frame 64x48 files of each kind of container above, a few kB each.
// A folder whose .complete names this version is left as it is. Every file is written
// under a temporary name and renamed when complete.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Raise when the set's content changes, so that existing folders are written anew.
constexpr const char* kGeneratorVersion = "tessavid-testmedia 5";
constexpr int kFps = 25;
constexpr int kClipSeconds = 2;

// ---- library objects, one owner each ------------------------------------------------

template <auto FreeFn>
struct FreeWith {
  template <class T>
  void operator()(T* p) const { FreeFn(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeWith<avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, FreeWith<av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, FreeWith<av_packet_free>>;

struct Dictionary {
  AVDictionary* entries = nullptr;
  Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary() { av_dict_free(&entries); }
};

struct CloseMuxer {
  void operator()(AVFormatContext* oc) const {
    if (!(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
};
using MuxerPtr = std::unique_ptr<AVFormatContext, CloseMuxer>;

std::string ErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

int Check(int ret, const std::string& what) {
  if (ret < 0) throw std::runtime_error(what + ": " + ErrorText(ret));
  return ret;
}

template <class T>
T* CheckAlloc(T* p, const char* what) {
  if (!p) throw std::runtime_error(std::string("out of memory: ") + what);
  return p;
}

// ---- what to write ----------------------------------------------------------------

enum class Kind { Video, Audio, Subtitle, Cover };  // Cover: one attached picture
using Options = std::vector<std::pair<const char*, const char*>>;  // name, value

struct StreamSpec {
  Kind kind;
  std::vector<const char*> encoders;  // the first one this library has is used
  int width = 0, height = 0;          // video
  AVRational frameTime = {1, kFps};   // video: the encoder's time base, one frame
  int sampleRate = 0;                 // audio
  int channels = 2;
  double toneHz = 0;
  const char* language = nullptr;
  int64_t bitRate = 0;                // 0: the encoder's default
  Options options = {};               // encoder-private
  Options metadata = {};              // the stream's own tags
  AVPixelFormat pixFmt = AV_PIX_FMT_NONE;  // video: NONE takes the encoder's first
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  bool interlaced = false;            // field-coded, top field first
  int rotation = 0;                   // display matrix: degrees clockwise to show it upright
  std::vector<int> frameTicks = {};   // video: frame durations in frameTime units, repeated
  int startMs = 0;                    // audio: when its first sample plays
};

const Options kX264 = {{"preset", "veryfast"}};  // keeps B-frames, stays quick

StreamSpec Video(std::vector<const char*> encoders, int width, int height, int64_t bitRate = 0,
                 Options options = {}) {
  StreamSpec s{Kind::Video, std::move(encoders)};
  s.width = width;
  s.height = height;
  s.bitRate = bitRate;
  s.options = std::move(options);
  return s;
}

StreamSpec Audio(std::vector<const char*> encoders, int sampleRate, double toneHz,
                 const char* language = nullptr, int channels = 2) {
  StreamSpec s{Kind::Audio, std::move(encoders)};
  s.sampleRate = sampleRate;
  s.channels = channels;
  s.toneHz = toneHz;
  s.language = language;
  s.bitRate = 128000;
  return s;
}

StreamSpec Subtitle(const char* language) {
  StreamSpec s{Kind::Subtitle, {"subrip"}};
  s.language = language;
  return s;
}

StreamSpec Cover(int size) {
  StreamSpec s{Kind::Cover, {"mjpeg"}};
  s.width = s.height = size;
  s.metadata = {{"comment", "Cover (front)"}, {"title", "front"}};
  return s;
}

struct Chapter {
  int startMs, endMs;
  const char* title;
};

struct FileSpec {
  std::string name;  // relative to the output folder
  const char* format;
  std::vector<StreamSpec> streams;
  int seconds = kClipSeconds;
  Options metadata = {};
  int jumpSeconds = 0;  // added to every timestamp from the middle of the file on
  int64_t items = 0;    // when set: frames or samples of each stream, in place of seconds
  std::vector<Chapter> chapters = {};
  Options muxerOptions = {};
  int64_t videoJumpSeconds = 0;  // added to every timestamp of the picture, from its first on
  bool declareSeconds = false;    // Matroska: the header declares `seconds`, whatever the times say
};

const Options kClipMetadata = {
    {"title", "Test Clip"}, {"artist", "Tessavid"}, {"comment", "generated"},
    {"album", "Samples"},   {"genre", "Test"},      {"date", "2009"},
    {"track", "3"},         {"copyright", "none"},
};

const std::vector<const char*> kMp3 = {"libmp3lame", "mp2"};

// 15 frames a second stored as 66667 microseconds a frame, as capture programs do.
StreamSpec CaptureVideo() {
  StreamSpec s = Video({"mjpeg"}, 320, 240, 2000000);
  s.frameTime = {66667, 1000000};
  return s;
}

const Options kSongMetadata = {
    {"title", "Test Song"}, {"artist", "Tessavid"}, {"album", "Samples"}, {"date", "2023"}};

StreamSpec Phone(int width, int height, int rotation = 0) {
  StreamSpec s = Video({"libx264"}, width, height, 0, kX264);
  s.rotation = rotation;
  return s;
}

StreamSpec Named(StreamSpec s, const char* title) {
  s.metadata.emplace_back("title", title);
  return s;
}

// 10-bit HLG as phones record it; H.264 High 10 where this x264 has 10 bits, else HEVC.
StreamSpec Hlg10() {
  StreamSpec s = Video({"libx264", "libx265"}, 320, 180, 0, kX264);
  s.pixFmt = AV_PIX_FMT_YUV420P10LE;
  s.primaries = AVCOL_PRI_BT2020;
  s.transfer = AVCOL_TRC_ARIB_STD_B67;
  s.matrix = AVCOL_SPC_BT2020_NCL;
  return s;
}

// A camera's or an editor's sampling (4:2:2 10-bit, 4:4:4), losslessly coded, 8 pictures.
StreamSpec Sampled(AVPixelFormat format) {
  StreamSpec s = Video({"ffv1"}, 160, 90);
  s.pixFmt = format;
  return s;
}

StreamSpec Interlaced() {
  StreamSpec s = Video({"mpeg2video"}, 320, 180, 1500000);
  s.interlaced = true;
  return s;
}

// Frame times of 20, 24, 16, 30, 10 and 20 ticks of 1/600 s: 6 frames every 0.2 s.
StreamSpec Variable() {
  StreamSpec s = Phone(320, 180);
  s.frameTime = {1, 600};
  s.frameTicks = {20, 24, 16, 30, 10, 20};
  return s;
}

StreamSpec Late(StreamSpec s, int startMs) {
  s.startMs = startMs;
  return s;
}

std::vector<FileSpec> NewSources() {
  return {
      {"rotated.mp4", "mp4", {Phone(320, 180, 90), Audio({"aac"}, 48000, 440)}},
      {"portrait.mp4", "mp4", {Phone(180, 320), Audio({"aac"}, 48000, 440)}},
      {"cover.mp3", "mp3", {Audio(kMp3, 44100, 550), Cover(96)}, kClipSeconds, kSongMetadata},
      {"sound44k.m4a", "ipod", {Audio({"aac"}, 44100, 550)}, kClipSeconds, kSongMetadata},
      {"sound44k.flac", "flac", {Audio({"flac"}, 44100, 550)}, kClipSeconds, kSongMetadata},
      {"tracks.mkv", "matroska",
       {Phone(320, 180), Named(Audio({"aac"}, 48000, 440, "eng"), "Stereo"),
        Named(Audio({"aac"}, 48000, 660, "ger", 1), "Commentary"), Subtitle("eng")},
       kClipSeconds, {{"title", "Two Tracks"}}, 0, 0,
       {{0, 1000, "Opening"}, {1000, 2000, "Ending"}}},
      {"hlg10.mov", "mov", {Hlg10(), Audio({"aac"}, 48000, 440)}},
      {"interlaced.ts", "mpegts", {Interlaced(), Audio({"mp2"}, 48000, 440)}},
      {"vfr.mp4", "mp4", {Variable(), Audio({"aac"}, 48000, 440)}, kClipSeconds, {}, 0, 0, {},
       {{"video_track_timescale", "600"}}},
      {"late_sound.mkv", "matroska",
       {Video({"mpeg4"}, 320, 180, 400000, {{"bf", "2"}}), Late(Audio({"ac3"}, 48000, 440), 300)}},
      {"song.opus", "ogg", {Audio({"libopus"}, 48000, 550)}, kClipSeconds, kSongMetadata},
      {"camera422.mkv", "matroska", {Sampled(AV_PIX_FMT_YUV422P10LE)}, kClipSeconds, {}, 0, 8},
      {"camera444.mkv", "matroska", {Sampled(AV_PIX_FMT_YUV444P)}, kClipSeconds, {}, 0, 8},
  };
}

// Inputs for the reading side's edges: a long clip to start inside and to cut (the MP4
// with its index first, so that a cut leaves an index that declares the whole length),
// a WebM to follow with junk, and a Matroska whose picture times lie centuries ahead.
constexpr int64_t kCenturiesSeconds = int64_t{292} * 365 * 86400;

std::vector<FileSpec> ReadingSources() {
  FileSpec years{"years_jump.mkv", "matroska", {Video({"mpeg4"}, 160, 120), Audio({"aac"}, 48000, 440)}, 4};
  years.videoJumpSeconds = kCenturiesSeconds;
  years.declareSeconds = true;
  return {
      {"long20.mkv", "matroska", {Video({"mpeg4"}, 160, 120, 200000), Audio({"aac"}, 48000, 440)}, 20},
      {"long20.mp4", "mp4", {Video({"mpeg4"}, 160, 120, 200000), Audio({"aac"}, 48000, 440)}, 20, {}, 0, 0, {},
       {{"movflags", "faststart"}}},
      {"clip.webm", "webm", {Video({"libvpx"}, 160, 120, 200000), Audio({"libopus", "libvorbis"}, 48000, 440)}},
      years,
  };
}

std::vector<FileSpec> MediaSet() {
  return {
      {"clip.avi", "avi", {Video({"mpeg4"}, 320, 240, 400000), Audio(kMp3, 44100, 440)}},
      {"clip.mp4", "mp4", {Video({"libx264"}, 320, 240, 0, kX264), Audio({"aac"}, 48000, 440)},
       kClipSeconds, kClipMetadata},
      {"multi.mkv", "matroska",
       {Video({"mpeg4"}, 320, 240, 400000), Audio({"aac"}, 48000, 440, "eng"),
        Audio({"aac"}, 48000, 660, "fre"), Subtitle("eng")}},
      {"clip.mpg", "vob", {Video({"mpeg2video"}, 352, 288, 1000000), Audio({"mp2"}, 48000, 440)}},
      {"audio_only.mp3", "mp3", {Audio(kMp3, 44100, 550)}},
      {"audio_only.wav", "wav", {Audio({"pcm_s16le"}, 44100, 550)}},
      {"video_only.avi", "avi", {Video({"mpeg4"}, 320, 240, 400000)}},
      {"subfirst.mkv", "matroska",
       {Subtitle("eng"), Video({"mpeg4"}, 160, 120), Audio({"aac"}, 48000, 440)}},
      {"tsjump.mkv", "matroska", {Video({"mpeg4"}, 160, 120), Audio({"aac"}, 48000, 440)},
       kClipSeconds, {}, 20},
      {"odd.avi", "avi", {Video({"mpeg4"}, 175, 97)}},
      {"capture15.avi", "avi", {CaptureVideo(), Audio({"pcm_s16le"}, 22050, 440, nullptr, 1)}},
      {"bframes.avi", "avi",
       {Video({"mpeg4"}, 320, 240, 400000, {{"bf", "2"}}), Audio(kMp3, 44100, 440)}},
      {"one_frame.avi", "avi", {Video({"mpeg4"}, 320, 240, 400000)}, kClipSeconds, {}, 0, 1},
      {"short5.wav", "wav", {Audio({"pcm_s16le"}, 44100, 440)}, kClipSeconds, {}, 0, 5},
      {"u8_mono.wav", "wav", {Audio({"pcm_u8"}, 11025, 440, nullptr, 1)}},
      {"s24.wav", "wav", {Audio({"pcm_s24le"}, 48000, 440)}},
  };
}

// Tiny files of every kind of container the set has: seeds for the probe's fuzzing,
// which mutates them (small inputs mutate fast).
std::vector<FileSpec> FuzzSeeds() {
  constexpr int64_t kFrames = 3;
  StreamSpec hlg = Hlg10();
  hlg.width = 64, hlg.height = 48;
  StreamSpec interlaced = Interlaced();
  interlaced.width = 64, interlaced.height = 48;
  const auto tiny = [&](std::string name, const char* format, std::vector<StreamSpec> streams,
                        Options metadata = {}, std::vector<Chapter> chapters = {}) {
    return FileSpec{std::move(name), format, std::move(streams), 1, std::move(metadata), 0, kFrames,
                    std::move(chapters)};
  };
  return {
      tiny("seed.avi", "avi", {Video({"mpeg4"}, 64, 48, 100000), Audio({"mp2"}, 22050, 440)}),
      tiny("seed.mp4", "mp4", {Video({"libx264"}, 64, 48, 0, kX264), Audio({"aac"}, 48000, 440)}, kClipMetadata),
      tiny("seed.mkv", "matroska",
           {Video({"mpeg4"}, 64, 48), Audio({"aac"}, 48000, 440, "eng"), Subtitle("eng")}, {{"title", "Seed"}},
           {{0, 500, "One"}, {500, 1000, "Two"}}),
      tiny("seed.mpg", "vob", {Video({"mpeg2video"}, 64, 48, 200000), Audio({"mp2"}, 48000, 440)}),
      tiny("seed.ts", "mpegts", {interlaced, Audio({"mp2"}, 48000, 440)}),
      tiny("seed.mov", "mov", {hlg}),
      tiny("rotated.mp4", "mp4", {Phone(64, 48, 90)}),
      tiny("seed.webm", "webm", {Video({"libvpx-vp9", "libvpx"}, 64, 48), Audio({"libopus"}, 48000, 440)}),
      tiny("seed.ogg", "ogg", {Audio({"libopus"}, 48000, 440)}, kSongMetadata),
      tiny("seed.mp3", "mp3", {Audio(kMp3, 22050, 550), Cover(16)}, kSongMetadata),
      tiny("seed.flac", "flac", {Audio({"flac"}, 8000, 550, nullptr, 1)}, kSongMetadata),
      tiny("seed.wav", "wav", {Audio({"pcm_s16le"}, 8000, 440, nullptr, 1)}),
      tiny("seed.m4a", "ipod", {Audio({"aac"}, 8000, 550, nullptr, 1)}, kSongMetadata),
  };
}

constexpr int kBenchHeight = 720;

FileSpec BenchSpec(int seconds, int height) {
  const int width = (height * 16 / 9 + 1) / 2 * 2;  // 16:9, even for 4:2:0
  return {"bench" + std::to_string(height) + "p_" + std::to_string(seconds) + "s.mp4", "mp4",
          {Video({"libx264"}, width, height, 0, kX264), Audio({"aac"}, 48000, 440)}, seconds};
}

struct Cue {
  int startMs, endMs;
  const char* text;
};
const Cue kCues[] = {{200, 700, "First cue"}, {900, 1400, "Second cue"}, {1500, 1900, "Third cue"}};

// The subrip encoder reads its dialogue lines through an ASS header.
constexpr const char* kAssHeader =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
    "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
    "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0"
    "\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
    "Effect, Text\r\n";

// ---- files written under a temporary name -----------------------------------------

class PendingFile {
 public:
  explicit PendingFile(fs::path target)
      : target_(std::move(target)),
        temp_(target_.parent_path() /
              ("." + target_.filename().string() + "." + std::to_string(getpid()) + ".part")) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    std::error_code ignored;
    if (!committed_) fs::remove(temp_, ignored);
  }
  const fs::path& Temp() const { return temp_; }
  void Commit() {
    fs::rename(temp_, target_);
    committed_ = true;
  }

 private:
  fs::path target_, temp_;
  bool committed_ = false;
};

void WriteBytes(const fs::path& path, const std::vector<char>& bytes) {
  PendingFile file(path);
  {
    std::ofstream out(file.Temp(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.Temp().string());
  }
  file.Commit();
}

std::vector<char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || bytes.empty()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// ---- synthetic content ---------------------------------------------------------------

// A diagonal gradient that slides with the frame number, a bright box that moves across
// it, and chroma ramps that shift too: consecutive frames always differ. With fields, the
// even lines show the frame's first moment and the odd lines one field (1/50 s) later:
// vertical stripes that move 8 pixels a field, so woven fields comb on every line. Values
// are on the 8-bit scale and shifted up for deeper formats.
void PaintPicture(AVFrame* f, int64_t n, bool fields = false) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d || d->nb_components != 3 || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->comp[0].depth < 8 ||
      d->comp[0].depth > 16)
    throw std::runtime_error("unsupported picture format");
  const int shift = d->comp[0].depth - 8;
  auto put = [&](int plane, int x, int y, int v) {
    uint8_t* row = f->data[plane] + y * f->linesize[plane];
    if (shift)
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v << shift);
    else
      row[x] = static_cast<uint8_t>(v);
  };
  const int w = f->width, h = f->height, box = h / 4;
  const int boxX = static_cast<int>(n * 4 % (w - box)), boxY = static_cast<int>(n * 2 % (h - box));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (fields) {
        const int phase = static_cast<int>((x + 8 * (2 * n + (y & 1))) % 32);
        put(0, x, y, 48 + 152 * (phase < 16 ? phase : 32 - phase) / 16);
        continue;
      }
      const bool inBox = x >= boxX && x < boxX + box && y >= boxY && y < boxY + box;
      put(0, x, y, inBox ? 235 : static_cast<int>(16 + (2 * x + y + 5 * n) % 200));
    }
  const int cw = AV_CEIL_RSHIFT(w, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      put(1, x, y, static_cast<int>(96 + (x + n) % 64));
      put(2, x, y, static_cast<int>(96 + (y + 2 * n) % 64));
    }
}

void PutSample(AVFrame* f, int channel, int i, double v) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const int channels = f->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  uint8_t* base = f->extended_data[planar ? channel : 0];
  const int at = planar ? i : i * channels + channel;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: base[at] = static_cast<uint8_t>(128 + std::lrint(v * 127)); break;
    case AV_SAMPLE_FMT_S16:
      reinterpret_cast<int16_t*>(base)[at] = static_cast<int16_t>(std::lrint(v * INT16_MAX));
      break;
    case AV_SAMPLE_FMT_S32:
      reinterpret_cast<int32_t*>(base)[at] = static_cast<int32_t>(std::lrint(v * INT32_MAX));
      break;
    case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[at] = static_cast<float>(v); break;
    case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[at] = v; break;
    default: throw std::runtime_error("unsupported sample format");
  }
}

// A sine tone starting at sample `first`; the right channel is a little quieter.
void PaintTone(AVFrame* f, int64_t first, double hz) {
  for (int i = 0; i < f->nb_samples; ++i) {
    const double t = static_cast<double>(first + i) / f->sample_rate;
    const double v = 0.5 * std::sin(2 * std::numbers::pi * hz * t);
    for (int c = 0; c < f->ch_layout.nb_channels; ++c) PutSample(f, c, i, c == 0 ? v : 0.7 * v);
  }
}

// ---- one output file --------------------------------------------------------------

// One stream being produced: its encoder, its muxer stream and how far it has got.
struct Track {
  const StreamSpec* spec;
  CodecContextPtr enc;
  AVStream* stream = nullptr;
  FramePtr frame;
  int64_t done = 0;   // frames, samples or cues already sent
  int64_t total = 0;  // frames, samples or cues to send
  int chunk = 1;      // samples per audio frame
  bool variable = false;  // the encoder takes frames of any size: the last one is cut
  int64_t origin = 0;     // the first item's time, in TimeBase() units
  int64_t nextPts = 0;    // video with frame ticks: the next frame's time
  std::map<int64_t, int64_t> durations;  // video with frame ticks: each frame's, by time

  AVRational TimeBase() const { return enc->time_base; }
  // The time of the next item, in TimeBase() units.
  int64_t NextTime() const {
    if (spec->kind == Kind::Subtitle) return kCues[done].startMs;
    if (!spec->frameTicks.empty()) return nextPts;
    return origin + done;
  }
  bool Finished() const { return done >= total; }
};

bool TakesPixelFormat(const AVCodec* codec, AVPixelFormat format) {
  if (format == AV_PIX_FMT_NONE) return true;
  for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format) return true;
  return false;
}

// The first of the stream's listed encoders that this library has and that takes its pixel format.
const AVCodec* FindEncoder(const StreamSpec& spec) {
  for (const char* name : spec.encoders)
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name); codec && TakesPixelFormat(codec, spec.pixFmt))
      return codec;
  throw std::runtime_error(std::string("no encoder ") + spec.encoders.front() +
                           (spec.pixFmt == AV_PIX_FMT_NONE ? "" : std::string(" for ") + av_get_pix_fmt_name(spec.pixFmt)));
}

class Writer {
 public:
  Writer(const FileSpec& file, const fs::path& path) : file_(file) {
    AVFormatContext* oc = nullptr;
    Check(avformat_alloc_output_context2(&oc, nullptr, file.format, path.c_str()), file.name);
    oc_.reset(oc);
    oc_->flags |= AVFMT_FLAG_BITEXACT;  // no library version strings or random ids
    for (const auto& [key, value] : file.metadata) av_dict_set(&oc_->metadata, key, value, 0);
    for (size_t i = 0; i < file.chapters.size(); ++i) AddChapter(static_cast<int>(i) + 1, file.chapters[i]);
    for (const StreamSpec& spec : file.streams) tracks_.push_back(OpenTrack(spec));
    packet_.reset(CheckAlloc(av_packet_alloc(), "packet"));
  }

  // Writes the whole file and returns the encoders used, for the summary line.
  std::string Run() {
    Check(avio_open(&oc_->pb, oc_->url, AVIO_FLAG_WRITE), file_.name);
    Dictionary options;
    for (const auto& [key, value] : file_.muxerOptions) av_dict_set(&options.entries, key, value, 0);
    Check(avformat_write_header(oc_.get(), &options.entries), file_.name + ": header");
    if (av_dict_count(options.entries)) throw std::runtime_error(file_.name + ": muxer option not taken");
    while (Track* next = Earliest()) Send(*next);
    for (Track& t : tracks_)
      if (t.spec->kind == Kind::Video || t.spec->kind == Kind::Audio) Encode(t, nullptr);
    Check(av_write_trailer(oc_.get()), file_.name + ": trailer");
    Check(avio_closep(&oc_->pb), file_.name + ": close");
    std::string codecs;
    for (const Track& t : tracks_)
      codecs += (codecs.empty() ? "" : " + ") + std::string(t.enc->codec->name);
    return codecs;
  }

 private:
  // The muxer frees the chapters with the context.
  void AddChapter(int id, const Chapter& chapter) {
    auto* list = static_cast<AVChapter**>(
        CheckAlloc(av_realloc_array(oc_->chapters, oc_->nb_chapters + 1, sizeof(AVChapter*)), "chapters"));
    oc_->chapters = list;
    auto* c = static_cast<AVChapter*>(CheckAlloc(av_mallocz(sizeof(AVChapter)), "chapter"));
    list[oc_->nb_chapters++] = c;
    c->id = id;
    c->time_base = {1, 1000};
    c->start = chapter.startMs;
    c->end = chapter.endMs;
    av_dict_set(&c->metadata, "title", chapter.title, 0);
  }

  Track OpenTrack(const StreamSpec& spec) {
    const AVCodec* codec = FindEncoder(spec);
    Track t{&spec, CodecContextPtr(CheckAlloc(avcodec_alloc_context3(codec), "encoder"))};
    AVCodecContext* enc = t.enc.get();
    enc->thread_count = 1;
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    if (spec.bitRate) enc->bit_rate = spec.bitRate;
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (spec.kind) {
      case Kind::Video: SetUpVideo(t, codec); break;
      case Kind::Audio: SetUpAudio(t, codec); break;
      case Kind::Subtitle: SetUpSubtitle(t); break;
      case Kind::Cover: SetUpCover(t, codec); break;
    }
    Dictionary options;
    for (const auto& [key, value] : spec.options) av_dict_set(&options.entries, key, value, 0);
    Check(avcodec_open2(enc, codec, &options.entries), file_.name + ": open " + codec->name);
    t.stream = CheckAlloc(avformat_new_stream(oc_.get(), nullptr), "stream");
    Check(avcodec_parameters_from_context(t.stream->codecpar, enc), file_.name);
    t.stream->time_base = enc->time_base;
    if (spec.language) av_dict_set(&t.stream->metadata, "language", spec.language, 0);
    for (const auto& [key, value] : spec.metadata) av_dict_set(&t.stream->metadata, key, value, 0);
    if (spec.kind == Kind::Cover) t.stream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    if (spec.rotation) {
      auto* matrix = reinterpret_cast<int32_t*>(
          CheckAlloc(av_stream_new_side_data(t.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)), "matrix"));
      av_display_rotation_set(matrix, spec.rotation);  // clockwise, as phones store "rotate=90"
    }
    if (spec.kind == Kind::Audio) AllocateAudioFrame(t);
    return t;
  }

  void SetUpVideo(Track& t, const AVCodec* codec) {
    AVCodecContext* enc = t.enc.get();
    enc->width = t.spec->width;
    enc->height = t.spec->height;
    enc->time_base = t.spec->frameTime;
    enc->framerate = av_inv_q(t.spec->frameTime);
    enc->gop_size = 12;
    enc->pix_fmt = t.spec->pixFmt != AV_PIX_FMT_NONE ? t.spec->pixFmt
                   : codec->pix_fmts                 ? codec->pix_fmts[0]
                                                     : AV_PIX_FMT_YUV420P;
    enc->color_primaries = t.spec->primaries;
    enc->color_trc = t.spec->transfer;
    enc->colorspace = t.spec->matrix;
    if (t.spec->interlaced) {
      enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      enc->field_order = AV_FIELD_TT;
    }
    t.total = file_.items ? file_.items : av_rescale_q(file_.seconds, {1, 1}, t.spec->frameTime);
    if (!t.spec->frameTicks.empty()) {
      // Frames while their time is inside the clip; each one's duration by its time.
      const int64_t end = av_rescale_q(file_.seconds, {1, 1}, t.spec->frameTime);
      t.total = 0;
      for (int64_t pts = 0; pts < end; ++t.total) {
        const int64_t ticks = t.spec->frameTicks[size_t(t.total) % t.spec->frameTicks.size()];
        t.durations[pts] = ticks;
        pts += ticks;
      }
      enc->framerate = {30, 1};  // the average; the times themselves carry the rest
    }
    AllocatePicture(t);
  }

  void AllocatePicture(Track& t) {
    AVCodecContext* enc = t.enc.get();
    t.frame.reset(CheckAlloc(av_frame_alloc(), "frame"));
    t.frame->format = enc->pix_fmt;
    t.frame->width = enc->width;
    t.frame->height = enc->height;
    t.frame->color_primaries = enc->color_primaries;
    t.frame->color_trc = enc->color_trc;
    t.frame->colorspace = enc->colorspace;
    t.frame->interlaced_frame = t.spec->interlaced;
    t.frame->top_field_first = t.spec->interlaced;
    Check(av_frame_get_buffer(t.frame.get(), 0), "picture");
  }

  void SetUpCover(Track& t, const AVCodec* codec) {
    AVCodecContext* enc = t.enc.get();
    enc->width = t.spec->width;
    enc->height = t.spec->height;
    enc->time_base = {1, kFps};
    enc->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUVJ420P;
    t.total = 1;
    AllocatePicture(t);
  }

  void SetUpAudio(Track& t, const AVCodec* codec) {
    AVCodecContext* enc = t.enc.get();
    enc->sample_rate = t.spec->sampleRate;
    enc->time_base = {1, enc->sample_rate};
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&enc->ch_layout, t.spec->channels);
    t.origin = av_rescale(t.spec->startMs, enc->sample_rate, 1000);
    t.total = (file_.items ? file_.items : int64_t{file_.seconds} * enc->sample_rate) - t.origin;
  }

  void SetUpSubtitle(Track& t) {
    AVCodecContext* enc = t.enc.get();
    enc->time_base = {1, 1000};
    enc->subtitle_header = reinterpret_cast<uint8_t*>(CheckAlloc(av_strdup(kAssHeader), "header"));
    enc->subtitle_header_size = static_cast<int>(std::char_traits<char>::length(kAssHeader));
    // The cues end before the shortest clip does.
    t.total = static_cast<int64_t>(std::size(kCues));
  }

  // Encoders without a fixed frame size get one frame's worth of samples per video frame.
  void AllocateAudioFrame(Track& t) {
    AVCodecContext* enc = t.enc.get();
    const bool variable =
        !enc->frame_size || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    t.chunk = variable ? enc->sample_rate / kFps : enc->frame_size;
    t.variable = variable;
    t.frame.reset(CheckAlloc(av_frame_alloc(), "frame"));
    t.frame->format = enc->sample_fmt;
    t.frame->sample_rate = enc->sample_rate;
    t.frame->nb_samples = t.chunk;
    Check(av_channel_layout_copy(&t.frame->ch_layout, &enc->ch_layout), "layout");
    Check(av_frame_get_buffer(t.frame.get(), 0), "samples");
  }

  Track* Earliest() {
    Track* best = nullptr;
    for (Track& t : tracks_)
      if (!t.Finished() && (!best || av_compare_ts(t.NextTime(), t.TimeBase(), best->NextTime(),
                                                   best->TimeBase()) < 0))
        best = &t;
    return best;
  }

  void Send(Track& t) {
    AVFrame* f = t.frame.get();
    switch (t.spec->kind) {
      case Kind::Video:
      case Kind::Cover:
        Check(av_frame_make_writable(f), "picture");
        PaintPicture(f, t.done, t.spec->interlaced);
        f->pts = t.spec->frameTicks.empty() ? t.done : t.nextPts;
        if (!t.spec->frameTicks.empty()) t.nextPts += t.durations.at(f->pts);
        ++t.done;
        Encode(t, f);
        break;
      case Kind::Audio:
        // Whole frames only (not every encoder takes a short last one): the tail of the
        // tone may run a few milliseconds past the clip's length.
        Check(av_frame_make_writable(f), "samples");
        if (t.variable) f->nb_samples = static_cast<int>(std::min<int64_t>(t.chunk, t.total - t.done));
        PaintTone(f, t.origin + t.done, t.spec->toneHz);
        f->pts = t.origin + t.done;
        t.done += f->nb_samples;
        Encode(t, f);
        break;
      case Kind::Subtitle: EncodeCue(t, kCues[t.done++]); break;
    }
  }

  void Encode(Track& t, const AVFrame* frame) {
    Check(avcodec_send_frame(t.enc.get(), frame), file_.name + ": encode");
    for (;;) {
      const int ret = avcodec_receive_packet(t.enc.get(), packet_.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, file_.name + ": encode");
      Write(t);
    }
  }

  void EncodeCue(Track& t, const Cue& cue) {
    std::string dialogue = std::string("0,0,Default,,0,0,0,,") + cue.text;
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_ASS;
    rect.ass = dialogue.data();
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    sub.pts = av_rescale(cue.startMs, AV_TIME_BASE, 1000);
    sub.end_display_time = static_cast<uint32_t>(cue.endMs - cue.startMs);
    Check(av_new_packet(packet_.get(), 4096), "packet");
    const int size = Check(avcodec_encode_subtitle(t.enc.get(), packet_->data, packet_->size, &sub),
                           file_.name + ": subtitle");
    av_shrink_packet(packet_.get(), size);
    packet_->pts = packet_->dts = cue.startMs;
    packet_->duration = cue.endMs - cue.startMs;
    Write(t);
  }

  // Hands the packet (in encoder time base) to the muxer, moved by the timestamp jump.
  void Write(Track& t) {
    AVPacket* p = packet_.get();
    // Without a duration the mp4 muxer's edit list ends before the last B-frame's picture.
    if (t.spec->kind == Kind::Video && !t.spec->frameTicks.empty() && p->pts != AV_NOPTS_VALUE)
      p->duration = t.durations.at(p->pts);
    if (t.spec->kind == Kind::Video && p->duration == 0) p->duration = 1;
    if (t.spec->kind == Kind::Video && file_.videoJumpSeconds) {
      const int64_t jump = av_rescale_q(file_.videoJumpSeconds, {1, 1}, t.TimeBase());
      p->dts += jump;
      if (p->pts != AV_NOPTS_VALUE) p->pts += jump;
    }
    if (file_.jumpSeconds && p->dts != AV_NOPTS_VALUE &&
        av_compare_ts(p->dts, t.TimeBase(), file_.seconds, {1, 2}) >= 0) {
      const int64_t jump = av_rescale_q(file_.jumpSeconds, {1, 1}, t.TimeBase());
      p->dts += jump;
      if (p->pts != AV_NOPTS_VALUE) p->pts += jump;
    }
    av_packet_rescale_ts(p, t.TimeBase(), t.stream->time_base);
    p->stream_index = t.stream->index;
    Check(av_interleaved_write_frame(oc_.get(), p), file_.name + ": write");
  }

  const FileSpec& file_;
  MuxerPtr oc_;
  std::vector<Track> tracks_;
  PacketPtr packet_;
};

// Damage as found in real files: the segment's duration (ID 0x4489, an 8-byte float of
// milliseconds) says what the header of an undamaged file would, while the times differ.
void DeclareMatroskaDuration(const fs::path& path, double milliseconds) {
  std::vector<char> bytes = ReadBytes(path);
  const char id[] = {'\x44', '\x89', '\x88'};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
  if (bytes.end() - at < 11) throw std::runtime_error(path.string() + ": no segment duration");
  uint64_t bits = 0;
  std::memcpy(&bits, &milliseconds, sizeof bits);
  for (int i = 0; i < 8; ++i) at[3 + i] = static_cast<char>(bits >> (56 - 8 * i));  // big-endian
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteMedia(const fs::path& folder, const FileSpec& spec) {
  PendingFile file(folder / spec.name);
  std::string codecs;
  {
    Writer writer(spec, file.Temp());
    codecs = writer.Run();
  }
  if (spec.declareSeconds) DeclareMatroskaDuration(file.Temp(), spec.seconds * 1000.0);
  file.Commit();
  std::printf("%s: %s (%s)\n", spec.name.c_str(), spec.format, codecs.c_str());
}

// ---- hostile inputs ---------------------------------------------------------------

std::vector<char> PseudoRandomBytes(size_t count, uint32_t seed) {
  std::vector<char> bytes(count);
  uint32_t x = seed;
  for (char& b : bytes) {
    x ^= x << 13;  // xorshift32: fixed, so every run gives the same bytes
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

void WriteTruncated(const fs::path& hostile, const fs::path& source, const char* extension) {
  const std::vector<char> whole = ReadBytes(source);
  for (int percent : {5, 50, 90}) {
    const auto cut = whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * percent / 100);
    char name[32];
    std::snprintf(name, sizeof name, "truncated_%02d.%s", percent, extension);
    WriteBytes(hostile / name, std::vector<char>(whole.begin(), cut));
  }
}

void WriteHostile(const fs::path& folder) {
  const fs::path hostile = folder / "hostile";
  fs::create_directories(hostile);
  WriteBytes(hostile / "empty.avi", {});
  WriteTruncated(hostile, folder / "clip.mp4", "mp4");
  WriteTruncated(hostile, folder / "clip.avi", "avi");
  WriteBytes(hostile / "random.avi", PseudoRandomBytes(64 * 1024, 0x1234567u));
  WriteBytes(hostile / "random.mp4", PseudoRandomBytes(64 * 1024, 0x89abcdeu));
  fs::create_directories(hostile / "dir.avi");

  std::vector<char> garbage = {'\x1a', '\x45', '\xdf', '\xa3'};  // the EBML magic
  const std::vector<char> junk = PseudoRandomBytes(4096, 0x5eed5u);
  garbage.insert(garbage.end(), junk.begin(), junk.end());
  WriteBytes(hostile / "garbage_header.mkv", garbage);

  {
    PendingFile file(hostile / "unreadable.avi");
    fs::copy_file(folder / "clip.avi", file.Temp());
    fs::permissions(file.Temp(), fs::perms::none);
    file.Commit();
  }
  {
    // Mode 000 does not stop root; a link that points to itself fails for everyone.
    PendingFile file(hostile / "unreadable_link.avi");
    fs::create_symlink("unreadable_link.avi", file.Temp());
    file.Commit();
  }
  std::printf("hostile/: written\n");
}

// ---- WAV files written byte by byte --------------------------------------------------

// A WAV (or, with bigEndian, RIFX) file: a format chunk of 16 bytes, or of 18 with an
// empty extension, and a data chunk of dataBytes bytes holding a slow ramp.
std::vector<char> WavBytes(bool bigEndian, int channels, int rate, int bits, bool extended, size_t dataBytes) {
  std::vector<char> b;
  auto put = [&](uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
      b.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  const int blockAlign = channels * ((bits + 7) / 8);
  const uint32_t fmtSize = extended ? 18 : 16;
  tag(bigEndian ? "RIFX" : "RIFF");
  put(static_cast<uint32_t>(4 + 8 + fmtSize + 8 + dataBytes), 4);
  tag("WAVE");
  tag("fmt ");
  put(fmtSize, 4);
  put(1, 2);  // PCM
  put(static_cast<uint32_t>(channels), 2);
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate * blockAlign), 4);
  put(static_cast<uint32_t>(blockAlign), 2);
  put(static_cast<uint32_t>(bits), 2);
  if (extended) put(0, 2);
  tag("data");
  put(static_cast<uint32_t>(dataBytes), 4);
  for (size_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<char>(i * 7 / 64));
  return b;
}

void WriteHandMadeWavs(const fs::path& folder) {
  WriteBytes(folder / "empty_data.wav", WavBytes(false, 2, 44100, 16, false, 0));
  WriteBytes(folder / "pcm36.wav", WavBytes(false, 1, 8000, 36, false, 8000 * 5));
  WriteBytes(folder / "rifx.wav", WavBytes(true, 2, 44100, 16, true, 44100 * 4));
  std::printf("empty_data.wav, pcm36.wav, rifx.wav: written\n");
}

// ---- the whole set ----------------------------------------------------------------

bool UpToDate(const fs::path& folder) {
  std::ifstream in(folder / ".complete");
  std::string line;
  return std::getline(in, line) && line == kGeneratorVersion;
}

void Generate(const fs::path& folder, int benchSeconds, int benchHeight) {
  fs::create_directories(folder);
  const bool upToDate = UpToDate(folder);
  if (!upToDate) {
    fs::remove(folder / ".complete");
    for (const FileSpec& spec : MediaSet()) WriteMedia(folder, spec);
    for (const FileSpec& spec : NewSources()) WriteMedia(folder, spec);
    for (const FileSpec& spec : ReadingSources()) WriteMedia(folder, spec);
    WriteHandMadeWavs(folder);
    WriteHostile(folder);
  }
  if (benchSeconds > 0) {
    const FileSpec bench = BenchSpec(benchSeconds, benchHeight);
    if (!upToDate || !fs::exists(folder / bench.name)) WriteMedia(folder, bench);
  }
  if (!upToDate) {
    const std::string marker = std::string(kGeneratorVersion) + "\n";
    WriteBytes(folder / ".complete", std::vector<char>(marker.begin(), marker.end()));
  }
}

int Usage() {
  std::fprintf(stderr, "usage: tessavid-testmedia OUTDIR [--bench SECONDS [HEIGHT]]\n"
                       "       tessavid-testmedia --fuzz-seeds OUTDIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--fuzz-seeds") {
    av_log_set_level(AV_LOG_ERROR);
    try {
      fs::create_directories(argv[2]);
      for (const FileSpec& spec : FuzzSeeds()) WriteMedia(argv[2], spec);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tessavid-testmedia: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (argc != 2 && argc != 4 && argc != 5) return Usage();
  int benchSeconds = 0, benchHeight = kBenchHeight;
  if (argc >= 4) {
    char* end = nullptr;
    const long seconds = std::strtol(argv[3], &end, 10);
    if (std::string(argv[2]) != "--bench" || *end || seconds < 1 || seconds > 3600) return Usage();
    benchSeconds = static_cast<int>(seconds);
  }
  if (argc == 5) {
    char* end = nullptr;
    const long height = std::strtol(argv[4], &end, 10);
    if (*end || height < 144 || height > 4320 || height % 2) return Usage();
    benchHeight = static_cast<int>(height);
  }
  av_log_set_level(AV_LOG_ERROR);
  try {
    Generate(argv[1], benchSeconds, benchHeight);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessavid-testmedia: %s\n", e.what());
    return 1;
  }
  return 0;
}
