// Every shipped profile names encoders and a container that the installed media
// libraries have, and the container takes those codecs.
#include <gtest/gtest.h>

#include "media/Helpers.h"
#include "media/MediaLibraries.h"
#include "profiles/VideoFormats.h"

using namespace profiles;

namespace {

class ShippedProfileEncoders : public ::testing::Test {
 protected:
  // Loads the media libraries from media::LibraryFolder() before each test; if loading fails, the
  // assertion stops the test and prints MediaLibraryError(), so no encoder lookup runs against
  // libraries that are not there.
  void SetUp() override { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }
};

// For each profile in the data folder, this builds output options for a sample source with no
// existing files. It then finds the container and each named encoder in the loaded libraries and
// asks the container whether it can store that encoder's codec.
TEST_F(ShippedProfileEncoders, ExistAndFitTheContainer) {
  TConvertOptions options(TESSAVID_DATA_DIR);
  // The count must be at least eighteen before the loop runs, so an empty or short profile list
  // fails here instead of passing with nothing checked.
  ASSERT_GE(options.Titles().size(), 18u);
  for (int n = 0; n < int(options.Titles().size()); ++n) {
    options.SelectProfile(n);
    const std::string& title = options.Titles()[size_t(n)];
    TOutputOptions o = options.BuildOutputOptions({"/v/clip.avi", ""}, [](const std::string&) { return false; });
    // An explicit FileFormat names the container; when there is none, the container is guessed
    // from the output file name.
    const AVOutputFormat* container = o.FileFormat.empty()
                                          ? lib::av_guess_format(nullptr, o.FileName.c_str(), nullptr)
                                          : lib::av_guess_format(o.FileFormat.c_str(), nullptr, nullptr);
    ASSERT_NE(container, nullptr) << title;
    for (const std::string& name : {o.VideoCodec, o.AudioCodec}) {
      if (name.empty() || name == "copy") continue;  // the container's own codec, the disc preset's, a copy
      const AVCodec* encoder = lib::avcodec_find_encoder_by_name(name.c_str());
      ASSERT_NE(encoder, nullptr) << title << ": " << name;
      // A result of 0 means the container cannot store the codec. A negative result, meaning the
      // container cannot tell, still passes.
      EXPECT_NE(lib::avformat_query_codec(container, encoder->id, FF_COMPLIANCE_NORMAL), 0)
          << title << ": " << name << " in " << container->name;
    }
  }
}

}  // namespace
