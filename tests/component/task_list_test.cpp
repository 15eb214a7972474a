// The task list and the records: adding, renumbering, output errors, the extra-option
// lines, the order in which record fields, extra options and target presets take
// effect, hook time ranges, the properties, and library log lines routed through the
// bridge (the probe's, and those of two threads logging partial lines at once).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <thread>

#include "component/ComponentSupport.h"
#include "engine/DecodeCheck.h"
#include "engine/StagedOutput.h"
#include "media/AVCodecHlpr.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

using namespace component_test;
using namespace std::chrono_literals;

namespace {

// Reads the engine's output tables, which only its stages see.
struct TPeek : TCustomFFmpeg {
  using TCustomFFmpeg::Opt;
  using TCustomFFmpeg::OutputFiles;
};
// Naming &TPeek::Opt gives a pointer to the protected member that TCustomFFmpeg itself declares,
// because the using-declaration only makes it reachable. It is applied to E directly, so E need
// not be a TPeek and no TPeek object is ever made.
const TOptionState& OptionsOf(const TCustomFFmpeg& E) { return E.*(&TPeek::Opt); }
// Returns the codec id of the first non-null codec of the given media type, searching each output
// file in turn. It returns AV_CODEC_ID_NONE when nothing matches, which includes an engine whose
// output was never set.
AVCodecID OutputCodec(const TCustomFFmpeg& E, AVMediaType Type) {
  const std::vector<TOutputFile>& Files = E.*(&TPeek::OutputFiles);
  for (const TOutputFile& F : Files)
    for (const auto& C : F.Codecs)
      if (C && C->codec_type == Type) return C->codec_id;
  return AV_CODEC_ID_NONE;
}

// Checks the converter's defaults on a fresh object and what each setter reads back for values in
// and out of range.
TEST(ConverterProperties, DefaultsAndClamping) {
  TConverter Conv;
  EXPECT_EQ(Conv.Version(), "2.2c");
  EXPECT_EQ(Conv.LogLevel(), llInfo);
  EXPECT_EQ(Conv.ThreadPriority(), 3);
  EXPECT_FALSE(Conv.PreviewFrames());
  EXPECT_EQ(Conv.ProgressInterval(), 500);
  // Each pair is the value set and the value read back. 50 and -5 both read as 100, while 100, 101
  // and 250 stay as set, so in these cases anything under 100 is raised to 100.
  for (auto [set, read] : {std::pair{50, 100}, {100, 100}, {101, 101}, {250, 250}, {-5, 100}}) {
    Conv.SetProgressInterval(set);
    EXPECT_EQ(Conv.ProgressInterval(), read) << set;
  }
  // In the cases shown the priority is held to 0..3: 7 reads back as 3 and -1 as 0.
  Conv.SetThreadPriority(7);
  EXPECT_EQ(Conv.ThreadPriority(), 3);
  Conv.SetThreadPriority(-1);
  EXPECT_EQ(Conv.ThreadPriority(), 0);
  EXPECT_EQ(Conv.TaskCount(), 0);
  Conv.StartTasks(1);  // an empty list starts nothing and raises nothing
  EXPECT_EQ(Conv.TasksEnded(), 0);
}

// llQuiet gives library level -1, llDebug gives 2 and llInfo gives threshold 1. A task added while
// the level is llQuiet carries Verbose -1 in its own options.
TEST_F(ComponentTest, LogLevelSetsTheLibraryLevelAndEachTasksVerbosity) {
  Conv.SetLogLevel(llQuiet);
  EXPECT_EQ(media::GetLibraryLogLevel(), -1);
  EXPECT_EQ(media::LibraryLogThreshold(), -1);
  const int i = AddTask("out.avi");
  EXPECT_EQ(OptionsOf(Conv.Engines(i)).Verbose, -1);
  Conv.SetLogLevel(llDebug);
  EXPECT_EQ(media::GetLibraryLogLevel(), 2);
  EXPECT_EQ(media::LibraryLogThreshold(), 2);
  Conv.SetLogLevel(llInfo);
  EXPECT_EQ(media::LibraryLogThreshold(), 1);
}

// A caller's record with an empty FileName receives the opened path, and the engine keeps a copy
// of its own.
TEST_F(ComponentTest, AddInputTaskFillsTheCallersEmptyFileNameAndKeepsItsCopy) {
  TInputOptions I;
  const int i = Conv.AddInputTask(Media("clip.avi"), &I);
  ASSERT_EQ(i, 0) << Conv.LastError();
  EXPECT_EQ(I.FileName, Media("clip.avi"));
  EXPECT_EQ(Conv.Engines(0).InputOptions.FileName, Media("clip.avi"));
  EXPECT_EQ(Conv.Engines(0).InputProbe.VideoStreamCount(), 1) << "the probe describes the opened input";

  // A name the caller has already set is left as it is, and the task is still added at index 1.
  TInputOptions Named;
  Named.FileName = "kept.avi";
  ASSERT_EQ(Conv.AddInputTask(Media("clip.avi"), &Named), 1);
  EXPECT_EQ(Named.FileName, "kept.avi");
}

// The cases are a missing file, a file that does not open as media, a bad extra-option value and
// an unknown forced format. Each must return -1 with a message and leave the one earlier task
// alone.
TEST_F(ComponentTest, AddInputTaskFailuresLeaveTheListUnchanged) {
  AddTask("first.avi");
  const struct {
    std::string File;
    std::string Ext;
    std::string Format;
  } cases[] = {
      {Media("missing.avi"), "", ""},
      {Media("hostile/random.avi"), "", ""},
      {Media("clip.avi"), "v=abc", ""},          // an extra option with a bad value
      {Media("clip.avi"), "", "no_such_format"},  // an unknown forced format
  };
  for (const auto& c : cases) {
    TInputOptions I;
    I.ExtOptions = c.Ext;
    I.FileFormat = c.Format;
    EXPECT_EQ(Conv.AddInputTask(c.File, &I), -1) << c.File << " " << c.Ext << " " << c.Format;
    EXPECT_FALSE(Conv.LastError().empty());
    EXPECT_EQ(Conv.TaskCount(), 1);
  }
  // The unknown-format message is checked word for word apart from the table, because the loop
  // only demands some text.
  TInputOptions I;
  I.FileFormat = "no_such_format";
  Conv.AddInputTask(Media("clip.avi"), &I);
  EXPECT_EQ(Conv.LastError(), "Unknown input format: no_such_format");
}

// After task 0 of three is removed, the two that remain move down. Their Index fields become 0 and
// 1 and they keep their outputs out1 and out2.
TEST_F(ComponentTest, RemoveTaskRenumbersTheTasksAfterIt) {
  for (int i = 0; i < 3; ++i) AddTask("out" + std::to_string(i) + ".avi");
  Conv.RemoveTask(0);
  ASSERT_EQ(Conv.TaskCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Conv.Engines(i).Index, i);
    EXPECT_EQ(Conv.Engines(i).OutputOptions.FileName, OutFile("out" + std::to_string(i + 1) + ".avi"));
  }
  // Two tasks are left, so index 2 is past the end and throws rather than returning quietly.
  EXPECT_THROW(Conv.RemoveTask(2), std::out_of_range);
  Conv.ClearTasks();
  EXPECT_EQ(Conv.TaskCount(), 0);
  EXPECT_EQ(Conv.LastError(), "");
}

