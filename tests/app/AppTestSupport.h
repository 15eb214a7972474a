#pragma once
// Shared by the application tests: a program folder of its own for each test (settings
// copied from the shipped ones, LibAV linked), event-loop waiting, and a recorder of the
// message boxes the windows show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "media/Helpers.h"
#include "profiles/IniFile.h"

namespace app_test {

namespace fs = std::filesystem;

inline std::string Media(const std::string& Name) { return std::string(TESSAVID_TEST_MEDIA_DIR) + "/" + Name; }

// A program folder: Tessavid.ini and VideoFormat.dat as shipped, and LibAV; the user's
// configuration folder is its "config" folder, the user's data folder (and with it the
// trash) its "data" folder.
class TProgramFolder {
 public:
  TProgramFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessavid-app-XXXXXX").string();
    Path = mkdtemp(pattern.data());
    for (const char* name : {"Tessavid.ini", "VideoFormat.dat"})
      fs::copy_file(fs::path(TESSAVID_DATA_DIR) / name, fs::path(Path) / name);
    fs::create_directory_symlink(media::LibraryFolder(), fs::path(Path) / "LibAV");
    setenv("XDG_CONFIG_HOME", (Path + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Path + "/data").c_str(), 1);
  }
  ~TProgramFolder() {
    std::error_code ignored;
    fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Path);
  }
  // The settings as the program sees them: the user's copy over the shipped file.
  profiles::TIniFile Settings() const { return profiles::SettingsFile(Path); }
  std::string UserSettingsFile() const { return Path + "/config/Tessavid/Tessavid.ini"; }
  // The names of the files in the user's trash, sorted.
  std::vector<std::string> Trashed() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Path + "/data/Trash/files", ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TProgramFolder(const TProgramFolder&) = delete;
  TProgramFolder& operator=(const TProgramFolder&) = delete;

  QString Q() const { return QString::fromStdString(Path); }
  std::string File(const std::string& Name) const { return Path + "/" + Name; }
  std::string Read(const std::string& Name) const {
    std::ostringstream s;
    s << std::ifstream(File(Name), std::ios::binary).rdbuf();
    return s.str();
  }
  void Write(const std::string& Name, const std::string& Content) const {
    std::ofstream(File(Name), std::ios::binary) << Content;
  }
  // A copy of a generated media file in the folder's "in" folder, where outputs go too.
  std::string Source(const std::string& MediaName, const std::string& As = {}) const {
    fs::create_directories(fs::path(Path) / "in");
    const fs::path to = fs::path(Path) / "in" / (As.empty() ? fs::path(MediaName).filename().string() : As);
    fs::copy_file(Media(MediaName), to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  std::string Path;
};

// Runs the event loop until Done holds or Timeout passes.
inline bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

inline void Pump(std::chrono::milliseconds For) {
  WaitUntil([] { return false; }, For);
}

struct TMessage {
  QMessageBox::Icon Icon;
  QString Caption, Text;
};

struct TMessages {
  std::vector<TMessage> All;
  auto Recorder() {
    return [this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
      All.push_back({Icon, Caption, Text});
    };
  }
};

}  // namespace app_test
