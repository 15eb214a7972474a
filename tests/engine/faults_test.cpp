// What the file system and the libraries do to a job that other tests cannot make them
// do: a read that fails in the middle of an input (a disk error, a share gone away), a
// file system that refuses the final rename, temporary names that are not free, a
// decoder or encoder that fails at the end of a stream, a stage that fails while the
// others wait. The system calls are replaced in this test program only, and only for the
// files a test names; the library calls through the binding's entry points, only while
// a test arms them.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/ScaleStage.h"
#include "engine/StagedOutput.h"
#include "media/LogLevels.h"
#include "support/StallingServer.h"

namespace fs = std::filesystem;

namespace {

// Reads of the file at FailPath fail with EIO from byte FailAfter on.
std::string FailPath;
std::atomic<int64_t> FailAfter{-1};
// The final rename: 0 works; EINVAL: no RENAME_NOREPLACE and no links (some FUSE and
// shared folders of virtual machines); EPERM: every rename refused.
std::atomic<int> RenameFault{0};

// The thread that reads the input in a staged job, and whether it waits on a condition
// (with nothing full ahead of it: the pause gate).
std::atomic<pid_t> ReaderThread{0};
std::atomic<bool> ReaderWaits{false};

bool IsFailingFile(int Fd) {
  if (FailAfter < 0 || FailPath.empty()) return false;
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(Fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  return n > 0 && std::string(link, size_t(n)) == FailPath;
}

std::string Text(const std::string& Path) {
  std::ifstream In(Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
  static const auto next = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
  if (IsFailingFile(Fd) && lseek(Fd, 0, SEEK_CUR) >= FailAfter) {
    errno = EIO;
    return -1;
  }
  return next(Fd, Buffer, Count);
}

extern "C" int pthread_cond_wait(pthread_cond_t* Cond, pthread_mutex_t* Mutex) {
  static const auto next =
      reinterpret_cast<int (*)(pthread_cond_t*, pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_cond_wait"));
  if (ReaderThread != 0 && gettid() == ReaderThread) ReaderWaits = true;
  return next(Cond, Mutex);
}

extern "C" int renameat2(int OldFolder, const char* Old, int NewFolder, const char* New, unsigned Flags) {
  static const auto next =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(dlsym(RTLD_NEXT, "renameat2"));
  if (RenameFault != 0) {
    errno = RenameFault;
    return -1;
  }
  return next(OldFolder, Old, NewFolder, New, Flags);
}

extern "C" int link(const char* From, const char* To) {
  static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "link"));
  if (RenameFault != 0) {
    errno = EPERM;
    return -1;
  }
  return next(From, To);
}

extern "C" int rename(const char* From, const char* To) {
  static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (RenameFault == EPERM) {
    errno = EPERM;
    return -1;
  }
  return next(From, To);
}

// Faults of the libraries, through the binding's entry points. A decoder that is sent
// the end of its stream, or an encoder sent its flush, is "draining".
enum class TCodecFault { None, DecoderOnceAtEnd, DecoderAlwaysAtEnd, EncoderFlush };
std::atomic<TCodecFault> CodecFault{TCodecFault::None};
std::mutex DrainingLock;
std::set<const AVCodecContext*> Draining;
// Called on the output stage's thread with each picture sent to an encoder; a non-zero
// result is the encoder's refusal.
std::function<int()> OnVideoFrameSent;

decltype(lib::avcodec_send_packet) SavedSendPacket;
decltype(lib::avcodec_receive_frame) SavedReceiveFrame;
decltype(lib::avcodec_send_frame) SavedSendFrame;
decltype(lib::avcodec_receive_packet) SavedReceivePacket;
decltype(lib::av_read_frame) SavedReadFrame;

bool IsDraining(const AVCodecContext* Ctx) {
  std::lock_guard Lock(DrainingLock);
  return Draining.count(Ctx) > 0;
}
void NoteDraining(const AVCodecContext* Ctx, bool Ends) {
  std::lock_guard Lock(DrainingLock);
  if (Ends) Draining.insert(Ctx);
}

int FaultySendPacket(AVCodecContext* Ctx, const AVPacket* Pkt) {
  NoteDraining(Ctx, !Pkt);
  return SavedSendPacket(Ctx, Pkt);
}
int FaultyReceiveFrame(AVCodecContext* Ctx, AVFrame* Frame) {
  const TCodecFault Fault = CodecFault;
  if (IsDraining(Ctx) && (Fault == TCodecFault::DecoderOnceAtEnd || Fault == TCodecFault::DecoderAlwaysAtEnd)) {
    if (Fault == TCodecFault::DecoderOnceAtEnd) {
      std::lock_guard Lock(DrainingLock);
      Draining.erase(Ctx);  // a damaged frame, then the decoder goes on
    }
    return AVERROR_INVALIDDATA;
  }
  return SavedReceiveFrame(Ctx, Frame);
}
int FaultySendFrame(AVCodecContext* Ctx, const AVFrame* Frame) {
  NoteDraining(Ctx, !Frame);
  if (Frame && Ctx->codec_type == AVMEDIA_TYPE_VIDEO && OnVideoFrameSent)
    if (const int Refused = OnVideoFrameSent()) return Refused;
  return SavedSendFrame(Ctx, Frame);
}
int FaultyReceivePacket(AVCodecContext* Ctx, AVPacket* Pkt) {
  if (CodecFault == TCodecFault::EncoderFlush && IsDraining(Ctx)) return AVERROR(EIO);
  return SavedReceivePacket(Ctx, Pkt);
}
int NotedReadFrame(AVFormatContext* Ic, AVPacket* Pkt) {
  ReaderThread = gettid();
  return SavedReadFrame(Ic, Pkt);
}

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }
  void SetUp() override { media::SetLibraryLogLevel(-1); }
  void TearDown() override {
    FailAfter = -1;
    RenameFault = 0;
    Disarm();
  }
  // Puts the faulty entry points in place of the library's own.
  static void Arm() {
    SavedSendPacket = std::exchange(lib::avcodec_send_packet, FaultySendPacket);
    SavedReceiveFrame = std::exchange(lib::avcodec_receive_frame, FaultyReceiveFrame);
    SavedSendFrame = std::exchange(lib::avcodec_send_frame, FaultySendFrame);
    SavedReceivePacket = std::exchange(lib::avcodec_receive_packet, FaultyReceivePacket);
    SavedReadFrame = std::exchange(lib::av_read_frame, NotedReadFrame);
  }
  static void Disarm() {
    if (!SavedSendPacket) return;
    lib::avcodec_send_packet = std::exchange(SavedSendPacket, nullptr);
    lib::avcodec_receive_frame = SavedReceiveFrame;
    lib::avcodec_send_frame = SavedSendFrame;
    lib::avcodec_receive_packet = SavedReceivePacket;
    lib::av_read_frame = SavedReadFrame;
    CodecFault = TCodecFault::None;
    OnVideoFrameSent = nullptr;
    ReaderThread = 0;
    ReaderWaits = false;
    std::lock_guard Lock(DrainingLock);
    Draining.clear();
  }
  TScratchDir Dir;
};

