// Opening input files: the option state taken over from each file, the discard switches,
// the start-position seek, the total duration over several inputs, the one-input options
// consumed by the open, and the refusals of names that are not media files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/FFmpeg.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"

namespace fs = std::filesystem;

namespace {

// Folder of the test media, fixed at build time by TESSAVID_TEST_MEDIA_DIR; Media joins a file
// name to it with a slash, so every case that uses Media reads from that one folder.
const std::string kMedia = TESSAVID_TEST_MEDIA_DIR;
std::string Media(const std::string& Name) { return kMedia + "/" + Name; }

// Opens the engine's protected state to the tests.
struct Engine : TCustomFFmpeg {
  using TCustomFFmpeg::InputFiles;
  using TCustomFFmpeg::InputTsOffsets;
  using TCustomFFmpeg::Opt;
};

// Each test gets a fresh Engine with its contexts initialised and an empty scratch folder, so no
// option state or input table carries over from an earlier test.
class InputTest : public ::testing::Test {
 protected:
  // The libraries are loaded once for the whole suite, and a load failure stops it with the
  // library's own error text; the quiet log level keeps the library's messages about the damaged
  // and truncated files below out of the test output.
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
    lib::av_log_set_level(AV_LOG_QUIET);
  }
  void SetUp() override {
    engine = std::make_unique<Engine>();
    engine->InitContexts();
    // The process id in the folder name keeps two test processes running at the same time from
    // sharing, and then deleting, each other's scratch files.
    scratch = fs::temp_directory_path() / ("tessavid_input_test_" + std::to_string(getpid()));
    fs::create_directories(scratch);
  }
  void TearDown() override {
    // The engine is dropped before the folder is removed, so nothing the engine still holds points
    // into a folder that is already gone.
    engine.reset();
    fs::remove_all(scratch);
  }
  std::unique_ptr<Engine> engine;
  fs::path scratch;
};

// One expected row: the option state that OpenInputFile must leave behind after opening File,
// checked field by field in the loop below.
struct TakenOver {
  const char* File;
  int Width, Height;
  double FrameRate;  // 0: no video
  float Aspect;
  int SampleRate, Channels;
  AVPixelFormat PixFmt;
  AVSampleFormat SampleFmt;  // AV_SAMPLE_FMT_NONE: no audio
};

TEST_F(InputTest, OptionStateIsTakenOverFromEachFile) {
  // odd.avi and audio_only.wav show the two fallbacks: a file without audio keeps the 8000 Hz mono
  // set before the open, and a file without video leaves width, height and aspect at 0 and the
  // pixel format at AV_PIX_FMT_NONE.
  const TakenOver cases[] = {
      {"clip.avi", 320, 240, 25, 4.0f / 3, 44100, 2, AV_PIX_FMT_YUV420P, AV_SAMPLE_FMT_NONE},
      {"clip.mp4", 320, 240, 25, 4.0f / 3, 48000, 2, AV_PIX_FMT_YUV420P, AV_SAMPLE_FMT_FLTP},
      {"clip.mpg", 352, 288, 25, 352.0f / 288, 48000, 2, AV_PIX_FMT_YUV420P, AV_SAMPLE_FMT_NONE},
      {"odd.avi", 175, 97, 25, 175.0f / 97, 8000, 1, AV_PIX_FMT_YUV420P, AV_SAMPLE_FMT_NONE},  // no audio
      {"audio_only.wav", 0, 0, 0, 0.0f, 44100, 2, AV_PIX_FMT_NONE, AV_SAMPLE_FMT_S16},
  };
  // Each row gets its own Engine rather than the fixture's, so what one file hands over cannot
  // hide a missing hand-over from the next file.
  for (const TakenOver& c : cases) {
    SCOPED_TRACE(c.File);
    Engine e;
    e.InitContexts();
    e.Opt.AudioSampleRate = 8000;  // overwritten by a file with audio, kept by one without
    e.Opt.AudioChannels = 1;
    ASSERT_TRUE(e.OpenInputFile(Media(c.File))) << e.LastError();
    const TOptionState& o = e.Opt;
    EXPECT_EQ(o.FrameWidth, c.Width);
    EXPECT_EQ(o.FrameHeight, c.Height);
    EXPECT_NEAR(o.FrameAspectRatio, c.Aspect, 0.01);
    EXPECT_EQ(o.FramePixFmt, c.PixFmt);
    // A zero FrameRate in the row marks a file without video, whose rate is not checked at all.
    if (c.FrameRate > 0) {
      EXPECT_NEAR(av_q2d(o.FrameRate), c.FrameRate, 0.01);
    }
    EXPECT_EQ(o.AudioSampleRate, c.SampleRate);
    EXPECT_EQ(o.AudioChannels, c.Channels);
    // AV_SAMPLE_FMT_NONE in the row skips the sample-format check, even for files such as clip.avi
    // that do have audio.
    if (c.SampleFmt != AV_SAMPLE_FMT_NONE) {
      EXPECT_EQ(o.AudioSampleFmt, c.SampleFmt);
    }
    // One decoder context per stream, filled from the stream's parameters.
    const TInputFile& in = e.InputFiles.at(0);
    // The decoder contexts are indexed like the streams, so their count must equal nb_streams
    // before the per-stream loop may index both.
    ASSERT_EQ(in.Codecs.size(), in.get()->nb_streams);
    for (unsigned i = 0; i < in.get()->nb_streams; i++)
      EXPECT_EQ(in.Codecs[i]->codec_id, in.get()->streams[i]->codecpar->codec_id);
  }
}

