// A source that stops sending half-way (a server that stalls, a network gone quiet): a
// stop ends its conversion at once, keeping the part converted as any stop does; a
// server that refuses the connection is named as such.
#include <gtest/gtest.h>
#include <unistd.h>

#include "component/ComponentSupport.h"
#include "component/PlainReason.h"
#include "engine/DecodeCheck.h"
#include "support/StallingServer.h"

using namespace std::chrono_literals;
using namespace component_test;

TEST_F(ComponentTest, StopEndsAConversionWaitingOnAStalledSource) {
  test_support::TStallingServer Server(Media("clip.avi"));
  ASSERT_TRUE(Server.Ok());
  const int Index = Conv.AddInputTask(Server.Url());
  ASSERT_GE(Index, 0) << Conv.LastError();
  TOutputOptions O = Avi();
  ASSERT_TRUE(Conv.SetTaskOutput(Index, OutFile("stalled.avi"), &O)) << Conv.LastError();
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  // The conversion has read all there is and waits for the rest.
  ASSERT_TRUE(test_support::WaitUntilWaitingOnTheNetwork(getpid()));
  Conv.StopTasks();
  // A hang check: the stop reaches the read within the library's poll of 100 ms.
  ASSERT_TRUE(Rec.WaitAllDone(5s)) << "the stop did not end the read";
  const std::vector<TEvent> Ends = Rec.Ends();
  ASSERT_FALSE(Ends.empty());
  EXPECT_FALSE(Ends.front().Finished) << Ends.front();
  EXPECT_FALSE(Ends.front().Exception) << Ends.front();
  EXPECT_FALSE(fs::exists(OutFile("stalled.avi")));
  const TTaskFiles Stopped = Conv.TaskFiles(Index);
  EXPECT_TRUE(TFileClaims::IsTemporary(Stopped.KeptPart)) << Stopped.KeptPart;
  const TFileReport Part = DecodeFile(Stopped.KeptPart);
  ASSERT_TRUE(Part.Opened) << Part.Error;
  const TStreamReport* Video = Part.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(Video);
  EXPECT_GT(Video->Frames, 0);
  EXPECT_EQ(Part.DecodeErrors(), 0);
}

TEST_F(ComponentTest, ARefusedConnectionSaysSo) {
  // A port that was free a moment ago: nothing listens on it.
  int Port = 0;
  {
    test_support::TStallingServer Gone(Media("clip.mpg"));
    ASSERT_TRUE(Gone.Ok());
    Port = std::stoi(Gone.Url().substr(Gone.Url().rfind(':') + 1));
  }
  const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + "/source";
  std::string Error;
  EXPECT_EQ(Conv.PrepareInputTask(Url, nullptr, Error), nullptr);
  const std::string Plain = PlainReason(Url, Error);
  EXPECT_EQ(Plain.rfind(Url + ": the file cannot be read: connection refused (", 0), 0u) << Plain;
}
