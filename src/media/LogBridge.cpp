#include "media/LogBridge.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "media/AVUtilHlpr.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"

namespace media {

TLogList::TLogItem& TLogList::ItemFor(uint32_t ThreadId) {
  if (First_.ThreadId == 0 || First_.ThreadId == ThreadId) {
    First_.ThreadId = ThreadId;
    return First_;
  }
  for (TLogItem& item : Chain_)
    if (item.ThreadId == ThreadId) return item;
  Chain_.push_front(TLogItem{ThreadId, {}});
  return Chain_.front();
}

void TLogList::Clear() {
  First_ = TLogItem{};
  Chain_.clear();
}

void TComponentRegistry::Add(ILibraryLineSink* Sink) {
  std::lock_guard lock(Mutex_);
  Sinks_.push_back(Sink);
}

void TComponentRegistry::Remove(ILibraryLineSink* Sink) {
  std::lock_guard lock(Mutex_);
  Sinks_.erase(std::remove(Sinks_.begin(), Sinks_.end(), Sink), Sinks_.end());
}

TComponentRegistry& ComponentRegistry() {
  static TComponentRegistry registry;
  return registry;
}

namespace {
std::atomic<bool> ClearRequested{false};
}  // namespace

TLogList& PendingLog() {
  static TLogList list;
  if (ClearRequested.exchange(false)) list.Clear();
  return list;
}

void ClearPendingLog() {
  ClearRequested = true;
  std::recursive_mutex& mutex = ComponentRegistry().Mutex();
  if (mutex.try_lock()) {
    PendingLog();
    mutex.unlock();
  }
}

uint32_t CurrentThreadId() { return uint32_t(syscall(SYS_gettid)); }

namespace {

constexpr size_t kLineBufferSize = 2048;

std::string Prefix(void* Context) {
  if (!Context) return {};
  const AVClass* cls = *static_cast<const AVClass**>(Context);
  if (!cls || !cls->item_name) return {};
  const char* name = cls->item_name(Context);
  return Format("[%s @ %0*" PRIXPTR "]", name ? name : "", int(sizeof(void*) * 2),
                reinterpret_cast<uintptr_t>(cls));
}

// Cut to what the line buffer holds (its last byte is the terminating zero).
void Bound(std::string& Text) {
  if (Text.size() >= kLineBufferSize) Text.resize(kLineBufferSize - 1);
}

void Forward(int Level, void* Context, const char* Fmt, va_list Args) {
  // Bits above the low byte of a non-negative level select a colour (AV_LOG_C).
  if (Level > 0) Level &= 0xff;
  va_list copy;
  va_copy(copy, Args);
  // Nothing may unwind through the library's C frames: a receiver's error ends here.
  try {
    LibraryLogLine(Context, FromLibraryLevel(Level), Fmt, copy);
  } catch (...) {
  }
  va_end(copy);
}

}  // namespace

void LibraryLogLine(void* Context, int Level, const char* Fmt, va_list Args) {
  if (Level > LibraryLogThreshold()) return;
  TComponentRegistry& registry = ComponentRegistry();
  std::lock_guard lock(registry.Mutex());
  const uint32_t threadId = CurrentThreadId();
  TLogList::TLogItem& entry = PendingLog().ItemFor(threadId);

  std::string text = entry.Pending.empty() ? Prefix(Context) : entry.Pending;
  char formatted[kLineBufferSize];
  std::vsnprintf(formatted, sizeof formatted, Fmt, Args);
  text += formatted;

  // Each line and the unfinished rest are held to the line buffer's size; a line break
  // is never cut off, so an overlong unfinished line cannot swallow the lines after it.
  std::string line;
  while (text.find('\n') != std::string::npos) {
    SplitFirst(text, "\n", true, line);
    Bound(line);
    for (ILibraryLineSink* sink : registry.Sinks()) sink->RouteLibraryLine(threadId, Level, line);
  }
  Bound(text);
  entry.Pending = text;
}

void InstallLibraryLogBridge() {
  lib::av_log_set_callback([](void* ctx, int level, const char* fmt, va_list vl) {
    Forward(level, ctx, fmt, vl);
  });
}

}  // namespace media