// Raw formats have no header: the demuxer takes sample rate, channels, size, pixel
// format and rate from the options, and they flow back unchanged.
TEST_F(InputTest, RawInputsTakeTheirParametersFromTheOptions) {
  // 22050 samples of 2 bytes each give exactly one second of mono s16le audio at 22050 Hz, so the
  // duration expected below is 1000 ms.
  std::ofstream(scratch / "tone.raw", std::ios::binary) << std::string(22050 * 2, '\0');
  // A 32x16 yuv420p frame takes 32*16*3/2 = 768 bytes, so the file holds 5 frames; at 5 frames per
  // second that is one second.
  std::ofstream(scratch / "frames.yuv", std::ios::binary) << std::string(32 * 16 * 3 / 2 * 5, '\x80');
  {
    Engine e;
    e.InitContexts();
    // s16le has no header to probe, so the open can only work if the format is forced and the rate
    // and channel count come from the options.
    e.Opt.InputFormat = lib::av_find_input_format("s16le");
    e.Opt.AudioSampleRate = 22050;
    e.Opt.AudioChannels = 1;
    ASSERT_TRUE(e.OpenInputFile((scratch / "tone.raw").string())) << e.LastError();
    EXPECT_EQ(e.InputFiles[0].get()->streams[0]->codecpar->sample_rate, 22050);
    EXPECT_EQ(e.InputFiles[0].get()->streams[0]->codecpar->ch_layout.nb_channels, 1);
    // Durations are in milliseconds: 44100 bytes / 2 bytes per sample / 22050 Hz = 1 s = 1000.
    EXPECT_EQ(e.TotalOutputDuration(), 1000);
  }
  Engine e;
  e.InitContexts();
  e.Opt.InputFormat = lib::av_find_input_format("rawvideo");
  e.Opt.FrameWidth = 24;
  e.Opt.FramePadLeft = 8;  // the size handed over includes the padding
  e.Opt.FrameHeight = 16;
  e.Opt.FramePixFmt = AV_PIX_FMT_YUV420P;
  e.Opt.FrameRate = {5, 1};
  // The file is written for a 32-pixel width, so the open only reads whole frames if the width
  // handed to the demuxer is 24 plus the 8 pixels of padding.
  ASSERT_TRUE(e.OpenInputFile((scratch / "frames.yuv").string())) << e.LastError();
  // The width taken back from the file is the padded 32, not the 24 set in the options.
  EXPECT_EQ(e.Opt.FrameWidth, 32);
  EXPECT_EQ(e.Opt.FrameHeight, 16);
  EXPECT_EQ(e.Opt.FramePixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(av_cmp_q(e.Opt.FrameRate, AVRational{5, 1}), 0);
  // 5 frames at 5 frames per second make 1000 ms.
  EXPECT_EQ(e.TotalOutputDuration(), 1000);
}

TEST_F(InputTest, SwitchesDiscardTheirStreams) {
  // One switch case: Switch points at the option field the switch sets, Value is written there,
  // and the three AVDiscard fields are the levels expected on the video, audio and subtitle
  // streams.
  struct Case {
    const char* Name;
    int32_t TOptionState::*Switch;
    int Value;
    AVDiscard Video, Audio, Subtitle;
  };
  // vdt only lowers the video stream to AVDISCARD_NONKEY; every other stream keeps
  // AVDISCARD_DEFAULT.
  const Case cases[] = {
      {"vn", &TOptionState::VideoDisable, 1, AVDISCARD_ALL, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT},
      {"an", &TOptionState::AudioDisable, 1, AVDISCARD_DEFAULT, AVDISCARD_ALL, AVDISCARD_DEFAULT},
      {"sn", &TOptionState::SubtitleDisable, 1, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_ALL},
      {"vdt", &TOptionState::VideoDiscard, AVDISCARD_NONKEY, AVDISCARD_NONKEY, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Engine e;
    e.InitContexts();
    // The member pointer writes the one field under test, so each case differs from the plain open
    // in exactly one option.
    e.Opt.*c.Switch = c.Value;
    ASSERT_TRUE(e.OpenInputFile(Media("multi.mkv"))) << e.LastError();
    const AVFormatContext* ic = e.InputFiles.at(0).get();
    // multi.mkv must have four streams, taken here as video, two audio and one subtitle in that
    // order; both audio streams must get the audio level.
    ASSERT_EQ(ic->nb_streams, 4u);
    EXPECT_EQ(ic->streams[0]->discard, c.Video);
    EXPECT_EQ(ic->streams[1]->discard, c.Audio);
    EXPECT_EQ(ic->streams[2]->discard, c.Audio);
    EXPECT_EQ(ic->streams[3]->discard, c.Subtitle);
  }
  // vn wins over a discard level.
  engine->Opt.VideoDisable = 1;
  engine->Opt.VideoDiscard = AVDISCARD_NONKEY;
  ASSERT_TRUE(engine->OpenInputFile(Media("clip.avi")));
  EXPECT_EQ(engine->InputFiles[0].get()->streams[0]->discard, AVDISCARD_ALL);
}

TEST_F(InputTest, StartPositionIsSoughtOnceAndConsumed) {
  // StartTime is in microseconds: 1000000 asks for a seek to 1 s.
  engine->Opt.StartTime = 1000000;
  ASSERT_TRUE(engine->OpenInputFile(Media("clip.avi"))) << engine->LastError();
  // The start position is used up by the open that sought it, so a later input is not sought
  // again.
  EXPECT_EQ(engine->Opt.StartTime, 0);
  AVFormatContext* ic = engine->InputFiles[0].get();
  // A file that reports no start time is treated as starting at 0.
  const int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
  // The expected offset moves the timestamps back by both the requested start and the file's own
  // start time.
  EXPECT_EQ(engine->InputTsOffsets[0], -(1000000 + start));

  // Reading one packet right after the open shows where the demuxer stands after the seek.
  media::PacketPtr pkt(lib::av_packet_alloc());
  ASSERT_EQ(lib::av_read_frame(ic, pkt.get()), 0);
  // A packet without pts falls back to its dts.
  const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  // The timestamp is turned into seconds with its own stream's time base, since the streams of a
  // file can use different time bases.
  const double seconds = ts * av_q2d(ic->streams[pkt->stream_index]->time_base);
  EXPECT_GT(seconds, 0.4);  // a key frame at or shortly before 1 s, not the start
  EXPECT_LE(seconds, 1.05);

  // The next input is not sought: its offset is itsoffset less its own start time.
  engine->Opt.InputTsOffset = 500000;
  ASSERT_TRUE(engine->OpenInputFile(Media("multi.mkv")));
  const int64_t start2 = engine->InputFiles[1].get()->start_time;
  EXPECT_EQ(engine->InputTsOffsets[1], 500000 - (start2 == AV_NOPTS_VALUE ? 0 : start2));
}

TEST_F(InputTest, TotalOutputDurationIsTheLongestInput) {
  // Both orders are tried, so the result must be the longest input and not merely the first or the
  // last one opened.
  for (const auto& order : {std::pair{"clip.avi", "tsjump.mkv"}, std::pair{"tsjump.mkv", "clip.avi"}}) {
    Engine e;
    e.InitContexts();
    // With no inputs and no recording time the total is -1.
    EXPECT_EQ(e.TotalOutputDuration(), -1);
    ASSERT_TRUE(e.OpenInputFile(Media(order.first)));
    ASSERT_TRUE(e.OpenInputFile(Media(order.second)));
    EXPECT_GT(e.TotalOutputDuration(), 20000) << order.first;  // the jump makes tsjump.mkv ~22 s
    EXPECT_LT(e.TotalOutputDuration(), 25000) << order.first;
  }
}

TEST_F(InputTest, OneInputOptionsAreConsumedOnSuccessAndFailure) {
  // One file that opens and one that does not exist: the one-input options must be cleared on both
  // paths.
  for (const std::string& name : {Media("clip.avi"), Media("no_such_file.avi")}) {
    SCOPED_TRACE(name);
    Engine e;
    e.InitContexts();
    // A null InputFormat leaves the format to the library's probing.
    e.Opt.InputFormat = nullptr;
    e.Opt.OutputFormat = lib::av_guess_format("avi", nullptr, nullptr);
    e.Opt.VideoChannel = 3;
    e.Opt.RateEmu = 1;
    e.Opt.VideoCodecName = "mpeg4";
    e.Opt.AudioCodecName = "mp3float";
    e.Opt.InputTsOffset = 7;
    e.OpenInputFile(name);
    EXPECT_EQ(e.Opt.OutputFormat, nullptr);
    EXPECT_EQ(e.Opt.VideoChannel, 0);
    EXPECT_EQ(e.Opt.RateEmu, 0);
    EXPECT_TRUE(e.Opt.VideoCodecName.empty());
    EXPECT_TRUE(e.Opt.AudioCodecName.empty());
    // InputTsOffset survives the open, while the fields checked before it are reset.
    EXPECT_EQ(e.Opt.InputTsOffset, 7);  // not a one-input option
  }
  // A decoder name the library does not know fails before anything is opened.
  engine->Opt.VideoCodecName = "no_such_decoder";
  EXPECT_FALSE(engine->OpenInputFile(Media("clip.avi")));
  EXPECT_NE(engine->LastError().find("no_such_decoder"), std::string::npos) << engine->LastError();
  // The count of 0 shows that the early failure added nothing to the input table.
  EXPECT_EQ(engine->InputFileCount(), 0);
  // The decoder name is used up even though the open failed.
  EXPECT_TRUE(engine->Opt.VideoCodecName.empty());
}

TEST_F(InputTest, NamesThatAreNoMediaFileFailWithTheirText) {
  // A text file with an unknown extension, for the "Unknown format" case.
  std::ofstream(scratch / "notes.xyz") << "plain text, no media here\n";
  // mkfifo gives a named pipe carrying a media extension; the case below expects it to be refused
  // as "not a regular file".
  ASSERT_EQ(mkfifo((scratch / "pipe.avi").c_str(), 0600), 0);
  struct Case {
    std::string Name, Text;
  };
  // Every message is the name as given, a colon, a space and the reason; hostile/dir.avi is a
  // directory in the media folder and /dev/null is a device.
  const Case cases[] = {
      {Media("no_such_file.avi"), Media("no_such_file.avi") + ": no such file or directory"},
      {(scratch / "notes.xyz").string(), (scratch / "notes.xyz").string() + ": Unknown format"},
      {Media("hostile/dir.avi"), Media("hostile/dir.avi") + ": is a directory"},
      {(scratch / "pipe.avi").string(), (scratch / "pipe.avi").string() + ": not a regular file"},
      {"/dev/null", "/dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(engine->OpenInputFile(c.Name)) << c.Name;
    EXPECT_EQ(engine->LastError(), c.Text);
  }
  // None of the refused names takes a slot in the input table.
  EXPECT_EQ(engine->InputFileCount(), 0);
}

TEST_F(InputTest, HostileFilesGiveAClearResult) {
  // Empty, truncated, random, unreadable and badly headed files may either open or fail; the test
  // only asks that the count matches the result and that a failure leaves an error text.
  for (const char* name : {"empty.avi", "truncated_05.mp4", "truncated_50.mp4", "truncated_90.mp4",
                           "truncated_05.avi", "truncated_50.avi", "truncated_90.avi", "random.avi",
                           "random.mp4", "unreadable.avi", "unreadable_link.avi", "garbage_header.mkv"}) {
    Engine e;
    e.InitContexts();
    const bool opened = e.OpenInputFile(Media(std::string("hostile/") + name));
    EXPECT_EQ(e.InputFileCount(), opened ? 1 : 0) << name;
    if (!opened) {
      EXPECT_FALSE(e.LastError().empty()) << name;
    }
  }
}

TEST_F(InputTest, ALocalFileNamedLikeAProtocolIsOpenedAsAFile) {
  // The file name "pipe:0" reads like a protocol URL, but here it is a real copy of clip.avi in
  // the scratch folder.
  fs::copy_file(Media("clip.avi"), scratch / "pipe:0");
  const fs::path previous = fs::current_path();
  // The relative name "pipe:0" only resolves to the copy while the scratch folder is the working
  // folder.
  fs::current_path(scratch);
  const bool opened = engine->OpenInputFile("pipe:0");
  // The old working folder comes back before the assertion, so a failing open does not leave the
  // process inside the folder TearDown removes.
  fs::current_path(previous);
  ASSERT_TRUE(opened) << engine->LastError();
  // 320 is clip.avi's width, showing that the copy was read and not some other input.
  EXPECT_EQ(engine->Opt.FrameWidth, 320);
}

TEST_F(InputTest, InputTableIsBounded) {
  // MAX_FILE_COUNT opens of the same file must all succeed.
  for (int i = 0; i < MAX_FILE_COUNT; i++) ASSERT_TRUE(engine->OpenInputFile(Media("audio_only.wav"))) << i;
  EXPECT_FALSE(engine->OpenInputFile(Media("audio_only.wav")));
  // The message names the limit of 20 inputs and starts with the refused file name.
  EXPECT_EQ(engine->LastError(), Media("audio_only.wav") + ": too many input files (at most 20)");
  EXPECT_EQ(engine->InputFileCount(), MAX_FILE_COUNT);
}

}  // namespace