// An index with no task throws out_of_range; the other failures below return false instead.
TEST_F(ComponentTest, SetTaskOutputErrors) {
  ASSERT_EQ(Conv.AddInputTask(Media("clip.avi")), 0);
  EXPECT_THROW(Conv.SetTaskOutput(1, OutFile("x.avi")), std::out_of_range);

  // A 321x240 frame fails because its width is odd, and CropTop 3 fails for the same reason on the
  // top band.
  const struct {
    std::string File;
    std::function<void(TOutputOptions&)> Set;
    std::string Error;  // empty: any text
  } cases[] = {
      {(Out / "no/such/folder/x.avi").string(), [](TOutputOptions&) {}, ""},
      {OutFile("x.avi"), [](TOutputOptions& O) { O.FrameSize = "abc"; }, "Incorrect frame size"},
      {OutFile("x.avi"), [](TOutputOptions& O) { O.FrameSize = "321x240"; }, "Frame size must be a multiple of 2"},
      {OutFile("x.avi"), [](TOutputOptions& O) { O.FrameRate = "x"; }, "Incorrect frame rate"},
      {OutFile("x.avi"), [](TOutputOptions& O) { O.CropTop = 3; }, "Top crop size must be a multiple of 2"},
      {OutFile("x.avi"), [](TOutputOptions& O) { O.ExtOptions = "threads=2"; }, "TODO: option - threads"},
  };
  for (const auto& c : cases) {
    TOutputOptions O;
    c.Set(O);
    EXPECT_FALSE(Conv.SetTaskOutput(0, c.File, &O)) << c.File;
    // An empty Error in the table accepts any non-empty message.
    if (c.Error.empty())
      EXPECT_FALSE(Conv.LastError().empty());
    else
      EXPECT_EQ(Conv.LastError(), c.Error);
    EXPECT_EQ(Conv.TaskCount(), 1) << "a failed output leaves the task listed";
  }
}

