// The media probe on a file given from memory: the input's bytes are read through the
// probe's own byte stream, and a probe that loads them answers every query and gives
// both descriptions; one that does not says why, naming the input.
#include "FuzzSupport.h"
#include "media/AVProbe.h"
#include "media/ProbeReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::LoadMediaLibrariesOnce();
  TAVProbe probe;
  if (!probe.LoadMemory(Data, Size, "fuzz input")) {
    FUZZ_CHECK(probe.LastError().rfind("fuzz input", 0) == 0);
    FUZZ_CHECK(probe.StreamCount() == -1);
    return 0;
  }
  FUZZ_CHECK(probe.StreamCount() >= 0);
  FUZZ_CHECK(probe.FileSize() == int64_t(Size));
  FUZZ_CHECK(probe.FileName() == "fuzz input");
  TFileInfo file;
  probe.GetFileInfo(file);
  for (int i = -1; i <= probe.StreamCount() && i < 64; ++i) {
    TAudioStreamInfo audio;
    probe.GetAudioStreamInfo(i, audio);
    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(i, video);
  }
  FUZZ_CHECK(!media::ProbeReport(probe).empty());
  FUZZ_CHECK(!media::ProbeReportJson(probe).empty());
  return 0;
}
