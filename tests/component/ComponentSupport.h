#pragma once
// Shared by the component tests: a converter with loaded libraries, a folder for the
// outputs, and a recorder of every event with its thread and time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "component/Converter.h"
#include "media/Helpers.h"

namespace component_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string Media(const std::string& Name) { return std::string(TESSAVID_TEST_MEDIA_DIR) + "/" + Name; }

struct TEvent {
  enum TKind { Log, Progress, End } Kind;
  int Index = 0;
  int Level = 0;  // TLogLevel of a log line
  std::string Text;
  bool Finished = false, Exception = false;
  int Frame = 0;
  uint32_t Thread = 0;
  Clock::time_point When;
};

inline std::ostream& operator<<(std::ostream& Os, const TEvent& E) {
  static const char* Kinds[] = {"log", "progress", "end"};
  return Os << Kinds[E.Kind] << "(" << E.Index << ", " << E.Level << ", " << E.Finished << ", " << E.Exception
            << ", \"" << E.Text << "\")";
}

// Records the events of one converter; Hook runs inside each event, after recording.
// Events come on several threads at once, and the last one may still be returning when
// a waiter has seen it: the recorder goes only when no event is inside it. So may the
// Hook, after the test body has returned: what it writes must not be a local of the test.
class TRecorder {
 public:
  std::function<void(const TEvent&)> Hook;

  ~TRecorder() {
    std::unique_lock Lock(M_);
    Cv_.wait(Lock, [this] { return InFlight_ == 0; });
  }

  void Attach(TConverter& C) {
    C.SetOnLog([this](int I, TLogLevel L, const std::string& M) { Add({TEvent::Log, I, int(L), M}); });
    C.SetOnProgress([this](int I, int Frame, int, int, float, float, int64_t, int) {
      TEvent E{TEvent::Progress, I};
      E.Frame = Frame;
      Add(E);
    });
    C.SetOnTerminate([this](int I, bool Finished, bool Exception, const std::string& M) {
      TEvent E{TEvent::End, I, 0, M};
      E.Finished = Finished;
      E.Exception = Exception;
      Add(E);
    });
  }

  std::vector<TEvent> Events() const {
    std::lock_guard Lock(M_);
    return Events_;
  }
  std::vector<TEvent> Ends() const {
    std::vector<TEvent> ends;
    for (const TEvent& E : Events())
      if (E.Kind == TEvent::End) ends.push_back(E);
    return ends;
  }
  size_t Count() const {
    std::lock_guard Lock(M_);
    return Events_.size();
  }
  bool AllDone() const {
    std::lock_guard Lock(M_);
    for (const TEvent& E : Events_)
      if (E.Kind == TEvent::End && E.Index == -1) return true;
    return false;
  }
  // Waits until Done holds over the events so far.
  bool WaitFor(const std::function<bool(const std::vector<TEvent>&)>& Done, std::chrono::seconds Timeout) {
    std::unique_lock Lock(M_);
    return Cv_.wait_for(Lock, Timeout, [&] { return Done(Events_); });
  }
  bool WaitAllDone(std::chrono::seconds Timeout = std::chrono::seconds(60)) {
    return WaitFor(
        [](const std::vector<TEvent>& Es) {
          for (const TEvent& E : Es)
            if (E.Kind == TEvent::End && E.Index == -1) return true;
          return false;
        },
        Timeout);
  }

 private:
  void Add(TEvent E) {
    E.Thread = media::CurrentThreadId();
    E.When = Clock::now();
    {
      std::lock_guard Lock(M_);
      Events_.push_back(E);
      ++InFlight_;
      Cv_.notify_all();
    }
    if (Hook) Hook(E);
    std::lock_guard Lock(M_);
    --InFlight_;
    Cv_.notify_all();  // under the lock: the recorder may go as soon as it is released
  }

  mutable std::mutex M_;
  std::condition_variable Cv_;
  std::vector<TEvent> Events_;
  int InFlight_ = 0;
};

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Conv.LoadLibraries(media::LibraryFolder(), true)) << Conv.LastError();
    Out = fs::temp_directory_path() /
          ("tessavid-component-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Out);
    fs::create_directories(Out);
  }
  void TearDown() override {
    // Every job is over before the files go.
    Conv.DetachEvents();
    Conv.StopTasks();
    Conv.ClearTasks();
    fs::remove_all(Out);
  }

  std::string OutFile(const std::string& Name) const { return (Out / Name).string(); }

  // clip.avi (2 s) converted to mpeg4 + mp2 in AVI; Ext: further input options.
  int AddTask(const std::string& Output, const std::string& InputExt = "", TOutputOptions O = Avi()) {
    TInputOptions I;
    I.ExtOptions = InputExt;
    const int index = Conv.AddInputTask(Media("clip.avi"), &I);
    EXPECT_GE(index, 0) << Conv.LastError();
    if (index >= 0) {
      EXPECT_TRUE(Conv.SetTaskOutput(index, OutFile(Output), &O)) << Conv.LastError();
    }
    return index;
  }

  static TOutputOptions Avi() {
    TOutputOptions O;
    O.VideoCodec = "mpeg4";
    O.AudioCodec = "mp2";
    return O;
  }

  TConverter Conv;
  TRecorder Rec;
  fs::path Out;
};

// The events of one task, in order.
inline std::vector<TEvent> Of(const std::vector<TEvent>& Events, int Index) {
  std::vector<TEvent> out;
  for (const TEvent& E : Events)
    if (E.Index == Index) out.push_back(E);
  return out;
}

// Position of the first / last event of a task (-1 when it has none).
inline int FirstOf(const std::vector<TEvent>& Events, int Index) {
  for (size_t i = 0; i < Events.size(); ++i)
    if (Events[i].Index == Index) return int(i);
  return -1;
}
inline int EndOf(const std::vector<TEvent>& Events, int Index) {
  for (size_t i = 0; i < Events.size(); ++i)
    if (Events[i].Index == Index && Events[i].Kind == TEvent::End) return int(i);
  return -1;
}

}  // namespace component_test
