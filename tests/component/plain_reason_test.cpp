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
      {"Could not write header for output file #0 (incorrect codec parameters ?)",
       clip + ": the output format cannot hold this file's streams with these settings (Could not write header for "
              "output file #0 (incorrect codec parameters ?))"},
      {"frame_rate is invalid.", clip + ": has no video stream; the disc format needs one (frame_rate is invalid.)"},
      {clip + ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.",
       clip + ": the file could not be read to its end; it is probably truncated or damaged (I/O error occurred "
              "Usually that means that input file is truncated and/or corrupted.)"},
      {"av_interleaved_write_frame(): Error while parsing header",
       clip + ": the output could not be written (av_interleaved_write_frame(): Error while parsing header)"},
      // What the system said of the disk comes before the call that met it.
      {"av_interleaved_write_frame(): /out/a.mp4: disk full",
       clip + ": the output's disk is full "
              "(av_interleaved_write_frame(): /out/a.mp4: disk full)"},
      // Plain already, or nothing to say more: as it stands, the file named once.
      {clip + ": the audio format of stream 0 is not supported by the installed FFmpeg libraries",
       clip + ": the audio format of stream 0 is not supported by the installed FFmpeg libraries"},
      {"/out/a.mp4: already exists (--overwrite replaces it)",
       clip + ": /out/a.mp4: already exists (--overwrite replaces it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainReason(clip, c.Text), c.Expected) << c.Text;
}