// Adding a task writes nothing, and no output of the list may be written over an input
// of the list (by any spelling or link) or over another task's output.
TEST_F(ComponentTest, AddingWritesNothingAndNoOutputReplacesAnInput) {
  // One file under three names: a copy, a symbolic link to it and a hard link to it, so the clash
  // checks below must compare files, not strings.
  fs::copy_file(Media("clip.avi"), OutFile("a.avi"));
  ASSERT_EQ(symlink("a.avi", OutFile("link.avi").c_str()), 0);
  ASSERT_EQ(link(OutFile("a.avi").c_str(), OutFile("hard.avi").c_str()), 0);
  // Adding a task and setting its output create neither the output nor its part file.
  ASSERT_EQ(AddTask("out.avi"), 0);
  EXPECT_FALSE(fs::exists(OutFile("out.avi")));
  EXPECT_FALSE(fs::exists(OutFile("out.avi.part")));

  // a.avi becomes the input of task 1, while task 0 still has its output.
  ASSERT_EQ(Conv.AddInputTask(OutFile("a.avi")), 1);
  const std::string replaced = ": the output would replace the input " + OutFile("a.avi");
  // The spellings of a.avi tried are the plain path, the file: prefix, a path through the symbolic
  // link with ./ in it, and the hard link. The last name, "a", clashes only through its part file.
  for (const std::string& Name : {OutFile("a.avi"), "file:" + OutFile("a.avi"), OutFile("./link.avi"),
                                  OutFile("hard.avi"), OutFile("a")}) {
    TOutputOptions O = Avi();
    // The part name of "a" is listed as the input of a third task at index 2. Setting that task's
    // output to "a" must then fail and name the part file as the input.
    if (Name == OutFile("a")) {  // its temporary file would be the input
      const std::string part = engine_io::PartName(OutFile("a"));
      fs::copy_file(Media("clip.avi"), part);
      ASSERT_EQ(Conv.AddInputTask(part), 2);
      EXPECT_FALSE(Conv.SetTaskOutput(2, Name, &O));
      EXPECT_EQ(Conv.LastError(), Name + ": the output would replace the input " + part);
      continue;
    }
    // The first task's output is the new input of another task, whichever comes first.
    EXPECT_FALSE(Conv.SetTaskOutput(0, Name, &O)) << Name;
    EXPECT_EQ(Conv.LastError(), Name + replaced);
  }
  // Task 0 already writes out.avi, so task 1 may not. Messages number tasks from 1, which is why
  // index 0 appears as "task 1".
  TOutputOptions O = Avi();
  EXPECT_FALSE(Conv.SetTaskOutput(1, OutFile("out.avi"), &O));
  EXPECT_EQ(Conv.LastError(), OutFile("out.avi") + ": task 1 of the list writes this file already");
  // Once a file exists under that name, listing it as an input is refused too, since task 0 would
  // write over it.
  std::ofstream(OutFile("out.avi")) << "earlier";
  EXPECT_EQ(Conv.AddInputTask(OutFile("out.avi")), -1);
  EXPECT_EQ(Conv.LastError(), OutFile("out.avi") + ": this file is the output of task 1 of the list");
  // a.avi still has the clip's size, so none of the refused outputs wrote to it.
  EXPECT_EQ(fs::file_size(OutFile("a.avi")), fs::file_size(Media("clip.avi")));
}

// Preparing opens and checks an input off the list; listing it checks it against the
// list as it is by then, since another task may have claimed the file meanwhile.
TEST_F(ComponentTest, APreparedInputIsCheckedAgainstTheListWhenItIsListed) {
  // A prepared task is opened and checked but not listed, so its Index is -1 and the task count
  // stays 0.
  fs::copy_file(Media("clip.avi"), OutFile("x.avi"));
  std::string error;
  std::unique_ptr<TFFmpeg> prepared = Conv.PrepareInputTask(OutFile("x.avi"), nullptr, error);
  ASSERT_TRUE(prepared) << error;
  EXPECT_EQ(prepared->Index, -1);
  EXPECT_EQ(Conv.TaskCount(), 0) << "preparing lists nothing";
  // A missing file gives a null task and fills the error text instead of LastError.
  EXPECT_FALSE(Conv.PrepareInputTask(OutFile("missing.avi"), nullptr, error));
  EXPECT_FALSE(error.empty());

  ASSERT_EQ(AddTask("./x.avi"), 0);  // now the list writes it
  const std::string written = ": this file is the output of task 1 of the list";
  // AddPreparedTask checks again at listing time. Task 0 has claimed x.avi through the spelling
  // "./x.avi" since it was prepared, so listing it fails.
  EXPECT_EQ(Conv.AddPreparedTask(std::move(prepared)), -1);
  EXPECT_EQ(Conv.LastError(), OutFile("x.avi") + written);
  EXPECT_FALSE(Conv.PrepareInputTask(OutFile("x.avi"), nullptr, error)) << "refused before it is opened";
  EXPECT_EQ(error, OutFile("x.avi") + written);
  // A null prepared task is refused and the list keeps its one task.
  EXPECT_EQ(Conv.AddPreparedTask(nullptr), -1);
  EXPECT_EQ(Conv.TaskCount(), 1);

  // A task that leaves the list frees its files; those after it keep theirs.
  ASSERT_EQ(AddTask("y.avi"), 1);
  // Removing task 0 frees x.avi. The y.avi task moves to index 0 and keeps its claim, so the y.avi
  // refusal names it "task 1".
  Conv.RemoveTask(0);
  prepared = Conv.PrepareInputTask(OutFile("x.avi"), nullptr, error);
  ASSERT_TRUE(prepared) << error;
  EXPECT_EQ(Conv.AddPreparedTask(std::move(prepared)), 1);
  EXPECT_EQ(Conv.AddInputTask(OutFile("y.avi")), -1);
  EXPECT_EQ(Conv.LastError(), OutFile("y.avi") + written);
  EXPECT_EQ(Conv.TaskFiles(1).InputPath, OutFile("x.avi"));
}

