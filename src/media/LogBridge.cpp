#include "media/LogBridge.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

extern "C" {
#include <libavcodec/avcodec.h>  // the layout of a codec context, for its opaque pointer
}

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

namespace {
// Deliveries under way on this thread, by generation: a receiver removed from inside a
// line's handler does not wait for itself.
thread_local int DeliveringHere[2] = {0, 0};
}  // namespace

void TComponentRegistry::Add(ILibraryLineSink* Sink) {
  std::lock_guard lock(SinksMutex_);
  Sinks_.push_back(Sink);
}

void TComponentRegistry::Remove(ILibraryLineSink* Sink) {
  std::lock_guard one(RemoveMutex_);
  std::unique_lock lock(SinksMutex_);
  Sinks_.erase(std::remove(Sinks_.begin(), Sinks_.end(), Sink), Sinks_.end());
  // Deliveries from now on do not see Sink; those of the older generation may.
  const int older = Generation_;
  Generation_ ^= 1;
  Returned_.wait(lock, [&] { return InFlight_[older] == DeliveringHere[older]; });
}

void TComponentRegistry::Deliver(uint32_t ThreadId, int Level, const std::vector<std::string>& Lines) {
  std::vector<ILibraryLineSink*> sinks;
  int generation;
  {
    std::lock_guard lock(SinksMutex_);
    if (Sinks_.empty()) return;
    sinks = Sinks_;
    generation = Generation_;
    ++InFlight_[generation];
  }
  ++DeliveringHere[generation];
  struct TReturned {
    TComponentRegistry& Registry;
    int Generation;
    ~TReturned() {
      --DeliveringHere[Generation];
      std::lock_guard lock(Registry.SinksMutex_);
      --Registry.InFlight_[Generation];
      Registry.Returned_.notify_all();
    }
  } returned{*this, generation};
  for (const std::string& line : Lines)
    for (ILibraryLineSink* sink : sinks) sink->RouteLibraryLine(ThreadId, Level, line);
}

// The bridge's tables are never destroyed: a detached job thread may still log, or clear
// the pending text, while the process exits.
TComponentRegistry& ComponentRegistry() {
  static TComponentRegistry& registry = *new TComponentRegistry;
  return registry;
}

namespace {
std::atomic<bool> ClearRequested{false};
}  // namespace

TLogList& PendingLog() {
  static TLogList& list = *new TLogList;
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

// ---- owners of library objects and extra threads ----

namespace {

struct TOwners {
  std::mutex Mutex;
  std::unordered_map<const void*, uint32_t> Contexts;
  std::unordered_map<uint32_t, uint32_t> Threads;
};

TOwners& Owners() {
  static TOwners& owners = *new TOwners;
  return owners;
}

// The owner of Context (or of the context it logs for), 0 when none; under Owners().Mutex.
uint32_t ContextOwner(const TOwners& O, const void* Context) {
  // A parent chain is short; the bound keeps a damaged one from looping.
  for (int depth = 0; Context && depth < 4; ++depth) {
    if (const auto found = O.Contexts.find(Context); found != O.Contexts.end()) return found->second;
    const AVClass* cls = *static_cast<const AVClass* const*>(Context);
    if (!cls) return 0;
    // A codec's worker threads log through copies of its context, which keep its opaque.
    if (cls->class_name && std::strcmp(cls->class_name, "AVCodecContext") == 0) {
      const void* opaque = static_cast<const AVCodecContext*>(Context)->opaque;
      if (const auto found = O.Contexts.find(opaque); opaque && found != O.Contexts.end()) return found->second;
    }
    if (cls->parent_log_context_offset <= 0) return 0;
    Context = *reinterpret_cast<const void* const*>(static_cast<const uint8_t*>(Context) +
                                                     cls->parent_log_context_offset);
  }
  return 0;
}

}  // namespace

void TagLogContext(const void* Context, uint32_t OwnerThreadId) {
  if (!Context) return;
  TOwners& O = Owners();
  std::lock_guard lock(O.Mutex);
  O.Contexts[Context] = OwnerThreadId;
}

void UntagLogContext(const void* Context) {
  TOwners& O = Owners();
  std::lock_guard lock(O.Mutex);
  O.Contexts.erase(Context);
}

void AliasThread(uint32_t ExtraThreadId, uint32_t OwnerThreadId) {
  TOwners& O = Owners();
  std::lock_guard lock(O.Mutex);
  O.Threads[ExtraThreadId] = OwnerThreadId;
}

void UnaliasThread(uint32_t ExtraThreadId) {
  TOwners& O = Owners();
  std::lock_guard lock(O.Mutex);
  O.Threads.erase(ExtraThreadId);
}

uint32_t LogOwner(const void* Context, uint32_t ThreadId) {
  TOwners& O = Owners();
  std::lock_guard lock(O.Mutex);
  if (O.Contexts.empty() && O.Threads.empty()) return ThreadId;
  if (const uint32_t owner = ContextOwner(O, Context)) return owner;
  const auto alias = O.Threads.find(ThreadId);
  return alias == O.Threads.end() ? ThreadId : alias->second;
}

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

thread_local std::string LastErrorLine;

}  // namespace

void ForgetLibraryError() { LastErrorLine.clear(); }
std::string LastLibraryError() { return LastErrorLine; }

void LibraryLogLine(void* Context, int Level, const char* Fmt, va_list Args) {
  if (Level == 0) {  // an error: kept whatever the threshold, as the reason of a failed call
    char text[kLineBufferSize];
    va_list copy;
    va_copy(copy, Args);
    std::vsnprintf(text, sizeof text, Fmt, copy);
    va_end(copy);
    LastErrorLine = text;
    while (!LastErrorLine.empty() && std::isspace(static_cast<unsigned char>(LastErrorLine.back())))
      LastErrorLine.pop_back();
  }
  if (Level > LibraryLogThreshold()) return;
  TComponentRegistry& registry = ComponentRegistry();
  const uint32_t threadId = CurrentThreadId();
  char formatted[kLineBufferSize];
  std::vsnprintf(formatted, sizeof formatted, Fmt, Args);
  std::vector<std::string> lines;
  {
    std::lock_guard lock(registry.Mutex());
    TLogList::TLogItem& entry = PendingLog().ItemFor(threadId);
    std::string text = entry.Pending.empty() ? Prefix(Context) : entry.Pending;
    text += formatted;
    // Each line and the unfinished rest are held to the line buffer's size; a line break
    // is never cut off, so an overlong unfinished line cannot swallow the lines after it.
    std::string line;
    while (text.find('\n') != std::string::npos) {
      SplitFirst(text, "\n", true, line);
      Bound(line);
      lines.push_back(std::move(line));
    }
    Bound(text);
    entry.Pending = text;
  }
  if (!lines.empty()) registry.Deliver(LogOwner(Context, threadId), Level, lines);
}

void InstallLibraryLogBridge() {
  lib::av_log_set_callback([](void* ctx, int level, const char* fmt, va_list vl) {
    Forward(level, ctx, fmt, vl);
  });
}

}  // namespace media
