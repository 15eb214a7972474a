/*
 * Opens one shared library, from an optional folder, and copies the addresses of a list of named
 * entry points into the variables given for them. Load opens the handle once through
 * LoadLibraryInFolder and then resolves every entry. Any failure text goes to LastError_ and to
 * the caller's Error. A handle stays open after a failed resolve, so a later Load only resolves
 * again. Unload closes the handle and clears Resolved_, so the next Load opens and resolves
 * afresh.
 */
#include "media/LibraryModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "media/Helpers.h"

namespace media {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string CurrentDirectory() {
  // When getcwd fails, the result is empty: the restorer then restores nothing, and a relative
  // folder gets no base.
  std::string dir(4096, '\0');
  if (!getcwd(dir.data(), dir.size())) return {};
  // getcwd writes a zero-terminated string, so the result is cut at the first zero.
  dir.resize(dir.find('\0'));
  return dir;
}

// Restores the current directory however the open ends.
class DirectoryRestorer {
 public:
  DirectoryRestorer() : Saved_(CurrentDirectory()) {}
  const std::string& Saved() const { return Saved_; }
  ~DirectoryRestorer() {
    if (!Saved_.empty() && chdir(Saved_.c_str()) != 0) { /* nothing sensible left to do */ }
  }
  DirectoryRestorer(const DirectoryRestorer&) = delete;
  DirectoryRestorer& operator=(const DirectoryRestorer&) = delete;

 private:
  std::string Saved_;
};

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

}  // namespace

void* LoadLibraryInFolder(const std::string& Folder, const std::string& FileName) {
  // An empty folder uses the dynamic linker's default search for the bare file name, with no
  // directory or PATH change.
  if (Folder.empty()) return dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);

  DirectoryRestorer restore;
  // A relative folder names a place under the caller's directory, not under itself.
  std::string full = Folder.front() == '/' || restore.Saved().empty() ? Folder
                                                                       : restore.Saved() + '/' + Folder;
  // Example: folder "libs", caller directory "/opt/app", file "libavcodec.so.60" gives
  // "/opt/app/libs/libavcodec.so.60".
  if (full.back() != '/') full += '/';
  full += FileName;
  // The full path is built before this change, so it rests on the caller's directory; the
  // restorer's destructor changes back on return.
  if (chdir(Folder.c_str()) != 0) { /* the open below reports the missing folder */ }

  // An empty PATH entry would mean the current directory: never leave one behind.
  const char* oldPath = getenv("PATH");
  const std::string path = oldPath ? oldPath : "";
  // Case-insensitive substring test: with PATH "/usr/bin" and folder "/opt/Lib", PATH becomes
  // "/opt/Lib:/usr/bin".
  if (Upper(path).find(Upper(Folder)) == std::string::npos)
    setenv("PATH", (path.empty() ? Folder : Folder + ":" + path).c_str(), 1);

  // RTLD_NOW binds every symbol now, so missing dependencies fail here; RTLD_LOCAL keeps this
  // library's symbols from resolving later opens.
  return dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LibraryModule::LibraryModule(const char* BaseName, int Major, std::span<const EntryPoint> Entries)
    : BaseName_(BaseName), Major_(Major), Entries_(Entries) {}

std::string LibraryModule::FileName() const {
  std::string name = std::string("lib") + BaseName_ + ".so";
  // With base name "avcodec" and major 60, this gives "libavcodec.so.60", or "libavcodec.so" when
  // VersionedNames_ is false.
  if (VersionedNames_) name += "." + std::to_string(Major_);
  return name;
}

bool LibraryModule::Resolve() {
  try {
    for (const EntryPoint& entry : Entries_) {
      // Clears any stale error, so DlError reports this lookup only.
      dlerror();
      void* address = dlsym(Handle_, entry.Name);
      // Entries resolved before a failing one keep their addresses; Resolved_ stays false.
      if (!address)
        throw std::runtime_error(Format("Load function %s@%s error: %s", entry.Name,
                                        FileName().c_str(), DlError().c_str()));
      *entry.Slot = address;
    }
  } catch (const std::runtime_error& e) {
    LastError_ = e.what();
    return false;
  }
  Resolved_ = true;
  return true;
}

bool LibraryModule::Load(std::string& Error, const std::string& Folder, bool VersionedNames) {
  VersionedNames_ = VersionedNames;
  bool ok = true;
  // An existing handle is reused as is, even if it was opened under the other naming.
  if (!Handle_) {
    Handle_ = LoadLibraryInFolder(Folder, FileName());
    if (!Handle_) {
      LastError_ = Format("Load libraray %s error: %s", FileName().c_str(), DlError().c_str());
      ok = false;
    }
  }
  // The register-all entries of old libraries are gone: registration is implicit now.
  if (ok && !Resolved_) ok = Resolve();
  // Error is left untouched on success.
  if (!ok) Error = LastError_;
  return ok;
}

void LibraryModule::Unload() {
  if (!Handle_) return;
  dlclose(Handle_);
  Handle_ = nullptr;
  // Entry variables keep the old addresses until the next Load resolves them again.
  Resolved_ = false;
}

}  // namespace media