// Tasks appended while the list runs join the run: no more than MaxParallel run at once,
// and the all-done event waits for them.
TEST_F(ComponentTest, TasksAddedWhileRunningJoinTheRun) {
  // The hook appends a task and calls JoinRun on each of the first two task ends (Index >= 0). The
  // all-done end, with Index -1, is skipped.
  Rec.Attach(Conv);
  int added = 0;
  Rec.Hook = [&](const TEvent& E) {
    if (E.Kind != TEvent::End || E.Index < 0 || added >= 2) return;
    ++added;
    AddTask("joined" + std::to_string(added) + ".avi");
    Conv.JoinRun();
  };
  AddTask("first.avi");
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  const std::vector<TEvent> ends = Rec.Ends();
  // Three task ends come in index order, and then the all-done end, with Index -1, comes last
  // after the tasks that joined.
  ASSERT_EQ(ends.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ends[size_t(i)].Index, i);
    EXPECT_TRUE(ends[size_t(i)].Finished) << ends[size_t(i)];
  }
  EXPECT_EQ(ends[3].Index, -1);
  for (const char* name : {"first.avi", "joined1.avi", "joined2.avi"}) EXPECT_TRUE(fs::exists(OutFile(name))) << name;
}

// Two callers appending at once: one has listed its task and not yet set its output when
// the other joins the run. The unready task holds back those behind it until its own
// JoinRun; it never starts without its output.
TEST_F(ComponentTest, ATaskAppendedWithoutItsOutputYetJoinsOnlyOnceItIsSet) {
  AddTask("first.avi", "re");  // rate emulation: the run is under way while tasks are appended
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  // Task 1 is listed with no output yet, and task 2 behind it is given its output and joins the
  // run.
  const int pending = Conv.AddInputTask(Media("clip.avi"));
  ASSERT_EQ(pending, 1) << Conv.LastError();
  AddTask("behind.avi");
  Conv.JoinRun();
  // Waits up to 30 s for task 0 to end. The extra 300 ms gives a later task time to end too if it
  // had started wrongly, yet only task 0's end may be recorded.
  ASSERT_TRUE(Rec.WaitFor([](const auto& Es) { return EndOf(Es, 0) >= 0; }, 30s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Rec.Ends().size(), 1u) << ::testing::PrintToString(Rec.Ends());
  TOutputOptions O = Avi();
  // Once task 1 has its output, a second JoinRun lets it and the task held behind it run. That
  // gives three task ends plus the all-done end.
  ASSERT_TRUE(Conv.SetTaskOutput(pending, OutFile("pending.avi"), &O)) << Conv.LastError();
  Conv.JoinRun();
  ASSERT_TRUE(Rec.WaitAllDone());
  const std::vector<TEvent> ends = Rec.Ends();
  ASSERT_EQ(ends.size(), 4u) << ::testing::PrintToString(ends);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ends[size_t(i)].Index, i);
    EXPECT_TRUE(ends[size_t(i)].Finished) << ends[size_t(i)];
  }
  EXPECT_EQ(ends[3].Index, -1);
}

// The files this process holds open now.
int OpenDescriptors() {
  // Counts the entries of /proc/self/fd. Any descriptor that the iteration itself opens is counted
  // alike in every call, so comparing two counts stays valid.
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A task closed until its start holds no file and keeps what the output's checks need;
// it opens its input again when it starts and converts it whole. A file put under its
// name after it was added is not converted in its place.
TEST_F(ComponentTest, ATaskClosedUntilItsStartHoldsNoFileAndOpensItsInputWhenItStarts) {
  // Each task gets its own copy, so one file can be replaced under its name later without touching
  // the others.
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) fs::copy_file(Media("clip.avi"), OutFile(name));
  const int before = OpenDescriptors();
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
    std::string error;
    std::unique_ptr<TFFmpeg> task = Conv.PrepareInputTask(OutFile(name), nullptr, error);
    ASSERT_TRUE(task) << error;
    EXPECT_GT(OpenDescriptors(), before) << "the prepared input is open";
    // CloseUntilStart must bring the count back to the baseline, releasing everything the prepare
    // step had open.
    task->CloseUntilStart();
    EXPECT_EQ(OpenDescriptors(), before) << name;
    const int index = Conv.AddPreparedTask(std::move(task));
    ASSERT_GE(index, 0) << Conv.LastError();
    TOutputOptions O = Avi();
    ASSERT_TRUE(Conv.SetTaskOutput(index, OutFile(std::string("out-") + name), &O)) << Conv.LastError();
  }
  EXPECT_EQ(OpenDescriptors(), before) << "three tasks listed with their outputs, no file open";
  EXPECT_FALSE(fs::exists(OutFile("out-a.avi")));

  // The output checks of a closed task still know what its input holds.
  std::string error;
  // The audio-only input is closed before its output is set, and the dvd refusal shows that what
  // the probe learned about its streams outlives the closing. The task is then removed so it takes
  // no part in the run.
  std::unique_ptr<TFFmpeg> sound = Conv.PrepareInputTask(Media("audio_only.wav"), nullptr, error);
  ASSERT_TRUE(sound) << error;
  sound->CloseUntilStart();
  const int soundIndex = Conv.AddPreparedTask(std::move(sound));
  TOutputOptions dvd = Avi();
  dvd.FileFormat = "dvd";
  EXPECT_FALSE(Conv.SetTaskOutput(soundIndex, OutFile("sound.mpg"), &dvd));
  EXPECT_EQ(Conv.LastError(), Media("audio_only.wav") + ": has no video stream; the output format \"dvd\" needs one");
  Conv.RemoveTask(soundIndex);

  // Renaming a different file over c.avi puts new content under the listed name after its task was
  // added, and that task must then refuse to start.
  fs::copy_file(Media("clip.mpg"), OutFile("other.mpg"));
  fs::rename(OutFile("other.mpg"), OutFile("c.avi"));
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  const std::vector<TEvent> ends = Rec.Ends();
  ASSERT_EQ(ends.size(), 4u) << ::testing::PrintToString(ends);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(ends[size_t(i)].Finished) << ends[size_t(i)];
    // Each finished output must decode with no errors, and its first video stream must end near
    // 2.0 s (within 0.1), so the reopened input was converted whole.
    const TFileReport report = DecodeFile(OutFile(i == 0 ? "out-a.avi" : "out-b.avi"));
    ASSERT_TRUE(report.Opened) << report.Error;
    ASSERT_TRUE(report.First(AVMEDIA_TYPE_VIDEO)) << i;
    EXPECT_EQ(report.DecodeErrors(), 0) << i;
    EXPECT_NEAR(report.First(AVMEDIA_TYPE_VIDEO)->End, 2.0, 0.1) << i;
  }
  // The replaced input ends with an exception and the message shown, and it leaves neither an
  // output nor a part file behind.
  EXPECT_FALSE(ends[2].Finished);
  EXPECT_TRUE(ends[2].Exception);
  EXPECT_EQ(ends[2].Text, OutFile("c.avi") + ": another file took this name after it was added to the list; add it again");
  EXPECT_FALSE(fs::exists(OutFile("out-c.avi")));
  EXPECT_FALSE(fs::exists(engine_io::PartName(OutFile("out-c.avi"))));
}

