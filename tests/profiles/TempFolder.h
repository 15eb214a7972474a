/*
 * Makes a folder with a unique name under the system temporary folder, and removes it with all its
 * contents when the object dies; copying is disabled so that only one object removes it. File,
 * Write and Read all work on paths under it.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessavid-profiles-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which needs the writable buffer from data().
    Path = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(Path); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string File(const std::string& Name) const { return Path + "/" + Name; }
  std::string Write(const std::string& Name, const std::string& Content) const {
    std::ofstream(File(Name), std::ios::binary) << Content;
    return File(Name);
  }
  std::string Read(const std::string& Name) const {
    std::ostringstream s;
    s << std::ifstream(File(Name), std::ios::binary).rdbuf();
    return s.str();
  }

  std::string Path;
};
