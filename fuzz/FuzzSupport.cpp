/*
 * Helpers shared by the fuzz targets. Fail reports a broken check and aborts. Text and Split turn
 * an input into string parts. The scratch folder is made on the first Get and removed at exit. The
 * media libraries load once per process.
 */
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

namespace fuzz {

void Fail(const char* Condition, const char* File, int Line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", File, Line, Condition);
  std::abort();
}

std::string_view Text(const uint8_t* Data, size_t Size) {
  // A zero Size gives an empty view without touching Data, which may then be null.
  return Size ? std::string_view(reinterpret_cast<const char*>(Data), Size) : std::string_view();
}

std::vector<std::string> Split(std::string_view Text, char Separator, size_t Limit) {
  std::vector<std::string> parts;
  while (!Text.empty() && parts.size() < Limit) {
    const size_t end = Text.find(Separator);
    parts.emplace_back(Text.substr(0, end));
    // A trailing separator adds no empty last part, so "a,b," gives {"a","b"}, while "a,,b" keeps
    // its empty middle part.
    Text = end == std::string_view::npos ? std::string_view() : Text.substr(end + 1);
  }
  return parts;
}

const TScratchFolder& TScratchFolder::Get() {
  // A function-local static is built on the first call only, so every target shares one folder.
  static const TScratchFolder folder;
  return folder;
}

TScratchFolder::TScratchFolder() {
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/tessavid-fuzz-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  if (!mkdtemp(pattern.data())) {
    std::perror("tessavid fuzz: mkdtemp");
    std::abort();
  }
  Path_ = pattern;
  // atexit takes a plain function pointer, so the lambda can capture nothing and reads this static
  // instead.
  static std::string removed;  // for the exit handler, which takes no argument
  removed = Path_;
  std::atexit([] {
    std::error_code ignored;
    // The error_code overload keeps a failed removal at exit from throwing.
    std::filesystem::remove_all(removed, ignored);
  });
}

std::string TScratchFolder::Write(const std::string& Name, std::string_view Content) const {
  const std::string path = File(Name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(Content.data(), std::streamsize(Content.size()));
  if (!out.flush()) Fail("the scratch file is written", __FILE__, __LINE__);
  return path;
}

std::string TScratchFolder::Copy(const std::string& Name, const std::string& Source) const {
  std::ifstream in(Source, std::ios::binary);
  if (!in) Fail("the shipped data file opens", __FILE__, __LINE__);
  std::ostringstream content;
  content << in.rdbuf();
  return Write(Name, content.str());
}

void LoadMediaLibrariesOnce() {
  // The static's initializer runs once; a failed load aborts before any input is tried.
  static const bool loaded = [] {
    if (!LoadMediaLibraries(media::LibraryFolder(), true)) {
      std::fprintf(stderr, "tessavid fuzz: %s\n", MediaLibraryError().c_str());
      std::abort();
    }
    media::SetLibraryLogLevel(-1);
    return true;
  }();
  (void)loaded;
}

}  // namespace fuzz