// A stop that comes before a closed task starts ends it unstarted: it is never opened.
TEST_F(ComponentTest, AClosedTaskStoppedBeforeItsStartEndsUnstarted) {
  AddTask("first.avi", "re");  // rate emulation: the run is under way when the stop comes
  std::string error;
  // The second task is prepared and closed, then given its output, so it holds no file when the
  // stop arrives.
  std::unique_ptr<TFFmpeg> task = Conv.PrepareInputTask(Media("clip.avi"), nullptr, error);
  ASSERT_TRUE(task) << error;
  task->CloseUntilStart();
  const int index = Conv.AddPreparedTask(std::move(task));
  TOutputOptions O = Avi();
  ASSERT_TRUE(Conv.SetTaskOutput(index, OutFile("second.avi"), &O)) << Conv.LastError();
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  // The stop comes right after the start, while task 0 is still held to rate emulation. The ends
  // are task 0, task 1 and the all-done end.
  Conv.StopTasks();
  ASSERT_TRUE(Rec.WaitAllDone());
  const std::vector<TEvent> ends = Rec.Ends();
  ASSERT_EQ(ends.size(), 3u) << ::testing::PrintToString(ends);
  // Neither finished nor an exception: task 1 ended without starting and wrote nothing.
  EXPECT_FALSE(ends[1].Finished) << ends[1];
  EXPECT_FALSE(ends[1].Exception) << ends[1];
  EXPECT_FALSE(fs::exists(OutFile("second.avi")));
}

TEST(ExtOptions, LinesSplitAtEveryKindOfLineBreakAndTheFirstEquals) {
  // The media libraries must be loaded before any engine is used, and InitContexts must run before
  // options are applied.
  ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  TFFmpeg E;
  E.InitContexts();
  // The text uses \r\n, \n\r, a lone \r and \n between lines. The two leading spaces and the
  // trailing "\n  " are trimmed off the whole text, yet the \n\r pair causes no error.
  E.ApplyExtOptions("  vcodec=mpeg4\r\nacodec=mp2\n\rvfilters=scale=160:120\rtitle= spaced \nan\n  ");
  const TOptionState& O = OptionsOf(E);
  EXPECT_EQ(O.VideoCodecName, "mpeg4");
  EXPECT_EQ(O.AudioCodecName, "mp2");
  EXPECT_EQ(O.VFilters, "scale=160:120") << "the value is everything after the first =";
  EXPECT_EQ(O.Title, " spaced ") << "lines are not trimmed one by one";
  EXPECT_NE(O.AudioDisable, 0) << "a line without = is a name with an empty value";
  // A value that does not parse throws EConvertError rather than being skipped.
  EXPECT_THROW(E.ApplyExtOptions("v=abc"), EConvertError);
}

