#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace cli_test {

// A folder of its own for one test, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessavid-cli-XXXXXX").string();
    Path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TTempFolder() {
    std::error_code ec;
    if (!Path_.empty()) std::filesystem::remove_all(Path_, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return Path_; }
  std::string operator/(const std::string& Name) const { return Path_ + "/" + Name; }

 private:
  std::string Path_;
};

}  // namespace cli_test
