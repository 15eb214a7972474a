// The media probe over the generated media set: stream counts and first indexes, stream
// and container facts, the messages of failed queries, load failures, attached contexts
// that the probe must never close, hostile files, and the report text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"
#include "media/ProbeReport.h"

namespace fs = std::filesystem;

namespace {

const std::string kMedia = TESSAVID_TEST_MEDIA_DIR;
// Media joins a file name onto the folder of generated test files.
std::string Media(const std::string& Name) { return kMedia + "/" + Name; }

// Level holds the value converted by FromLibraryLevel. The defaulted == lets whole vectors be
// compared in EXPECT_EQ, and operator<< prints them readably on failure.
struct LoggedLine {
  int Level;  // system scale
  std::string Text;
  bool operator==(const LoggedLine&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LoggedLine& l) {
  return os << "{" << l.Level << ", \"" << l.Text << "\"}";
}

// A global, because the log callback is a plain function that has no pointer of its own to write
// to.
std::vector<LoggedLine> Logged;

// Keeps what is logged with no context object (the probe's messages); the libraries'
// own messages name their object and are dropped, which also keeps the output quiet.
void CaptureLog(void* Context, int Level, const char* Fmt, va_list Args) {
  // Messages that name a context object are dropped here, before the arguments are read.
  if (Context) return;
  // vsnprintf cuts a message to 2047 characters plus the terminator.
  char text[2048];
  std::vsnprintf(text, sizeof text, Fmt, Args);
  Logged.push_back({media::FromLibraryLevel(Level), text});
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads the libraries, which does nothing after the first success. It then routes logging into
    // Logged and starts the test with an empty log.
    ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
    lib::av_log_set_callback(CaptureLog);
    Logged.clear();
  }
  // Puts the libraries' default logger back, so later suites print as usual.
  void TearDown() override { lib::av_log_set_callback(lib::av_log_default_callback); }

  // Loads a file and forgets what the libraries logged while opening it.
  void Load(const std::string& Name) {
    // A failed load stops the test and shows the probe's reason. The log is then cleared, so the
    // messages from opening the file are not counted by later TakeLog checks.
    ASSERT_TRUE(Probe.LoadFile(Media(Name))) << Probe.LastError();
    Logged.clear();
  }

  // What was logged since the last call.
  static std::vector<LoggedLine> TakeLog() { return std::exchange(Logged, {}); }

