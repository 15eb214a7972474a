// The probe refuses to work until the libraries it needs are resolved. This runs in a
// process of its own, where nothing has loaded them yet.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"

namespace {

std::string Raised(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Loading the modules one by one moves the complaint to the next one, in the order
// avcodec, avformat, avutil, swscale; LoadFile and AttachContext raise the same text
// and leave the probe as it was.
TEST(ProbeWithoutLibraries, NamesTheFirstLibraryMissing) {
  ASSERT_FALSE(MediaLibrariesLoaded());
  const std::string folder = media::LibraryFolder();
  std::string error;
  const struct {
    std::function<bool()> Load;
    const char* Text;
  } steps[] = {
      {nullptr, "LibAVCodec not loaded."},
      {[&] { return LoadAVCodec(error, folder, true, true); }, "LibAVFormat not loaded."},
      {[&] { return LoadAVFormat(error, folder, true, true); }, "LibAVUtil not loaded."},
      {[&] { return LoadAVUtil(error, folder, true); }, "LibSwScale not loaded."},
      {[&] { return LoadSwScale(error, folder, true); }, nullptr},
  };
  TAVProbe probe;
  for (const auto& step : steps) {
    if (step.Load) {
      ASSERT_TRUE(step.Load()) << error;
    }
    if (!step.Text) {
      EXPECT_NO_THROW(TCustomAVProbe::CheckLibraries());
      continue;
    }
    SCOPED_TRACE(step.Text);
    EXPECT_EQ(Raised([] { TCustomAVProbe::CheckLibraries(); }), step.Text);
    EXPECT_EQ(Raised([&] { probe.LoadFile("any.avi"); }), step.Text);
    EXPECT_EQ(Raised([&] { probe.AttachContext(nullptr); }), step.Text);
    EXPECT_EQ(probe.LastError(), "");
    EXPECT_EQ(probe.StreamCount(), -1);
  }
}

}  // namespace
