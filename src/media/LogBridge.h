#pragma once
// The one process-wide library log callback: drops messages above the threshold,
// assembles each thread's pieces of text into complete lines, puts the reporting
// object's name in front of each new line and hands every line to each registered sink.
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

// A receiver of complete library lines (the conversion component).
class ILibraryLineSink {
 public:
  virtual void RouteLibraryLine(uint32_t ThreadId, int Level, const std::string& Line) = 0;

 protected:
  ~ILibraryLineSink() = default;
};

// The live receivers; its lock serialises every call of the callback and is taken
// before any receiver's own lock.
class TComponentRegistry {
 public:
  void Add(ILibraryLineSink* Sink);
  void Remove(ILibraryLineSink* Sink);
  std::recursive_mutex& Mutex() { return Mutex_; }
  const std::vector<ILibraryLineSink*>& Sinks() const { return Sinks_; }  // under Mutex()

 private:
  std::recursive_mutex Mutex_;
  std::vector<ILibraryLineSink*> Sinks_;
};

TComponentRegistry& ComponentRegistry();
// Read and written under ComponentRegistry().Mutex(); a clear requested meanwhile is
// carried out first.
TLogList& PendingLog();
// Empties PendingLog. Callable while holding a component's lock: when another thread
// holds the registry's lock (which comes before a component's lock), the table is
// emptied by the next call that takes it, before that call reads the table.
void ClearPendingLog();

uint32_t CurrentThreadId();

// The callback's body, on the system's level scale; exposed for tests.
void LibraryLogLine(void* Context, int Level, const char* Format, va_list Args);
void InstallLibraryLogBridge();

}  // namespace media