// A read that fails half-way is no end of the input: the job fails saying where, in
// either loop, and keeps the part converted without touching the final name.
TEST_F(Faults, AReadErrorInTheMiddleFailsTheJob) {
  const std::string Source = Dir.File("source.avi");
  fs::copy_file(MediaFile("clip.avi"), Source);
  FailPath = Source;
  FailAfter = int64_t(fs::file_size(Source) / 2);
  for (const int Staged : {0, 1}) {
    SCOPED_TRACE(Staged ? "staged" : "single loop");
    const std::string Final = Dir.File(Staged ? "out1.mkv" : "out0.mkv");
    std::ofstream(Final) << "an earlier output";
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Source)) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Final, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    Job.E.Staged = Staged;
    Job.Run();
    EXPECT_FALSE(Job.E.IsCompleted());
    ASSERT_TRUE(Job.E.IsExceptionRaised());
    const std::string Error = Job.E.GetErrorMessage();
    EXPECT_EQ(Error.rfind("Could not read input #0: Input/output error at ", 0), 0u) << Error;
    EXPECT_NE(Error.find(" of 2.0 s; the part converted is kept as " + Final + ".tessavid.part"), std::string::npos)
        << Error;
    EXPECT_EQ(Text(Final), "an earlier output");
    EXPECT_TRUE(DecodeFile(Job.E.KeptPart()).Opened);
  }
}

