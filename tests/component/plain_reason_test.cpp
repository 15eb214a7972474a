// What the user reads first about a refused or failed task: one plain sentence naming
// the file once, then the engine's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "component/ComponentSupport.h"
#include "component/PlainReason.h"

using component_test::Media;

TEST(PlainReason, EngineTextsBecomeOneSentenceNamingTheFileOnce) {
  const std::string clip = Media("clip.avi");
  const struct {
    std::string Text, Expected;
  } cases[] = {
      {clip + ": Unknown format",
       clip + ": this is not a media file, or its format is not known to the installed FFmpeg libraries "
              "(Unknown format)"},
      // The file under another spelling of its path is not named twice either.
      {std::string(TESSAVID_TEST_MEDIA_DIR) + "/./clip.avi: Error while opening file",
       clip + ": the file's format is not supported by the installed FFmpeg libraries (Error while opening file)"},
      // A full table of open files is said as such, not as an unknown format.
      {clip + ": Error while opening file (Too many open files)",
       clip + ": too many open files: the program has reached the system's limit of files open at once (Error "
              "while opening file (Too many open files))"},
      {"Could not write header for output file #0 (incorrect codec parameters ?)",
       clip + ": the output format cannot hold this file's streams with these settings (Could not write header for "
              "output file #0 (incorrect codec parameters ?))"},
      {"frame_rate is invalid.", clip + ": has no video stream; the disc format needs one (frame_rate is invalid.)"},
      {clip + ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.",
       clip + ": the file could not be read to its end; it is probably truncated or damaged (I/O error occurred "
              "Usually that means that input file is truncated and/or corrupted.)"},
      {"av_interleaved_write_frame(): Error while parsing header",
       clip + ": the output could not be written (av_interleaved_write_frame(): Error while parsing header)"},
      {"av_interleaved_write_frame(): the container refused a packet (Can't process DV frame #0. Insufficient audio "
       "data or severe sync problem.)",
       clip + ": the output's format refused the converted sound or picture: out of step with each other, or badly "
              "timed for it (av_interleaved_write_frame(): the container refused a packet (Can't process DV frame #0. "
              "Insufficient audio data or severe sync problem.))"},
      // What the system said of the disk comes before the call that met it.
      {"av_interleaved_write_frame(): /out/a.mp4: disk full",
       clip + ": the output's disk is full "
              "(av_interleaved_write_frame(): /out/a.mp4: disk full)"},
      // A job that did not reach its input's end, or whose output could not take its
      // name: where, in minutes and seconds, and where the output is kept.
      {"Could not read input #0: Input/output error at 12.3 s of 20.0 s; the part converted is kept as /o/a.avi.x",
       clip + ": could not read the file: input/output error at 0:12 of 0:20; the part converted is kept as "
              "/o/a.avi.x (Could not read input #0: Input/output error at 12.3 s of 20.0 s; the part converted is "
              "kept as /o/a.avi.x)"},
      {"Could not read input #0: Input/output error at 3725.0 s",
       clip + ": could not read the file: input/output error at 1:02:05 (Could not read input #0: Input/output error "
              "at 3725.0 s)"},
      {"Input ended early at 12.3 s of 20.0 s; the part converted is kept as /o/a.avi.x",
       clip + ": the file could not be read to its end (it ended at 0:12 of 0:20); it is probably truncated or "
              "damaged; the part converted is kept as /o/a.avi.x (Input ended early at 12.3 s of 20.0 s; the part "
              "converted is kept as /o/a.avi.x)"},
      {"Input ended early at 75.9 s of 80.0 s",
       clip + ": the file could not be read to its end (it ended at 1:15 of 1:20); it is probably truncated or "
              "damaged (Input ended early at 75.9 s of 80.0 s)"},
      {"/o/a.avi: another file took this name while converting; the output is kept as /o/a.avi.x",
       clip + ": another file took the output's name /o/a.avi while converting; the output is kept as /o/a.avi.x "
              "(/o/a.avi: another file took this name while converting; the output is kept as /o/a.avi.x)"},
      {"/o/a.avi: read-only file system; the output is kept as /o/a.avi.x",
       clip + ": the output could not take its name /o/a.avi (read-only file system); it is kept as /o/a.avi.x "
              "(/o/a.avi: read-only file system; the output is kept as /o/a.avi.x)"},
      // The output in another conversion's hands, or on a file system without locks: said
      // as such, not as a folder's permissions.
      {"Could not open '/o/a.mp4': /o/a.mp4: another conversion is writing it now",
       clip + ": another conversion is writing this output now; it is left to that one (Could not open '/o/a.mp4': "
              "/o/a.mp4: another conversion is writing it now)"},
      {"Could not open '/o/a.mp4': /o: no file locks available (a network share without its lock service?)",
       clip + ": the output folder's file system gives no file locks, so the output cannot be written there safely "
              "(Could not open '/o/a.mp4': /o: no file locks available (a network share without its lock service?))"},
      // Plain already, or nothing to say more: as it stands, the file named once.
      {clip + ": the audio format of stream 0 is not supported by the installed FFmpeg libraries",
       clip + ": the audio format of stream 0 is not supported by the installed FFmpeg libraries"},
      {"/out/a.mp4: already exists (--overwrite replaces it)",
       clip + ": /out/a.mp4: already exists (--overwrite replaces it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainReason(clip, c.Text), c.Expected) << c.Text;

  // A source that is not on disk (a URL) is not "permission denied": the system's reason.
  const std::string url = "http://127.0.0.1:9/a.mp4";
  EXPECT_EQ(PlainReason(url, url + ": Error while opening file (Connection refused)"),
            url + ": the file cannot be read: connection refused (Error while opening file (Connection refused))");
  EXPECT_EQ(PlainReason(url, url + ": Error while opening file"),
            url + ": the file cannot be read: no such file or directory (Error while opening file)");
}
