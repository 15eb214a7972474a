#pragma once
// The one process-wide library log callback: drops messages above the threshold,
// assembles each thread's pieces of text into complete lines, puts the reporting
// object's name in front of each new line and hands every line to each registered sink,
// with the thread that owns the line: the conversion whose library object (or extra
// thread) logged it, else the logging thread. No lock of the bridge is held while a sink
// runs.
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace media {

// Text logged on each thread after its last line break.
class TLogList {
 public:
  struct TLogItem {
    uint32_t ThreadId = 0;  // 0: entry free
    std::string Pending;
  };
  TLogItem& ItemFor(uint32_t ThreadId);
  void Clear();

 private:
  TLogItem First_;
  std::list<TLogItem> Chain_;  // list: entries keep their address while others are added
};

// A receiver of complete library lines (the conversion component). ThreadId is the
// line's owner thread (see TagLogContext, AliasThread), or the thread that logged it.
// Called without any lock of the bridge, possibly at once from several threads.
class ILibraryLineSink {
 public:
  virtual void RouteLibraryLine(uint32_t ThreadId, int Level, const std::string& Line) = 0;

 protected:
  ~ILibraryLineSink() = default;
};

// The live receivers. Lines are handed to a copy of the list without its lock; Remove
// waits until the lines handed out before it (on other threads) have returned, so a
// removed receiver is called no more.
class TComponentRegistry {
 public:
  void Add(ILibraryLineSink* Sink);
  void Remove(ILibraryLineSink* Sink);
  // Guards the table of pending text (PendingLog).
  std::recursive_mutex& Mutex() { return Mutex_; }
  void Deliver(uint32_t ThreadId, int Level, const std::vector<std::string>& Lines);

 private:
  std::recursive_mutex Mutex_;
  std::mutex SinksMutex_;
  std::mutex RemoveMutex_;  // one Remove at a time
  std::condition_variable Returned_;
  std::vector<ILibraryLineSink*> Sinks_;
  // Deliveries under way, counted in two generations: Remove switches the generation and
  // waits for the older one to empty.
  int Generation_ = 0;
  int InFlight_[2] = {0, 0};
};

TComponentRegistry& ComponentRegistry();
// Read and written under ComponentRegistry().Mutex(); a clear requested meanwhile is
// carried out first.
TLogList& PendingLog();
// Empties PendingLog. Callable while another thread holds the registry's lock: the table
// is then emptied by the next call that takes it, before that call reads the table.
void ClearPendingLog();

uint32_t CurrentThreadId();

// Lines logged with library object Context (an AVFormatContext, an AVCodecContext ...)
// belong to the conversion of thread OwnerThreadId, whichever thread logs them; so do
// lines of objects whose parent log context (AVClass::parent_log_context_offset) is
// Context. The worker threads of a codec context log through copies of it: they are
// found by the context's opaque pointer when that points to a tagged object (set
// opaque to the context itself before opening it). Untag before the object is freed.
void TagLogContext(const void* Context, uint32_t OwnerThreadId);
void UntagLogContext(const void* Context);
// Lines of thread ExtraThreadId (a conversion's own extra thread) belong to
// OwnerThreadId's conversion; Unalias when the extra thread ends.
void AliasThread(uint32_t ExtraThreadId, uint32_t OwnerThreadId);
void UnaliasThread(uint32_t ExtraThreadId);
// The owner of a line logged with Context on thread ThreadId (ThreadId when none).
uint32_t LogOwner(const void* Context, uint32_t ThreadId);

// The last error line the libraries logged on this thread since ForgetLibraryError (at
// any log level, quiet included), empty when none: the reason behind a call that failed
// with no more than an error code.
void ForgetLibraryError();
std::string LastLibraryError();

// The callback's body, on the system's level scale; exposed for tests.
void LibraryLogLine(void* Context, int Level, const char* Format, va_list Args);
void InstallLibraryLogBridge();

}  // namespace media