// Sets every field of one output record and checks that each reaches its place in the engine's
// option state.
TEST(RecordSettings, EveryFieldOfAFullRecordReachesItsEngineSetting) {
  ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  TOutputOptions R;
  R.FileFormat = "avi";
  R.PacketSize = 2048;
  R.MuxRate = 10080000;
  R.MuxDelay = 0.25f;
  R.MuxPreload = 0.75f;
  R.AudioCodec = "mp2";
  R.DisableAudio = true;
  R.AudioVolume = 512;
  R.AudioChannels = 1;
  R.AudioSampleRate = 22050;
  R.AudioBitrate = 96000;
  R.AudioBitrateTolerance = 1000;
  R.AudioLanguage = "eng";
  R.AudioSyncMethod = 1;
  R.AudioTag = "abcd";
  R.VideoCodec = "mpeg4";
  R.DisableVideo = true;
  R.FrameRate = "25";
  R.FrameSize = "320x240";
  R.FrameAspectRatio = "4:3";
  R.CropTop = R.CropBottom = R.CropLeft = R.CropRight = 2;
  R.PadTop = R.PadBottom = R.PadLeft = R.PadRight = 4;
  R.PadColor = 0xFF;  // red
  R.GopSize = 12;
  R.VideoBitrate = 800000;
  R.VideoMaxRate = 900000;
  R.VideoMinRate = 100000;
  R.VideoBitrateTolerance = 4000;
  R.VideoBufferSize = 1835008;
  R.VideoSyncMethod = 2;
  R.VideoTag = "XVID";
  R.VideoFilters = "null";
  R.DisableSubtitle = true;
  R.SubtitleLanguage = "fre";
  R.CopyTimestamps = true;
  R.RecordingTime = 1500;
  R.Timestamp = 0;  // now
  R.Year = 2009;
  R.Track = 7;
  R.Title = "T";
  R.Author = "A";
  R.Copyright = "C";
  R.Comment = "M";
  R.Album = "L";
  R.Genre = "G";

  TFFmpeg E;
  E.InitContexts();
  // Passing now lets the Timestamp 0 setting resolve to a known value, which is checked against
  // RecordingTimestamp below.
  const int64_t now = int64_t(time(nullptr));
  // Settings are applied one at a time, and a throw reports that setting's name.
  for (const TOptionSetting& S : OutputSettings(R, now)) EXPECT_NO_THROW(E.ApplySetting(S)) << S.Name;
  const TOptionState& O = OptionsOf(E);
  EXPECT_NE(O.OutputFormat, nullptr);
  EXPECT_FLOAT_EQ(O.MuxMaxDelay, 0.25f);
  EXPECT_FLOAT_EQ(O.MuxPreload, 0.75f);
  EXPECT_EQ(O.AudioCodecName, "mp2");
  EXPECT_NE(O.AudioDisable, 0);
  EXPECT_EQ(O.AudioVolume, 512);
  EXPECT_EQ(O.AudioChannels, 1);
  EXPECT_EQ(O.AudioSampleRate, 22050);
  EXPECT_EQ(O.AudioLanguage, "eng");
  EXPECT_EQ(O.AudioSyncMethod, 1);
  EXPECT_NE(O.AudioCodecTag, 0);
  EXPECT_EQ(O.VideoCodecName, "mpeg4");
  EXPECT_NE(O.VideoDisable, 0);
  EXPECT_DOUBLE_EQ(av_q2d(O.FrameRate), 25.0);
  EXPECT_EQ(O.FrameWidth, 320 - 4) << "cropping takes its bands off the frame size";
  EXPECT_EQ(O.FrameHeight, 240 - 4);
  EXPECT_NEAR(O.FrameAspectRatio, 4.0 / 3.0, 1e-6);
  // Four crop bands of 2 sum to 8 and four pads of 4 sum to 16.
  EXPECT_EQ(O.FrameTopBand + O.FrameBottomBand + O.FrameLeftBand + O.FrameRightBand, 8);
  EXPECT_EQ(O.FramePadTop + O.FramePadBottom + O.FramePadLeft + O.FramePadRight, 16);
  EXPECT_EQ(O.PaddingColor[0], 76);
  EXPECT_EQ(O.PaddingColor[2], 255);
  EXPECT_EQ(O.VideoSyncMethod, 2);
  EXPECT_NE(O.VideoCodecTag, 0);
  EXPECT_EQ(O.VFilters, "null");
  EXPECT_NE(O.SubtitleDisable, 0);
  EXPECT_EQ(O.SubtitleLanguage, "fre");
  EXPECT_TRUE(O.CopyTs);
  // The engine holds the recording time scaled by 1000 (1500 becomes 1500000), while
  // TotalOutputDuration gives back the record's 1500.
  EXPECT_EQ(O.RecordingTime, 1500000);
  EXPECT_EQ(E.TotalOutputDuration(), 1500);
  EXPECT_EQ(O.RecordingTimestamp, now);
  EXPECT_EQ(O.Year, 2009);
  EXPECT_EQ(O.Track, 7);
  EXPECT_EQ(O.Title + O.Author + O.Copyright + O.Comment + O.Album + O.Genre, "TACMLG");

  // Timestamp -1 leaves the engine's value alone.
  TOutputOptions Plain;
  // A default record leaves Timestamp at -1, so the engine's RecordingTimestamp keeps its initial
  // 0.
  TFFmpeg F;
  F.InitContexts();
  for (const TOptionSetting& S : OutputSettings(Plain)) F.ApplySetting(S);
  EXPECT_EQ(OptionsOf(F).RecordingTimestamp, 0);
}

