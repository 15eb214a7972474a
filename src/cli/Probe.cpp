#include "cli/Probe.h"

#include "cli/Tasks.h"
#include "media/AVProbe.h"
#include "media/ProbeReport.h"

namespace cli {

bool DescribeFile(TCustomAVProbe& Probe, const std::string& Argument, bool Json, std::string& Report,
                  std::string& Error) {
  const TInputCheck input = CheckInput(Argument);
  if (!input.Ok) {
    Error = input.Error;
    return false;
  }
  // The probe hands the name to the library as it stands; the file protocol keeps a
  // local name such as "pipe:x" from being taken for a protocol.
  if (!Probe.LoadFile(input.Local ? "file:" + input.Name : input.Name)) {
    Error = Probe.LastError();
    return false;
  }
  Report = Json ? media::ProbeReportJson(Probe) : media::ProbeReport(Probe);
  Probe.Close();
  return true;
}

}  // namespace cli
