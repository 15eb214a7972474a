#include "component/PassLogFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Candidates() {
  std::vector<fs::path> Folders;
  if (const char* Cache = std::getenv("XDG_CACHE_HOME"); Cache && *Cache == '/')
    Folders.push_back(fs::path(Cache) / "tessavid");
  else if (const char* Home = std::getenv("HOME"); Home && *Home == '/')
    Folders.push_back(fs::path(Home) / ".cache" / "tessavid");
  std::error_code Ec;
  if (fs::path Temp = fs::temp_directory_path(Ec); !Ec) Folders.push_back(Temp);
  return Folders;
}

}  // namespace

std::unique_ptr<TPassLogFolder> TPassLogFolder::Create(std::string& Error) {
  int Code = 0;
  for (const fs::path& Parent : Candidates()) {
    std::error_code Ec;
    fs::create_directories(Parent, Ec);
    // mkdtemp makes it ours alone (mode 0700) under a name nobody else holds.
    std::string Template = (Parent / "passes-XXXXXX").string();
    if (mkdtemp(Template.data())) return std::unique_ptr<TPassLogFolder>(new TPassLogFolder(Template));
    Code = errno;
  }
  Error = std::string("no folder for the first pass's statistics could be made: ") + std::strerror(Code);
  return nullptr;
}

TPassLogFolder::~TPassLogFolder() {
  std::error_code Ec;
  fs::remove_all(Path_, Ec);
}
