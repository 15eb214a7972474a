// Frame hooks: the hook libraries (option vhook) with their process-wide cache, the
// per-picture gate (before-hook handler or time ranges), the pre-processing of every
// decoded picture (deinterlacing, hook libraries, custom hook) and the conversions
// between pictures and 24-bit bitmaps.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/FFmpeg.h"
#include "engine/HookState.h"
#include "engine/Picture.h"
#include "engine/Runtime.h"

namespace {

constexpr int kScalerFlags = SWS_BICUBIC;

// ---- the process-wide cache of hook libraries ----
// Libraries stay loaded until the program ends; a name matches ignoring letter case.

struct THookLibrary {
  std::string Name;  // as first given
  void* Handle;
};

std::mutex& HookCacheMutex() {
  static std::mutex M;
  return M;
}

std::vector<THookLibrary>& HookCache() {
  static std::vector<THookLibrary> Cache;
  return Cache;
}

bool SameIgnoringCase(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](unsigned char a, unsigned char b) {
           return std::toupper(a) == std::toupper(b);
         });
}

std::string Upper(std::string S) {
  for (char& c : S) c = char(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

void* CachedHookLibrary(const std::string& Name) {
  for (const THookLibrary& L : HookCache())
    if (SameIgnoringCase(L.Name, Name)) return L.Handle;
  return nullptr;
}

std::string CurrentDirectory() {
  std::string Dir(4096, '\0');
  if (!getcwd(Dir.data(), Dir.size())) return {};
  Dir.resize(Dir.find('\0'));
  return Dir;
}

// While a hook library with a directory part is opened and configured, that directory
// is the current one and is on PATH, so that the hook finds the files beside it. The
// previous current directory comes back whatever the result.
class THookDirectory {
 public:
  explicit THookDirectory(const std::string& FileName) : Saved_(CurrentDirectory()) {
    const size_t Slash = FileName.rfind('/');
    if (Slash == std::string::npos) return;
    const std::string Dir = Slash == 0 ? "/" : FileName.substr(0, Slash);
    // The name is opened from the new directory: a relative one must not depend on it.
    if (FileName[0] != '/' && !Saved_.empty()) OpenName_ = Saved_ + "/" + FileName;
    Changed_ = chdir(Dir.c_str()) == 0;
    const char* Path = std::getenv("PATH");
    const std::string Old = Path ? Path : "";
    if (Upper(Old).find(Upper(Dir)) == std::string::npos)
      setenv("PATH", (Old.empty() ? Dir : Dir + ":" + Old).c_str(), 1);
  }
  ~THookDirectory() {
    if (Changed_ && !Saved_.empty() && chdir(Saved_.c_str()) != 0) { /* nothing sensible is left to do */
    }
  }
  THookDirectory(const THookDirectory&) = delete;
  THookDirectory& operator=(const THookDirectory&) = delete;
  // The name to open: the given one, or its absolute form for a relative name.
  const std::string& OpenName(const std::string& Given) const { return OpenName_.empty() ? Given : OpenName_; }

 private:
  std::string Saved_, OpenName_;
  bool Changed_ = false;
};

template <typename T>
T Entry(void* Library, const char* Name) {
  return reinterpret_cast<T>(dlsym(Library, Name));
}

picture::TPlanes PlanesOf(const AVFrame& F) {
  picture::TPlanes P;
  for (int i = 0; i < 4; ++i) {
    P.Data[i] = F.data[i];
    P.Linesize[i] = F.linesize[i];
  }
  return P;
}

void CopyBitmapRows(uint8_t* Dst, int DstStride, const uint8_t* Src, int SrcStride, int RowBytes, int Rows) {
  for (int y = 0; y < Rows; ++y)
    std::memcpy(Dst + ptrdiff_t(y) * DstStride, Src + ptrdiff_t(y) * SrcStride, size_t(RowBytes));
}

bool IsBitmapShaped(const TBitmap24& B, const AVFrame& P) {
  return P.format == AV_PIX_FMT_BGR24 && P.width == B.Width() && P.height == B.Height();
}

}  // namespace

// ---- bitmap conversions ----

bool PictureToBitmap(TBitmapConversion& Record, const AVFrame& Picture) {
  if (!Record.Bitmap) Record.Bitmap = std::make_unique<TBitmap24>(Picture.width, Picture.height);
  TBitmap24& B = *Record.Bitmap;
  if (IsBitmapShaped(B, Picture)) {
    CopyBitmapRows(B.Bits(), B.Stride(), Picture.data[0], Picture.linesize[0], B.Stride(), B.Height());
    return true;
  }
  Record.ToRgb.reset(lib::sws_getCachedContext(Record.ToRgb.release(), Picture.width, Picture.height,
                                               AVPixelFormat(Picture.format), B.Width(), B.Height(),
                                               AV_PIX_FMT_BGR24, kScalerFlags, nullptr, nullptr, nullptr));
  if (!Record.ToRgb) return false;
  uint8_t* Dst[4] = {B.Bits(), nullptr, nullptr, nullptr};
  const int DstStride[4] = {B.Stride(), 0, 0, 0};
  lib::sws_scale(Record.ToRgb.get(), Picture.data, Picture.linesize, 0, Picture.height, Dst, DstStride);
  return true;
}

bool BitmapToPicture(TBitmapConversion& Record, const AVFrame& Picture) {
  const TBitmap24& B = *Record.Bitmap;
  if (IsBitmapShaped(B, Picture)) {
    CopyBitmapRows(Picture.data[0], Picture.linesize[0], B.Bits(), B.Stride(), B.Stride(), B.Height());
    return true;
  }
  Record.FromRgb.reset(lib::sws_getCachedContext(Record.FromRgb.release(), B.Width(), B.Height(), AV_PIX_FMT_BGR24,
                                                 Picture.width, Picture.height, AVPixelFormat(Picture.format),
                                                 kScalerFlags, nullptr, nullptr, nullptr));
  if (!Record.FromRgb) return false;
  const uint8_t* Src[4] = {B.Bits(), nullptr, nullptr, nullptr};
  const int SrcStride[4] = {B.Stride(), 0, 0, 0};
  lib::sws_scale(Record.FromRgb.get(), Src, SrcStride, 0, B.Height(), Picture.data, Picture.linesize);
  return true;
}

// ---- hook state ----

void TCustomFFmpeg::HookStateDeleter::operator()(TFrameHookState* State) const { delete State; }

void TCustomFFmpeg::ResetFrameHooks() {
  if (HookState) ReleaseFrameHooks();
  HookState.reset(new TFrameHookState);
}

void TCustomFFmpeg::ReleaseFrameHooks() {
  if (!HookState) return;
  TFrameHookState& H = *HookState;
  for (THookEntry& E : H.Hooks)
    if (E.Release) E.Release(E.Context);
  H.Hooks.clear();
  H.WorkFrame.reset();
  H.HandOverFrame.reset();
  H.Custom = {};
  // No preview lock: the job that could show pictures has ended, and waiting for the lock
  // here could wait on another job's preview, which waits for the user interface.
  H.Preview = {};
  H.Previewer.reset();
  H.LastPreviewTime = 0;
}

// ---- hook libraries ----

int TCustomFFmpeg::AddFrameHook(int ArgCount, char** Args) {
  if (ArgCount <= 0 || !Args || !Args[0]) return -2;
  const std::string Name = Args[0];
  TFrameHookState& H = *HookState;
  std::lock_guard CacheLock(HookCacheMutex());
  THookDirectory Directory(Name);

  void* Library = CachedHookLibrary(Name);
  if (!Library) {
    Library = dlopen(Directory.OpenName(Name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
      const char* Reason = dlerror();
      lib::av_log(nullptr, AV_LOG_ERROR, "%s\n", Reason ? Reason : "unknown error");
      return -1;
    }
    HookCache().push_back({Name, Library});
  }

  try {
    H.Hooks.reserve(H.Hooks.size() + 1);
  } catch (const std::bad_alloc&) {
    return -12;
  }
  THookEntry Hook;
  Hook.Configure = Entry<FrameHookConfigureFn>(Library, "Configure");
  Hook.Process = Entry<FrameHookProcessFn>(Library, "Process");
  Hook.Release = Entry<FrameHookReleaseFn>(Library, "Release");
  if (!Hook.Process) {
    lib::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", Name.c_str());
    return -2;
  }
  if (!Hook.Configure && ArgCount > 1) {
    lib::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", Name.c_str());
    return -2;
  }
  if (Hook.Configure && Hook.Configure(&Hook.Context, ArgCount, Args) != 0) {
    lib::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", Name.c_str());
    return -22;
  }
  H.Hooks.push_back(Hook);
  return 0;
}

void TCustomFFmpeg::SetHookTimeRangeList(std::vector<std::pair<int64_t, int64_t>> Ranges) {
  TFrameHookState& H = *HookState;
  H.Ranges = std::move(Ranges);
  std::stable_sort(H.Ranges.begin(), H.Ranges.end(), [](const auto& A, const auto& B) { return A.second < B.second; });
  H.RangeIndex = 0;
}

// Decides H.Action for the picture at Pts: the before-hook handler when there is one,
// else the time ranges when there are any; haStop switches the hook libraries off.
void TCustomFFmpeg::GateHookLibraries(int64_t Pts) {
  TFrameHookState& H = *HookState;
  if (BeforeHookHandler) {
    try {
      BeforeHookHandler(*this, Pts, H.Action);
    } catch (const std::exception& E) {
      Log(0, std::string("Error occurs OnBeforeHook: ") + E.what());
      H.Action = haStop;
    }
    if (H.Action == haStop) Opt.UsingVhook = false;
    return;
  }
  if (H.Ranges.empty()) return;
  H.Action = haIgnore;
  for (size_t i = H.RangeIndex; i < H.Ranges.size(); ++i) {
    const auto [Start, End] = H.Ranges[i];
    if (Start <= Pts && Pts <= End) {
      H.RangeIndex = i;
      H.Action = haContinue;
      return;
    }
    if (i + 1 == H.Ranges.size() && Pts > End) {
      H.Action = haStop;
      Opt.UsingVhook = false;
    }
  }
}

// ---- pre-processing ----

// The engine's copy of Picture (deinterlaced with option deinterlace), in a buffer of
// its own that is reused while nobody else holds it; none when it cannot be allocated.
AVFrame* TCustomFFmpeg::MakeWorkCopy(const AVFrame& Picture) {
  TFrameHookState& H = *HookState;
  if (!H.WorkFrame) H.WorkFrame.reset(lib::av_frame_alloc());
  AVFrame* Work = H.WorkFrame.get();
  if (!Work) return nullptr;
  const bool Reusable = Work->buf[0] && Work->width == Picture.width && Work->height == Picture.height &&
                        Work->format == Picture.format && lib::av_frame_is_writable(Work);
  if (!Reusable) {
    lib::av_frame_unref(Work);
    Work->format = Picture.format;
    Work->width = Picture.width;
    Work->height = Picture.height;
    if (lib::av_frame_get_buffer(Work, 0) < 0) {
      lib::av_frame_unref(Work);
      return nullptr;
    }
  }
  const AVPixelFormat Format = AVPixelFormat(Picture.format);
  if (Opt.DoDeinterlace &&
      picture::Deinterlace(PlanesOf(*Work), PlanesOf(Picture), Format, Picture.width, Picture.height))
    return Work;
  // A plain copy otherwise, also when deinterlacing fails: the hooks never write into the
  // decoder's picture, which may be a reference for the pictures that follow.
  if (Opt.DoDeinterlace) Log(0, "Deinterlacing failed.");
  if (lib::av_frame_copy(Work, &Picture) < 0) return nullptr;
  return Work;
}

void TCustomFFmpeg::PreProcessVideoFrame(TInputStreamState& Ist, AVFrame& Picture) {
  TFrameHookState& H = *HookState;
  ++H.FrameCounter;
  const int64_t Pts = Ist.Pts;
  if (!CustomHookHandler && Opt.UsingVhook) GateHookLibraries(Pts);

  const bool RunLibraries = !CustomHookHandler && Opt.UsingVhook && H.Action == haContinue;
  if (!Opt.DoDeinterlace && !CustomHookHandler && !RunLibraries) return;  // no copy at all
  if (!Picture.data[0]) return;
  AVFrame* Work = MakeWorkCopy(Picture);
  if (!Work) {
    Log(0, "hook buf malloc error.");
    return;
  }

  if (CustomHookHandler) {
    RunCustomHook(*Work, Pts);
  } else if (RunLibraries) {
    FrameHookPicture Planes{};
    for (int i = 0; i < 4; ++i) {
      Planes.data[i] = Work->data[i];
      Planes.linesize[i] = Work->linesize[i];
    }
    for (const THookEntry& E : H.Hooks) E.Process(E.Context, &Planes, Work->format, Work->width, Work->height, Pts);
  }

  // The caller's picture keeps its properties and now refers to the processed pixels.
  if (!H.HandOverFrame) H.HandOverFrame.reset(lib::av_frame_alloc());
  AVFrame* Handed = H.HandOverFrame.get();
  if (!Handed) return;
  lib::av_frame_unref(Handed);
  if (lib::av_frame_ref(Handed, Work) < 0 || lib::av_frame_copy_props(Handed, &Picture) < 0) {
    lib::av_frame_unref(Handed);
    return;
  }
  lib::av_frame_unref(&Picture);
  lib::av_frame_move_ref(&Picture, Handed);
}

void TCustomFFmpeg::RunCustomHook(AVFrame& Picture, int64_t Pts) {
  TFrameHookState& H = *HookState;
  const bool Ok = PictureToBitmap(H.Custom, Picture);
  if (!Ok) Log(0, "Cannot initialize the toRGB conversion context");
  bool Stop = !Ok, Update = false;
  if (Ok) {
    Update = true;
    TBitmap24& Bitmap = *H.Custom.Bitmap;
    std::lock_guard Canvas(Bitmap);
    try {
      CustomHookHandler(*this, Bitmap, H.FrameCounter, Pts, Update, Stop);
    } catch (const std::exception& E) {
      Log(0, std::string("Error occurs OnCustomHook: ") + E.what());
      Update = false;
    }
  }
  if (Update && !BitmapToPicture(H.Custom, Picture)) {
    Log(0, "Cannot initialize the fromRGB conversion context");
    Stop = true;
  }
  if (Stop) {
    CustomHookHandler = nullptr;
    H.Action = haStop;
    Opt.UsingVhook = false;
  }
}