  // Each test gets its own probe, because the fixture is built anew for every test.
  TAVProbe Probe;
};

// The reset record has empty texts and -1 in every number field. Failed queries are expected to
// leave exactly this.
void ExpectReset(const TAudioStreamInfo& I) {
  EXPECT_EQ(I.Language[0], 0);
  EXPECT_EQ(I.CodecName[0], 0);
  for (int64_t v : {I.StartTime, I.StartTimeUs, I.Duration, I.DurationUs}) EXPECT_EQ(v, -1);
  for (int v : {I.BitRate, I.ChannelCount, I.SampleRate, I.SampleFormat}) EXPECT_EQ(v, -1);
}

void ExpectReset(const TVideoStreamInfo& I) {
  EXPECT_EQ(I.Language[0], 0);
  EXPECT_EQ(I.CodecName[0], 0);
  for (int64_t v : {I.StartTime, I.StartTimeUs, I.Duration, I.DurationUs}) EXPECT_EQ(v, -1);
  for (int v : {I.BitRate, I.Height, I.Width, I.PixelFormat, I.FrameRateNum, I.FrameRateDen}) EXPECT_EQ(v, -1);
  // AspectRatio is reset to -1.0f as well.
  EXPECT_EQ(I.AspectRatio, -1.0f);
}

void ExpectCounters(const TCustomAVProbe& P, std::vector<int> Expected) {
  // The order matches the Counters column of the tables: stream, program, video, audio and
  // subtitle counts, then the first index of video, audio and subtitle.
  const std::vector<int> actual = {P.StreamCount(),         P.ProgramCount(),        P.VideoStreamCount(),
                                   P.AudioStreamCount(),    P.SubtitleStreamCount(), P.FirstVideoStream(),
                                   P.FirstAudioStream(),    P.FirstSubtitleStream()};
  EXPECT_EQ(actual, Expected);
}

// An empty probe reports -1 for all eight counters, including StreamCount, which is -1 rather than
// 0.
const std::vector<int> kEmpty(8, -1);

// ---- facts of the generated files --------------------------------------------------

TEST_F(ProbeTest, CountsStreamsAndFindsTheFirstOfEachKind) {
  const struct {
    const char* File;
    std::vector<int> Counters;  // streams, programs, video, audio, subtitle, first video, audio, subtitle
  } cases[] = {
      {"clip.avi", {2, 0, 1, 1, 0, 0, 1, -1}},
      {"clip.mp4", {2, 0, 1, 1, 0, 0, 1, -1}},
      {"multi.mkv", {4, 0, 1, 2, 1, 0, 1, 3}},
      {"clip.mpg", {2, 0, 1, 1, 0, 0, 1, -1}},
      {"audio_only.wav", {1, 0, 0, 1, 0, -1, 0, -1}},
      {"audio_only.mp3", {1, 0, 0, 1, 0, -1, 0, -1}},
      {"video_only.avi", {1, 0, 1, 0, 0, 0, -1, -1}},
      {"subfirst.mkv", {3, 0, 1, 1, 1, 1, 2, 0}},
      {"odd.avi", {1, 0, 1, 0, 0, 0, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Load(c.File);
    ExpectCounters(Probe, c.Counters);
    EXPECT_EQ(Probe.FileName(), Media(c.File));
    EXPECT_EQ(Probe.FileSize(), media::FileSizeOf(Media(c.File)));
  }
  // Close brings every counter back to -1.
  Probe.Close();
  ExpectCounters(Probe, kEmpty);
}

TEST_F(ProbeTest, DescribesVideoStreams) {
  const struct {
    const char* File;
    int Index;
    const char* Codec;
    int Width, Height;
    const char* Language;
  } cases[] = {
      {"clip.avi", -1, "mpeg4", 320, 240, ""},
      {"clip.mp4", 0, "h264", 320, 240, "und"},
      {"clip.mpg", -1, "mpeg2video", 352, 288, ""},
      {"odd.avi", -1, "mpeg4", 175, 97, ""},
      {"subfirst.mkv", -1, "mpeg4", 160, 120, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Load(c.File);
    TVideoStreamInfo info;
    Probe.GetVideoStreamInfo(c.Index, info);
    EXPECT_STREQ(info.CodecName, c.Codec);
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    EXPECT_FLOAT_EQ(info.AspectRatio, float(c.Width) / float(c.Height));
    EXPECT_EQ(info.PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(info.FrameRateNum, 25);
    EXPECT_EQ(info.FrameRateDen, 1);
    EXPECT_STREQ(info.Language, c.Language);
  }
  // A successful description logs nothing.
  EXPECT_EQ(TakeLog(), std::vector<LoggedLine>{});
}

TEST_F(ProbeTest, DescribesAudioStreams) {
  const struct {
    const char* File;
    int Index;
    const char* Codec;
    int SampleRate;
    AVSampleFormat SampleFormat;
    const char* Language;
    int BitRate;  // 0: the container does not say
  } cases[] = {
      {"clip.avi", -1, "mp3", 44100, AV_SAMPLE_FMT_FLTP, "", 128000},
      {"clip.mp4", -1, "aac", 48000, AV_SAMPLE_FMT_FLTP, "und", -1},
      {"multi.mkv", 1, "aac", 48000, AV_SAMPLE_FMT_FLTP, "eng", 0},
      {"multi.mkv", 2, "aac", 48000, AV_SAMPLE_FMT_FLTP, "fre", 0},
      {"clip.mpg", -1, "mp2", 48000, AV_SAMPLE_FMT_S16P, "", 128000},
      {"audio_only.wav", -1, "pcm_s16le", 44100, AV_SAMPLE_FMT_S16, "", 1411200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.File << " #" << c.Index);
    Load(c.File);
    TAudioStreamInfo info;
    Probe.GetAudioStreamInfo(c.Index, info);
    EXPECT_STREQ(info.CodecName, c.Codec);
    EXPECT_EQ(info.SampleRate, c.SampleRate);
    EXPECT_EQ(info.ChannelCount, 2);
    EXPECT_EQ(info.SampleFormat, c.SampleFormat);
    EXPECT_STREQ(info.Language, c.Language);
    if (c.BitRate >= 0)
      EXPECT_EQ(info.BitRate, c.BitRate);
    else
      EXPECT_GT(info.BitRate, 0);  // the encoder's average
  }
  EXPECT_EQ(TakeLog(), std::vector<LoggedLine>{});
}

// Start time and duration as stored in the stream's time base, and in microseconds
// (rounded to the nearer) unless they carry the no-value marker.
TEST_F(ProbeTest, RescalesStreamTimesToMicroseconds) {
  constexpr int64_t kNone = AV_NOPTS_VALUE;
  const struct {
    const char* File;
    bool Video;
    int64_t StartTime, StartTimeUs, Duration, DurationUs;
  } cases[] = {
      {"clip.mpg", true, 48600, 540000, 180000, 2000000},     // 1/90000
      {"clip.mpg", false, 47698, 529978, 172800, 1920000},
      {"multi.mkv", true, 21, 21000, kNone, -1},               // 1/1000, no stream duration
      {"audio_only.wav", false, kNone, -1, 88200, 2000000},    // 1/44100, no start time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.File << (c.Video ? " video" : " audio"));
    Load(c.File);
    TVideoStreamInfo video;
    TAudioStreamInfo audio;
    Probe.GetVideoStreamInfo(-1, video);
    Probe.GetAudioStreamInfo(-1, audio);
    const std::vector<int64_t> actual =
        c.Video ? std::vector<int64_t>{video.StartTime, video.StartTimeUs, video.Duration, video.DurationUs}
                : std::vector<int64_t>{audio.StartTime, audio.StartTimeUs, audio.Duration, audio.DurationUs};
    EXPECT_EQ(actual, (std::vector<int64_t>{c.StartTime, c.StartTimeUs, c.Duration, c.DurationUs}));
  }
}

TEST_F(ProbeTest, ReadsTheContainerTags) {
  Load("clip.mp4");
  TFileInfo info;
  Probe.GetFileInfo(info);
  EXPECT_STREQ(info.Title, "Test Clip");
  EXPECT_STREQ(info.Author, "Tessavid");
  EXPECT_STREQ(info.Copyright, "none");
  EXPECT_STREQ(info.Comment, "generated");
  EXPECT_STREQ(info.Album, "Samples");
  EXPECT_STREQ(info.Genre, "Test");
  EXPECT_EQ(info.Year, 2009);
  EXPECT_EQ(info.Track, 3);
  // The container duration, in microseconds, may differ from 2 s by up to 50 ms.
  EXPECT_NEAR(double(info.Duration), 2000000.0, 50000.0);
  EXPECT_GE(info.StartTime, 0);
  EXPECT_GT(info.BitRate, 0);

  // No tags at all: empty texts, and -1 for the numbers that have no tag.
  Load("clip.avi");
  // The same record is reused, so this also proves GetFileInfo overwrites the texts left by
  // clip.mp4.
  Probe.GetFileInfo(info);
  for (const char* text : {info.Title, info.Author, info.Copyright, info.Comment, info.Album, info.Genre})
    EXPECT_STREQ(text, "");
  EXPECT_EQ(info.Year, -1);
  EXPECT_EQ(info.Track, -1);
  EXPECT_EQ(info.Timestamp, -1);
  EXPECT_EQ(TakeLog(), std::vector<LoggedLine>{});
}

// ---- failed queries ------------------------------------------------------------------

TEST_F(ProbeTest, QueriesWithoutAFileLogAtInformationLevel) {
  // A query without a file logs at level 1, information, rather than at error level.
  const LoggedLine notLoaded{1, "file not loaded.\n"};
  ExpectCounters(Probe, kEmpty);

  TFileInfo file;
  // Filling with 0x55 proves GetFileInfo writes every byte. Each 512-byte text field and the
  // 32-byte Genre must end up all zero, not just their first character.
  std::memset(&file, 0x55, sizeof file);
  Probe.GetFileInfo(file);
  for (int64_t v : {file.StartTime, file.Duration, file.Timestamp}) EXPECT_EQ(v, -1);
  for (int v : {file.BitRate, file.Year, file.Track}) EXPECT_EQ(v, -1);
  for (const char* text : {file.Title, file.Author, file.Copyright, file.Comment, file.Album})
    EXPECT_EQ(std::string(text, 512), std::string(512, '\0'));
  EXPECT_EQ(std::string(file.Genre, 32), std::string(32, '\0'));

  TAudioStreamInfo audio;
  Probe.GetAudioStreamInfo(0, audio);
  ExpectReset(audio);
  TVideoStreamInfo video;
  Probe.GetVideoStreamInfo(-1, video);
  ExpectReset(video);
  EXPECT_EQ(Probe.FileName(), "");
  EXPECT_EQ(Probe.FileSize(), -1);
  // Exactly five identical lines are expected from all the queries above.
  EXPECT_EQ(TakeLog(), std::vector<LoggedLine>(5, notLoaded));
}

TEST_F(ProbeTest, FailedStreamQueriesLogTheReasonAndLeaveTheResetRecord) {
  const struct {
    const char* File;
    bool Video;
    int Index;
    const char* Text;
  } cases[] = {
      {"video_only.avi", false, -1, "no audio stream.\n"},
      {"audio_only.wav", true, -1, "no video stream.\n"},
      {"multi.mkv", true, 1, "stream #1 is not video stream.\n"},
      {"multi.mkv", false, 0, "stream #0 is not audio stream.\n"},
      {"multi.mkv", false, 3, "stream #3 is not audio stream.\n"},
      {"multi.mkv", true, 4, "stream index #4 is invalid.\n"},
      {"multi.mkv", false, 100, "stream index #100 is invalid.\n"},
      {"subfirst.mkv", true, 0, "stream #0 is not video stream.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Load(c.File);
    TakeLog();
    if (c.Video) {
      TVideoStreamInfo info;
      std::memset(&info, 0x55, sizeof info);
      Probe.GetVideoStreamInfo(c.Index, info);
      ExpectReset(info);
    } else {
      TAudioStreamInfo info;
      std::memset(&info, 0x55, sizeof info);
      Probe.GetAudioStreamInfo(c.Index, info);
      ExpectReset(info);
    }
    EXPECT_EQ(TakeLog(), (std::vector<LoggedLine>{{0, c.Text}}));
  }
}

// ---- loading -------------------------------------------------------------------------

TEST_F(ProbeTest, FailedLoadsLeaveTheProbeEmptyWithTheReason) {
  const std::string missing = Media("no_such_file.avi");
  const struct {
    std::string File;
    std::string Format;
    std::string Error;
  } cases[] = {
      {missing, "", missing + ": no such file or directory"},
      // The format is looked up before anything is opened: the missing file goes unnoticed.
      {missing, "nosuchformat", "Unknown input format: nosuchformat"},
      {Media("hostile/empty.avi"), "", Media("hostile/empty.avi") + ": Unknown format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    Load("clip.avi");
    EXPECT_FALSE(Probe.LoadFile(c.File, c.Format));
    EXPECT_EQ(Probe.LastError(), c.Error);
    ExpectCounters(Probe, kEmpty);
    EXPECT_EQ(Probe.Context(), nullptr);
  }
  // Success leaves the last failure's text in place.
  Load("clip.avi");
  // LastError is not cleared by a later success.
  EXPECT_EQ(Probe.LastError(), Media("hostile/empty.avi") + ": Unknown format");
}

TEST_F(ProbeTest, KeepsTheForcedFormatNameUntilClosed) {
  // FormatName is the name forced in LoadFile, and is empty when none was given. InputFormatName
  // is the name of the demuxer actually used. Close clears both.
  ASSERT_TRUE(Probe.LoadFile(Media("clip.avi"), "avi")) << Probe.LastError();
  EXPECT_EQ(Probe.FormatName(), "avi");
  EXPECT_EQ(Probe.InputFormatName(), "avi");
  Probe.Close();
  EXPECT_EQ(Probe.FormatName(), "");
  EXPECT_EQ(Probe.InputFormatName(), "");

  Load("multi.mkv");
  EXPECT_EQ(Probe.FormatName(), "");
  EXPECT_EQ(Probe.InputFormatName(), "matroska,webm");
}

// Every hostile file either fails to load with a text that names it, or loads and
// answers every query without harm (the sanitizers watch for the harm).
TEST_F(ProbeTest, SurvivesHostileFiles) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(Media("hostile"))) {
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++files;
    if (!Probe.LoadFile(path)) {
      // The text must start with the path and ": ", and must say something after that.
      EXPECT_EQ(Probe.LastError().rfind(path + ": ", 0), 0u) << Probe.LastError();
      EXPECT_GT(Probe.LastError().size(), path.size() + 2);
      ExpectCounters(Probe, kEmpty);
      continue;
    }
    TFileInfo file;
    Probe.GetFileInfo(file);
    // Indexes run from -1, meaning the first of each kind, to one past the last stream, so both
    // edges are queried.
    for (int i = -1; i <= Probe.StreamCount(); ++i) {
      TAudioStreamInfo audio;
      Probe.GetAudioStreamInfo(i, audio);
      TVideoStreamInfo video;
      Probe.GetVideoStreamInfo(i, video);
    }
    EXPECT_GT(Probe.FileSize(), 0);
    EXPECT_FALSE(media::ProbeReport(Probe).empty());
  }
  // Requiring at least 12 entries keeps an empty or partly generated folder from passing.
  EXPECT_GE(files, 12);

  // These five must fail to load.
  for (const char* name : {"empty.avi", "dir.avi", "unreadable_link.avi", "random.mp4", "truncated_05.mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Probe.LoadFile(Media("hostile/") + name));
  }
}

// ---- attached contexts -----------------------------------------------------------------

// Reads a file through a byte stream that cannot tell its size, so the container
// reports none; the context belongs to this fixture, never to a probe.
class SizelessInput {
 public:
  // The I/O context gets no write flag and no write callback. Its buffer comes from av_malloc, as
  // avio_alloc_context requires, because the library may replace it later.
  explicit SizelessInput(const std::string& Path) : File_(std::fopen(Path.c_str(), "rb")) {
    const int bufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(lib::av_malloc(bufferSize));
    Io_ = lib::avio_alloc_context(buffer, bufferSize, 0, File_, Read, nullptr, Seek);
    Context_ = lib::avformat_alloc_context();
    // Setting pb before opening makes avformat_open_input read through this stream. The path only
    // names the context.
    Context_->pb = Io_;
    // A failed open frees the context and sets Context_ to null, which the test asserts against.
    if (lib::avformat_open_input(&Context_, Path.c_str(), nullptr, nullptr) >= 0)
      lib::avformat_find_stream_info(Context_, nullptr);
  }
  ~SizelessInput() {
    lib::avformat_close_input(&Context_);  // leaves the custom byte stream alone
    // Frees the buffer held now, which may not be the one allocated in the constructor.
    if (Io_) lib::av_freep(&Io_->buffer);
    lib::avio_context_free(&Io_);
    if (File_) std::fclose(File_);
  }
  SizelessInput(const SizelessInput&) = delete;
  SizelessInput& operator=(const SizelessInput&) = delete;

  AVFormatContext* Context() const { return Context_; }

 private:
  // Returns AVERROR_EOF when nothing was read, because the byte stream expects an error code and
  // not 0 at the end.
  static int Read(void* Opaque, uint8_t* Buffer, int Size) {
    const size_t n = std::fread(Buffer, 1, size_t(Size), static_cast<FILE*>(Opaque));
    return n ? int(n) : AVERROR_EOF;
  }
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence) {
    // With AVSEEK_FORCE removed, size queries and SEEK_END both fall to ENOSYS, so avio_size
    // reports no size.
    Whence &= ~AVSEEK_FORCE;
    if (Whence != SEEK_SET && Whence != SEEK_CUR) return AVERROR(ENOSYS);  // no size, no end
    FILE* f = static_cast<FILE*>(Opaque);
    if (fseeko(f, Offset, Whence) != 0) return AVERROR(errno);
    // Returns the new position, as the byte stream's seek callback must.
    return ftello(f);
  }

  FILE* File_;
  AVIOContext* Io_ = nullptr;
  AVFormatContext* Context_ = nullptr;
};

// The context still reads packets: none of Close, a new LoadFile or destruction closed it.
void ExpectUsable(AVFormatContext* Context) {
  // Reading one packet and finding both streams shows the context is still open and intact.
  media::PacketPtr packet(lib::av_packet_alloc());
  EXPECT_GE(lib::av_read_frame(Context, packet.get()), 0);
  EXPECT_EQ(Context->nb_streams, 2u);
}

TEST_F(ProbeTest, AttachedContextIsDescribedButNeverClosed) {
  const std::string path = Media("clip.avi");
  SizelessInput input(path);
  ASSERT_NE(input.Context(), nullptr);
  // A negative avio_size proves the container cannot learn the size from its byte stream.
  ASSERT_LT(lib::avio_size(input.Context()->pb), 0);
  {
    TAVProbe probe;
    // The sequence is: describe, Close, attach again, replace it with LoadFile, attach once more,
    // then let the probe's destructor run. After each step the context must still read packets.
    probe.AttachContext(input.Context());
    ExpectCounters(probe, {2, 0, 1, 1, 0, 0, 1, -1});
    EXPECT_EQ(probe.FileName(), path);
    EXPECT_EQ(probe.FileSize(), media::FileSizeOf(path));  // falls back to the size on disk
    // FormatName is empty because no format was forced.
    EXPECT_EQ(probe.FormatName(), "");
    probe.Close();
    ExpectCounters(probe, kEmpty);
    ExpectUsable(input.Context());

    probe.AttachContext(input.Context());
    ASSERT_TRUE(probe.LoadFile(Media("multi.mkv"))) << probe.LastError();
    ExpectUsable(input.Context());
    probe.AttachContext(input.Context());
  }
  ExpectUsable(input.Context());
}

// ---- loads from memory -----------------------------------------------------------------

std::vector<uint8_t> FileBytes(const std::string& Path) {
  // Reads the whole file in binary mode, so the bytes match the file exactly.
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of a file, loaded from memory under the file's name, are described as the
// file is; the probe reads them through its own byte stream and lets go of it on Close.
TEST_F(ProbeTest, MemoryLoadsDescribeWhatFileLoadsDo) {
  for (const char* name : {"clip.mp4", "multi.mkv", "clip.mpg", "interlaced.ts", "audio_only.wav", "cover.mp3",
                           "hostile/truncated_50.mp4", "hostile/random.avi", "hostile/empty.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = Media(name);
    const std::vector<uint8_t> bytes = FileBytes(path);
    TAVProbe fromFile, fromMemory;
    const bool loaded = fromFile.LoadFile(path);
    ASSERT_EQ(fromMemory.LoadMemory(bytes.data(), bytes.size(), path), loaded) << fromMemory.LastError();
    if (!loaded) {
      EXPECT_EQ(fromMemory.LastError().rfind(path + ": ", 0), 0u) << fromMemory.LastError();
      ExpectCounters(fromMemory, kEmpty);
      continue;
    }
    // The JSON reports must match exactly. FileSize is the number of bytes given.
    EXPECT_EQ(media::ProbeReportJson(fromMemory), media::ProbeReportJson(fromFile));
    EXPECT_EQ(fromMemory.FileSize(), int64_t(bytes.size()));
    fromMemory.Close();
    ExpectCounters(fromMemory, kEmpty);
  }
}

// A playlist given from memory has no folder of its own: the files it names are not
// opened, while the same playlist read from disk opens them.
TEST_F(ProbeTest, MemoryLoadsOpenNoOtherFile) {
  // The playlist names interlaced.ts by its full path. Read from disk, it opens that file and
  // reports its two streams.
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + Media("interlaced.ts") +
                               "\n#EXT-X-ENDLIST\n";
  // The process id keeps parallel test runs from sharing the file.
  const std::string onDisk = (fs::temp_directory_path() / ("tessavid-probe-" + std::to_string(getpid()) + ".m3u8")).string();
  std::ofstream(onDisk) << playlist;
  TAVProbe fromFile, fromMemory;
  const bool fileLoaded = fromFile.LoadFile(onDisk);
  // The file is removed before the assertion, so a failed load does not leave it behind.
  fs::remove(onDisk);
  ASSERT_TRUE(fileLoaded) << fromFile.LastError();
  EXPECT_EQ(fromFile.StreamCount(), 2);
  const bool memoryLoaded =
      fromMemory.LoadMemory(reinterpret_cast<const uint8_t*>(playlist.data()), playlist.size(), "list.m3u8");
  // From memory, the load may fail, or succeed with no streams. Either way the named file was not
  // opened.
  EXPECT_TRUE(!memoryLoaded || fromMemory.StreamCount() == 0) << fromMemory.StreamCount();
}

// The alternative tag names, a track "n/total", and the creation time, on a context
// opened here and described through AttachContext.
TEST_F(ProbeTest, ReadsAlternativeTagsAndTheCreationTime) {
  AVFormatContext* raw = nullptr;
  ASSERT_GE(lib::avformat_open_input(&raw, Media("clip.avi").c_str(), nullptr, nullptr), 0);
  // InputContextPtr owns the context, since AttachContext never closes it.
  media::InputContextPtr context(raw);
  // The tags use alternative names: author, year, and a track written as "7/12", of which only 7
  // is kept.
  for (const auto& [key, value] : {std::pair{"author", "Someone"}, {"year", "1999"}, {"track", "7/12"},
                                   {"creation_time", "2009-03-01T12:00:00.000000Z"}})
    ASSERT_GE(lib::av_dict_set(&raw->metadata, key, value, 0), 0);

  Probe.AttachContext(raw);
  TFileInfo info;
  Probe.GetFileInfo(info);
  EXPECT_STREQ(info.Author, "Someone");
  EXPECT_EQ(info.Year, 1999);
  EXPECT_EQ(info.Track, 7);
  // Timestamp is the creation_time tag in Unix seconds, scaled to microseconds.
  EXPECT_EQ(info.Timestamp, 1235908800LL * 1000000);
}

// ---- report ----------------------------------------------------------------------------

TEST_F(ProbeTest, ReportDescribesTheContainerAndEveryStream) {
  // A probe with no file yields an empty report.
  EXPECT_EQ(media::ProbeReport(Probe), "");

  const std::string path = Media("multi.mkv");
  Load("multi.mkv");
  const std::string report = media::ProbeReport(Probe);
  // The header is matched as a regular expression. It requires a duration of 2.0 with two more
  // digits, a size equal to the size on disk, and a positive bit rate with no leading zero. The
  // escaped dot matches a literal point.
  const std::string header = "format: matroska,webm\n"
                             "duration: 2\\.0[0-9]{2}\n"
                             "size: " + std::to_string(media::FileSizeOf(path)) + "\n"
                             "bit_rate: [1-9][0-9]*\n";
  const std::string streams =
      "stream: 0\n  kind: video\n  codec: mpeg4\n  size: 320x240\n  frame_rate: 25\n"
      "stream: 1\n  kind: audio\n  codec: aac\n  sample_rate: 48000\n  channels: 2\n  language: eng\n"
      "stream: 2\n  kind: audio\n  codec: aac\n  sample_rate: 48000\n  channels: 2\n  language: fre\n"
      "stream: 3\n  kind: subtitle\n  codec: subrip\n  language: eng\n";
  // The report is split at the first stream, so the exact stream lines can be compared without the
  // regular expression.
  const size_t split = report.find("stream: 0\n");
  ASSERT_NE(split, std::string::npos) << report;
  EXPECT_TRUE(std::regex_match(report.substr(0, split), std::regex(header))) << report;
  EXPECT_EQ(report.substr(split), streams);
  EXPECT_EQ(TakeLog(), std::vector<LoggedLine>{});
}

}  // namespace
