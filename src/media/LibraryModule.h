#pragma once
// One dynamically loaded media library: its file names, handle, resolved entry points
// and last error. Each binding module (AVCodecHlpr, ...) owns one of these.
#include <span>
#include <string>

namespace media {

struct EntryPoint {
  const char* Name;
  void** Slot;  // the function-entry variable the resolved address goes into
};

class LibraryModule {
 public:
  // BaseName "avcodec" gives "libavcodec.so.<Major>" (versioned) or "libavcodec.so" (plain).
  LibraryModule(const char* BaseName, int Major, std::span<const EntryPoint> Entries);

  bool Load(std::string& Error, const std::string& Folder, bool VersionedNames);
  void Unload();
  bool Loaded() const { return Resolved_; }
  bool IsOpen() const { return Handle_ != nullptr; }
  std::string FileName() const;
  const std::string& LastError() const { return LastError_; }

 private:
  bool Resolve();

  const char* BaseName_;
  int Major_;
  std::span<const EntryPoint> Entries_;
  void* Handle_ = nullptr;
  bool VersionedNames_ = true;
  bool Resolved_ = false;
  std::string LastError_;
};

// Opens one library file. An empty Folder uses the default search; otherwise the
// folder is made current for the open (and restored after) and added to PATH.
void* LoadLibraryInFolder(const std::string& Folder, const std::string& FileName);

}  // namespace media

// Declares the function-entry variables of an X-macro entry list in namespace lib,
// each with the exact type of the library function it stands for.
#define MEDIA_DECLARE_ENTRY(name) inline decltype(&::name) name = nullptr;
#define MEDIA_ENTRY_TABLE(name) {#name, reinterpret_cast<void**>(&lib::name)},