// Where the file system has neither RENAME_NOREPLACE nor hard links, a complete output
// still takes its free final name; where it refuses every rename, the finished output
// stays under its temporary name and the failure says where.
TEST_F(Faults, ARefusedRenameKeepsTheFinishedOutput) {
  {
    RenameFault = EINVAL;
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
    ASSERT_TRUE(Job.Output(Dir.File("nolinks.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    Job.E.ReplaceOutput = false;
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
    EXPECT_TRUE(DecodeFile(Dir.File("nolinks.mkv")).Opened);
    EXPECT_FALSE(fs::exists(Dir.File("nolinks.mkv.tessavid.part")));
  }
  {
    RenameFault = EPERM;
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
    ASSERT_TRUE(Job.Output(Dir.File("refused.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    Job.E.ReplaceOutput = false;
    Job.Run();
    EXPECT_FALSE(Job.E.IsCompleted());
    const std::string Part = Dir.File("refused.mkv.tessavid.part");
    EXPECT_EQ(Job.E.GetErrorMessage(), Dir.Path() + ": permission denied; the output is kept as " + Part);
    EXPECT_EQ(Job.E.KeptPart(), Part);
    EXPECT_FALSE(fs::exists(Dir.File("refused.mkv")));
    EXPECT_TRUE(DecodeFile(Part).Opened);
  }
}

// A final name that fits the file system whose temporary name would not gets a shortened
// temporary name; and a replaced read-only file's permissions reach the new file only
// after it is written.
TEST_F(Faults, LongNamesAndReadOnlyFilesAreWritten) {
  const std::string Long = Dir.File(std::string(250, 'x') + ".wav");
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("audio_only.wav")));
  ASSERT_TRUE(Job.Output(Long, {{"acodec", "pcm_s16le"}}));
  Job.Run();
  EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_TRUE(fs::exists(Long));
  EXPECT_LE(fs::path(engine_io::PartName(Long)).filename().string().size(), 255u);
  EXPECT_TRUE(engine_io::IsTemporaryName(engine_io::PartName(Long)));

  const std::string ReadOnly = Dir.File("readonly.wav");
  std::ofstream(ReadOnly) << "old";
  fs::permissions(ReadOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TEngineJob Again;
  ASSERT_TRUE(Again.Input(MediaFile("audio_only.wav")));
  ASSERT_TRUE(Again.Output(ReadOnly, {{"acodec", "pcm_s16le"}}));
  Again.E.ReplaceOutput = true;
  Again.Run();
  EXPECT_TRUE(Again.E.IsCompleted()) << Again.E.GetErrorMessage();
  EXPECT_GT(fs::file_size(ReadOnly), 1000u);
  EXPECT_EQ(fs::status(ReadOnly).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// At the end of the input the decoders give up the frames they hold and the encoders
// theirs (x264 holds dozens for its look-ahead). A damaged frame among the decoder's last
// ones is skipped as one in the middle would be, and the rest still reach the output; a
// decoder that gives nothing more, or an encoder whose flush fails, fails the job rather
// than passing off an output without its end as complete.
TEST_F(Faults, ErrorsAtTheEndOfAStreamNeverCutTheOutputSilently) {
  const TFileReport Source = DecodeFile(MediaFile("clip.avi"));
  const int SourceFrames = Source.First(AVMEDIA_TYPE_VIDEO)->Frames;
  const struct {
    TCodecFault Fault;
    const char* Error;  // empty: the job completes, every picture written
  } Cases[] = {
      {TCodecFault::DecoderOnceAtEnd, ""},
      {TCodecFault::DecoderAlwaysAtEnd, "at its end: the rest of it is lost"},
      {TCodecFault::EncoderFlush, "encoding failed"},
  };
  for (const auto& Case : Cases)
    for (const int Staged : {0, 1}) {
      SCOPED_TRACE(std::to_string(int(Case.Fault)) + (Staged ? " staged" : " single loop"));
      const std::string Final = Dir.File("end" + std::to_string(int(Case.Fault)) + std::to_string(Staged) + ".mkv");
      TEngineJob Job;
      ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
      ASSERT_TRUE(Job.Output(Final, {{"vcodec", "libx264"}, {"acodec", "mp2"}}));
      Job.E.Staged = Staged;
      Arm();
      CodecFault = Case.Fault;
      Job.Run();
      Disarm();
      if (*Case.Error) {
        EXPECT_FALSE(Job.E.IsCompleted());
        EXPECT_TRUE(Job.E.IsExceptionRaised());
        EXPECT_NE(Job.E.GetErrorMessage().find(Case.Error), std::string::npos) << Job.E.GetErrorMessage();
        EXPECT_FALSE(fs::exists(Final));
        continue;
      }
      ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
      const TFileReport Out = DecodeFile(Final);
      ASSERT_TRUE(Out.Opened) << Out.Error;
      EXPECT_EQ(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, SourceFrames);
      EXPECT_NEAR(Out.First(AVMEDIA_TYPE_VIDEO)->End, Out.First(AVMEDIA_TYPE_AUDIO)->End, 0.1);
      EXPECT_TRUE(Job.Logged("Error while decoding stream"));
    }
}

// An output stage that fails while the job is paused does not wait for the reader
// parked in the pause gate: the job ends with the failure, no Resume needed.
TEST_F(Faults, AnOutputFailureWhilePausedEndsTheJob) {
  TEngineJob Job;
  // The reader never runs far ahead (no full queue to wait on), and its decoders have no
  // threads to wait for: the one condition it waits on is the pause gate.
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi"), {{"re", ""}}));
  ASSERT_TRUE(Job.Output(Dir.File("paused.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
  Job.E.Staged = 1;
  Job.E.CodecThreads = 1;
  Arm();
  std::atomic<int> Sent{0};
  OnVideoFrameSent = [&] {
    if (++Sent != 5) return 0;
    // Paused with this picture under way; it fails once the reader waits in the gate.
    Job.E.PauseJob();
    ReaderWaits = false;
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);  // a hang check
    while (!ReaderWaits && std::chrono::steady_clock::now() < Limit) std::this_thread::yield();
    return AVERROR(EIO);
  };
  auto Worker = Job.E.Start(true, 3);
  ASSERT_TRUE(Worker);
  Worker->Resume();
  // A hang check only: without the fix the job waits for a Resume for ever.
  const bool Ended = Worker->WaitFor(std::chrono::seconds(5));
  if (!Ended) Job.E.ResumeJob();
  Worker->Wait();
  Disarm();
  EXPECT_TRUE(Ended) << "the job waited for a Resume";
  EXPECT_TRUE(Job.E.IsExceptionRaised());
  EXPECT_EQ(Job.E.GetErrorMessage(), "Video encoding failed");
  EXPECT_EQ(Job.Terminations, 1);
}

// Every way out of the scaling stage wakes the stages on either side: the reader gone
// without a word (no memory left even for its report), a picture it cannot scale, a
// stop. The output stage never waits for items that will not come.
TEST_F(Faults, EveryWayOutOfTheScalingStageWakesTheOutputStage) {
  enum TWay { ReaderGone, ScalingFails, Stopped };
  for (const TWay Way : {ReaderGone, ScalingFails, Stopped}) {
    SCOPED_TRACE(int(Way));
    TStageQueue In(8, 1 << 20), Out(8, 1 << 20);
    // A target no scaler can make: a picture of no size.
    TScaleStage Stage({TScaleTarget{true, 0, 0, AV_PIX_FMT_YUV420P, 0}}, In, Out);
    std::atomic<bool> Stop{false};
    std::thread Thread([&] { Stage.Run(Stop); });
    struct TJoin {
      std::thread& T;
      TStageQueue& Out;
      ~TJoin() {
        Out.Cancel();
        T.join();
      }
    } Join{Thread, Out};
    if (Way == ReaderGone) In.Cancel();
    if (Way == Stopped) Stop = true;
    if (Way == ScalingFails) {
      TStageItem Item;
      Item.Kind = TStageItem::IsFrame;
      Item.IstIndex = 0;
      Item.Frame.reset(lib::av_frame_alloc());
      Item.Frame->format = AV_PIX_FMT_YUV420P;
      Item.Frame->width = Item.Frame->height = 16;
      ASSERT_EQ(lib::av_frame_get_buffer(Item.Frame.get(), 0), 0);
      ASSERT_TRUE(In.Push(std::move(Item)));
    }
    // A hang check only: the pop gives up after 5 s instead of waiting for ever.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    TStageItem Got;
    const bool Popped = Out.Pop(Got, [&] { return std::chrono::steady_clock::now() > Limit; });
    if (Way == ScalingFails) {
      ASSERT_TRUE(Popped);
      EXPECT_EQ(Got.Kind, TStageItem::IsFailure);
    } else {
      EXPECT_FALSE(Popped);
      EXPECT_TRUE(Out.Cancelled()) << "the output stage was left waiting";
    }
    // The stage cancels its input as it leaves, which may come just after what it passed on.
    while (!In.Cancelled() && std::chrono::steady_clock::now() < Limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(In.Cancelled()) << "the reading stage was left waiting";
  }
}

// An output written to a peer that stopped reading (a network share or a stream server
// gone quiet) waits in the library's write: a stop ends it all the same.
TEST_F(Faults, AStopEndsAWriteThatWaitsOnTheNetwork) {
  // A listener that takes the connection and never reads, with a small window.
  const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Listener, 0);
  const int Small = 4096;
  setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), Size), 0);
  ASSERT_EQ(listen(Listener, 1), 0);
  ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size), 0);
  const std::string Url = "tcp://127.0.0.1:" + std::to_string(ntohs(Address.sin_port));

  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  // Raw pictures: more bytes than the connection's buffers hold.
  ASSERT_TRUE(Job.Output(Url, {{"f", "nut"}, {"vcodec", "rawvideo"}, {"an", ""}})) << Job.E.LastError();
  auto Worker = Job.E.Start(true, 3);
  ASSERT_TRUE(Worker);
  Worker->Resume();
  pollfd Incoming{Listener, POLLIN, 0};
  ASSERT_EQ(poll(&Incoming, 1, 60000), 1);  // a hang check: the job connects at its start
  const int Peer = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
  // Once the first bytes arrived the job no longer waits to connect: a wait on the
  // network is then its write.
  pollfd Arrived{Peer, POLLIN, 0};
  ASSERT_EQ(poll(&Arrived, 1, 60000), 1);  // a hang check
  ASSERT_TRUE(test_support::WaitUntilWaitingOnTheNetwork(getpid()));
  Job.E.StopJob();
  // A hang check only: without an interrupt the write waits for ever.
  const bool Ended = Worker->WaitFor(std::chrono::seconds(5));
  close(Peer);  // lets a job that still waits end
  close(Listener);
  Worker->Wait();
  EXPECT_TRUE(Ended) << "the stop did not end the write";
  EXPECT_EQ(Job.Terminations, 1);
}