// The record's VideoCodec field, libx264, overrides vcodec=mpeg4 from the extra options, giving
// H.264. The audio codec comes from acodec=mp2 because no field opposes it.
TEST_F(ComponentTest, RecordFieldsWinOverExtraOptionsAndATargetPresetWinsOverBoth) {
  ASSERT_EQ(Conv.AddInputTask(Media("clip.avi")), 0);
  TOutputOptions O;
  O.ExtOptions = "vcodec=mpeg4\nacodec=mp2";
  O.VideoCodec = "libx264";
  ASSERT_TRUE(Conv.SetTaskOutput(0, OutFile("field.mp4"), &O)) << Conv.LastError();
  EXPECT_EQ(OutputCodec(Conv.Engines(0), AVMEDIA_TYPE_VIDEO), AV_CODEC_ID_H264);
  EXPECT_EQ(OutputCodec(Conv.Engines(0), AVMEDIA_TYPE_AUDIO), AV_CODEC_ID_MP2) << "unopposed extra option";

  ASSERT_EQ(Conv.AddInputTask(Media("clip.avi")), 1);
  // The first SetTaskOutput filled O.FileName, so it is cleared here to check that the filling
  // happens again.
  O.FileName.clear();
  O.Target = 3;  // dvd
  O.TargetNorm = 1;
  ASSERT_TRUE(Conv.SetTaskOutput(1, OutFile("target.mpg"), &O)) << Conv.LastError();
  // With the preset set, the video is MPEG-2 despite both the libx264 field and the mpeg4 extra
  // option.
  EXPECT_EQ(OutputCodec(Conv.Engines(1), AVMEDIA_TYPE_VIDEO), AV_CODEC_ID_MPEG2VIDEO);
  EXPECT_EQ(O.FileName, OutFile("target.mpg")) << "an empty FileName is filled in";
}

TEST_F(ComponentTest, HookTimeRangesKeepOnlyTheWellFormedPieces) {
  ASSERT_EQ(Conv.AddInputTask(Media("clip.avi")), 0);
  TOutputOptions O = Avi();
  // Pieces are split at commas, and spaces around the dash are allowed. "9000" has no end and
  // "300-100" ends before it starts, so both are dropped. The kept pieces are scaled by 1000.
  O.HookTimeRanges = " 1000-2000, 5000 - 8000, 9000, 300-100 ";
  ASSERT_TRUE(Conv.SetTaskOutput(0, OutFile("x.avi"), &O)) << Conv.LastError();
  const std::vector<THookTimeRange> expected = {{1000000, 2000000}, {5000000, 8000000}};
  EXPECT_EQ(Conv.Engines(0).HookRanges(), expected);
}

// ---- library lines through the bridge ----

TEST_F(ComponentTest, TheProbesLinesArriveWithIndexMinusOneAtTheirLevel) {
  Rec.Attach(Conv);
  // At llError the probe's information lines are dropped and only its errors pass.
  Conv.SetLogLevel(llError);
  TFileInfo FileInfo;
  Conv.Probe().GetFileInfo(FileInfo);  // "file not loaded." is information: dropped
  ASSERT_TRUE(Conv.Probe().LoadFile(Media("video_only.avi"))) << Conv.Probe().LastError();
  TAudioStreamInfo Info;
  // Asking a video-only file for its audio stream gives the one error expected. The probe belongs
  // to no task, so its lines carry Index -1.
  Conv.Probe().GetAudioStreamInfo(-1, Info);
  Conv.Probe().Close();
  const auto events = Rec.Events();
  ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0].Index, -1);
  EXPECT_EQ(events[0].Level, llError);
  EXPECT_EQ(events[0].Text, "no audio stream.");
}

// The item_name callback of the fake class: the bridge puts this name in a line's prefix.
const char* FakeItemName(void*) { return "fake"; }

TEST_F(ComponentTest, LibraryLinesAreAssembledPerThreadWithOnePrefixAndTheCompletingLevel) {
  // A struct whose first member points to an AVClass is something av_log accepts as a logging
  // context.
  AVClass Class{};
  Class.class_name = "fake";
  Class.item_name = FakeItemName;
  Class.version = LIBAVUTIL_VERSION_INT;
  struct {
    const AVClass* Class;
  } Context{&Class};
  // The expected prefix holds the item name and a pointer printed as 16 uppercase hex digits.
  const std::string prefix = media::Format("[fake @ %016" PRIXPTR "]", reinterpret_cast<uintptr_t>(&Class));

  Rec.Attach(Conv);
  // An unfinished piece starts the line and takes the prefix. The ERROR piece that ends it sets
  // the line's level to llError.
  lib::av_log(&Context, AV_LOG_INFO, "first ");
  lib::av_log(&Context, AV_LOG_ERROR, "second\n");  // completes the line: its level travels
  // A null context adds no prefix. "a" and "b" come out as two lines, and "tail" waits unfinished,
  // so three events exist at this point.
  lib::av_log(nullptr, AV_LOG_INFO, "a\nb\ntail");   // two lines at once, the tail waits
  EXPECT_EQ(Rec.Count(), 3u);
  lib::av_log(nullptr, AV_LOG_DEBUG, " dropped\n");  // above the threshold: completes nothing
  lib::av_log(&Context, AV_LOG_WARNING, " end\n");   // a continuation carries no prefix

  std::vector<std::pair<int, std::string>> lines;
  for (const TEvent& E : Rec.Events()) {
    EXPECT_EQ(E.Index, -1);
    lines.emplace_back(E.Level, E.Text);
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {llError, prefix + "first second"}, {llInfo, "a"}, {llInfo, "b"}, {llInfo, "tail end"}};
  EXPECT_EQ(lines, expected);
}

// Each line is written in three calls, with a yield after the first so the other thread can log in
// between. This only works if the bridge holds one unfinished line per thread.
void LogPieces(const char* Name, int Lines) {
  for (int i = 0; i < Lines; ++i) {
    lib::av_log(nullptr, AV_LOG_ERROR, "%s-%d ", Name, i);
    std::this_thread::yield();
    lib::av_log(nullptr, AV_LOG_ERROR, "middle ");
    lib::av_log(nullptr, AV_LOG_ERROR, "%s-end\n", Name);
  }
}

TEST_F(ComponentTest, TwoThreadsLoggingPartialLinesEachGetTheirOwnLines) {
  Rec.Attach(Conv);
  constexpr int kLines = 300;
  std::thread a(LogPieces, "alpha", kLines), b(LogPieces, "beta", kLines);
  a.join();
  b.join();
  int next[2] = {0, 0};
  for (const TEvent& E : Rec.Events()) {
    // rfind with position 0 tests whether the text starts with "alpha". The next[] counters then
    // demand that each thread's lines arrive whole and in order.
    const int who = E.Text.rfind("alpha", 0) == 0 ? 0 : 1;
    const std::string name = who == 0 ? "alpha" : "beta";
    EXPECT_EQ(E.Text, name + "-" + std::to_string(next[who]) + " middle " + name + "-end");
    EXPECT_EQ(E.Index, -1);
    ++next[who];
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// Lines of a conversion's library objects and extra threads carry its task, whichever
// thread logs them: a tagged context, a child that names it as its parent log context, a
// codec context's worker copy (found by its opaque pointer) and an aliased thread.
TEST_F(ComponentTest, LinesOfATasksContextsAndExtraThreadsCarryTheTask) {
  AddTask("a.avi");
  AddTask("b.avi");
  // Task 1's ThreadId is set by hand to this value, so tagging and aliasing with it must route
  // lines to index 1.
  const uint32_t owner = 0x7ffff001;  // stands in for task 1's job thread
  Conv.Engines(1).ThreadId = owner;

  AVClass Class{};
  Class.class_name = "fake";
  Class.item_name = FakeItemName;
  Class.version = LIBAVUTIL_VERSION_INT;
  // Tagged and Other share one class, and only Tagged is tagged, so the class alone does not
  // decide the task.
  struct TFake {
    const AVClass* Class;
  } Tagged{&Class}, Other{&Class};
  AVClass ChildClass = Class;
  struct TChild {
    const AVClass* Class;
    void* Parent;
  } Child{&ChildClass, &Tagged};
  // The offset points the bridge at Child's Parent field, from which it walks to Tagged.
  ChildClass.parent_log_context_offset = int(offsetof(TChild, Parent));
  // A context named AVCodecContext whose opaque points to a tagged context is traced back to that
  // context's task.
  AVClass CodecClass = Class;
  CodecClass.class_name = "AVCodecContext";
  AVCodecContext Copy{};  // a worker's copy of a tagged codec context
  Copy.av_class = &CodecClass;
  Copy.opaque = &Tagged;

  Rec.Attach(Conv);
  media::TagLogContext(&Tagged, owner);
  // All of these lines are logged from a new thread, so the task must come from the context or the
  // alias, not from the logging thread.
  std::thread([&] {
    lib::av_log(&Tagged, AV_LOG_ERROR, "tagged\n");
    lib::av_log(&Child, AV_LOG_ERROR, "child\n");
    lib::av_log(&Copy, AV_LOG_ERROR, "copy\n");
    lib::av_log(&Other, AV_LOG_ERROR, "other\n");
    // While the thread is aliased to owner, even a null-context line carries task 1. After
    // UnaliasThread it goes back to -1.
    media::AliasThread(media::CurrentThreadId(), owner);
    lib::av_log(nullptr, AV_LOG_ERROR, "aliased\n");
    media::UnaliasThread(media::CurrentThreadId());
    lib::av_log(nullptr, AV_LOG_ERROR, "unaliased\n");
  }).join();
  // After untagging, the same context logs with -1.
  media::UntagLogContext(&Tagged);
  lib::av_log(&Tagged, AV_LOG_ERROR, "untagged\n");

  std::vector<std::pair<int, std::string>> lines;
  // Drops everything up to and including the first ']', which is the prefix. A line without one
  // gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  for (const TEvent& E : Rec.Events()) lines.emplace_back(E.Index, E.Text.substr(E.Text.find(']') + 1));
  const std::vector<std::pair<int, std::string>> expected = {{1, "tagged"},  {1, "child"},      {1, "copy"},
                                                             {-1, "other"},  {1, "aliased"},    {-1, "unaliased"},
                                                             {-1, "untagged"}};
  EXPECT_EQ(lines, expected);
}

TEST_F(ComponentTest, AnOverlongUnfinishedLineDoesNotSwallowTheLinesAfterIt) {
  Rec.Attach(Conv);
  // The two chunks and "tail" add up to 3004 characters before a newline. The newline in "tail\n"
  // still ends that line, so "next" arrives as its own line.
  const std::string chunk(1500, 'x');
  lib::av_log(nullptr, AV_LOG_ERROR, "%s", chunk.c_str());
  lib::av_log(nullptr, AV_LOG_ERROR, "%s", chunk.c_str());
  lib::av_log(nullptr, AV_LOG_ERROR, "tail\n");
  lib::av_log(nullptr, AV_LOG_ERROR, "next\n");
  const auto events = Rec.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Text.size(), 2047u) << "held to the line buffer";
  EXPECT_EQ(events[1].Text, "next");
}

}  // namespace
