// The media library loader against the real libraries of bin/LibAV, folders of links
// made per test, and a stand-in libavformat that lacks one entry point.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

namespace fs = std::filesystem;

namespace {

// Each row holds a library's versioned file name, its plain file name, and the accessor that
// returns the loader's module object for it.
struct ModuleRow {
  const char* Versioned;
  const char* Plain;
  media::LibraryModule& (*Module)();
};

// In load order.
const ModuleRow kModules[] = {
    {"libavcodec.so.59", "libavcodec.so", AVCodecModule},
    {"libavfilter.so.8", "libavfilter.so", AVFilterModule},
    {"libavformat.so.59", "libavformat.so", AVFormatModule},
    {"libavutil.so.57", "libavutil.so", AVUtilModule},
    {"libswscale.so.6", "libswscale.so", SwScaleModule},
    {"libswresample.so.4", "libswresample.so", SwResampleModule},
};

// Env keeps "unset" apart from "empty", because FolderIsPrependedToPathOnce tests those two cases
// separately.
std::optional<std::string> Env(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Puts PATH back exactly, and unsets it when it had been unset.
void SetPath(const std::optional<std::string>& value) {
  if (value)
    setenv("PATH", value->c_str(), 1);
  else
    unsetenv("PATH");
}

// Each character is passed as unsigned char, because toupper and tolower are undefined for
// negative values. This builds PATH entries that differ from the folder only in case.
std::string Cased(std::string s, int (*convert)(int)) {
  std::transform(s.begin(), s.end(), s.begin(), [convert](unsigned char c) { return char(convert(c)); });
  return s;
}

// The loader's texts carry the dynamic linker's own message for the same failure.
std::string OpenFailure(const std::string& path) {
  // Opening the same path here reproduces the dynamic linker's own message, so the expected error
  // text needs no hard-coded wording. The open is expected to fail.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(handle, nullptr) << path;
  return dlerror();
}

std::string LookupFailure(const std::string& path, const char* entry) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  // Clears any pending error, so the text read after dlsym belongs to that lookup alone.
  dlerror();
  EXPECT_EQ(dlsym(handle, entry), nullptr);
  std::string text = dlerror();
  dlclose(handle);
  return text;
}

// Checks the global loaded flag, then each module's Loaded and IsOpen, because a module can be
// open but unresolved.
void ExpectAllClosed() {
  EXPECT_FALSE(MediaLibrariesLoaded());
  for (const ModuleRow& row : kModules) {
    EXPECT_FALSE(row.Module().Loaded()) << row.Versioned;
    EXPECT_FALSE(row.Module().IsOpen()) << row.Versioned;
  }
}

class LoaderTest : public ::testing::Test {
 protected:
  // Dependencies of the real libraries (an OpenMP runtime, a pixel library) allocate in
  // their constructors; unmapping them turns that into leaks the sanitizer reports but
  // cannot name. Pinned here, they stay mapped while the loader opens and closes its own
  // handles as usual.
  static void SetUpTestSuite() {
    for (const ModuleRow& row : kModules) {
      const std::string path = media::LibraryFolder() + "/" + row.Versioned;
      // Each handle taken here is never closed, so the loader's own dlclose calls never drop the
      // last reference.
      ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), nullptr) << dlerror();
    }
  }

  void SetUp() override {
    // Unloads first, so each test starts with nothing loaded whatever an earlier test left behind.
    // PATH and the working directory are saved because the loader and several tests change both.
    UnloadMediaLibraries();
    SavedPath_ = Env("PATH");
    SavedCwd_ = fs::current_path();
    char scratch[] = "/tmp/tessavid-loader-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    Scratch_ = scratch;
  }

  void TearDown() override {
    // Restores the PATH and working directory saved in SetUp, and deletes the scratch folder with
    // every link folder inside it.
    UnloadMediaLibraries();
    SetPath(SavedPath_);
    fs::current_path(SavedCwd_);
    fs::remove_all(Scratch_);
  }

  // A folder of links to the real libraries under their versioned or plain names.
  // Replace maps a file name to another target, or to "" to leave the file out.
  std::string LinkFolder(const std::string& name, bool versioned,
                         const std::map<std::string, std::string>& replace = {}) {
    const fs::path folder = Scratch_ / name;
    fs::create_directory(folder);
    for (const ModuleRow& row : kModules) {
      const std::string file = versioned ? row.Versioned : row.Plain;
      // The real file is resolved through canonical, so each link points at the library file
      // itself and not at another link.
      fs::path target = fs::canonical(fs::path(media::LibraryFolder()) / row.Versioned);
      if (auto it = replace.find(file); it != replace.end()) {
        // An empty replacement leaves the file out, so that module cannot be found in this folder.
        if (it->second.empty()) continue;
        target = it->second;
      }
      fs::create_symlink(target, folder / file);
    }
    return folder.string();
  }

  // Every module last asked for plain names: a versioned load then shows, through the
  // file names, which modules it reached.
  void MarkAllPlain() {
    std::string error;
    // Every attempt fails in the nonexistent folder, yet it leaves FileName set to the plain name.
    for (const ModuleRow& row : kModules) row.Module().Load(error, (Scratch_ / "nowhere").string(), false);
    ExpectAllClosed();
  }

  void ExpectReached(size_t count) {
    // The first count modules must show their versioned names and the rest the plain names left by
    // MarkAllPlain. For example, count 3 means libavcodec, libavfilter and libavformat were
    // attempted.
    for (size_t i = 0; i < std::size(kModules); ++i)
      EXPECT_EQ(kModules[i].Module().FileName(), i < count ? kModules[i].Versioned : kModules[i].Plain);
  }

  std::optional<std::string> SavedPath_;
  fs::path SavedCwd_;
  fs::path Scratch_;
};

TEST_F(LoaderTest, OpensVersionedOrPlainFileNamesFromTheFolder) {
  // Runs once with versioned names and once with plain names. After a success MediaLibraryError is
  // empty. Asking the same folder for the other kind of name fails at kModules[0], with the
  // linker's message for that file appended to the loader's prefix.
  for (bool versioned : {true, false}) {
    SCOPED_TRACE(versioned ? "versioned" : "plain");
    const std::string folder = LinkFolder(versioned ? "versioned" : "plain", versioned);

    ASSERT_TRUE(LoadMediaLibraries(folder, versioned)) << MediaLibraryError();
    EXPECT_TRUE(MediaLibrariesLoaded());
    EXPECT_EQ(MediaLibraryError(), "");
    for (const ModuleRow& row : kModules) {
      EXPECT_TRUE(row.Module().Loaded());
      EXPECT_EQ(row.Module().FileName(), versioned ? row.Versioned : row.Plain);
    }
    UnloadMediaLibraries();

    // The folder has only the other kind of name: the first module already fails.
    const std::string other = versioned ? kModules[0].Plain : kModules[0].Versioned;
    EXPECT_FALSE(LoadMediaLibraries(folder, !versioned));
    EXPECT_EQ(MediaLibraryError(),
              "Load libraray " + other + " error: " + OpenFailure(folder + "/" + other));
    ExpectAllClosed();
  }
}

TEST_F(LoaderTest, MissingLibraryStopsTheLoadAndClosesEverything) {
  for (size_t missing = 0; missing < std::size(kModules); ++missing) {
    const std::string file = kModules[missing].Versioned;
    SCOPED_TRACE(file);
    // With the module at index missing taken out, the load stops there. ExpectReached(missing + 1)
    // shows that no later module was tried. For missing = 2, libavformat fails and avutil, swscale
    // and swresample keep their plain names. The modules opened before it are closed again.
    const std::string folder = LinkFolder("without-" + file, true, {{file, ""}});
    MarkAllPlain();

    EXPECT_FALSE(LoadMediaLibraries(folder, true));
    EXPECT_EQ(MediaLibraryError(), "Load libraray " + file + " error: " + OpenFailure(folder + "/" + file));
    ExpectReached(missing + 1);
    ExpectAllClosed();
  }
}

TEST_F(LoaderTest, MissingEntryPointRefusesTheLibrary) {
  // libavformat.so.59 is linked to the build that exports every entry point except
  // MISSING_AVFORMAT_ENTRY.
  const std::string folder = LinkFolder("standin", true, {{"libavformat.so.59", AVFORMAT_STANDIN_FILE}});
  const std::string standin = folder + "/libavformat.so.59";
  // The expected text is built before the load, from dlsym's own message for that entry.
  const std::string expected = std::string("Load function ") + MISSING_AVFORMAT_ENTRY +
                               "@libavformat.so.59 error: " + LookupFailure(standin, MISSING_AVFORMAT_ENTRY);
  MarkAllPlain();

  EXPECT_FALSE(LoadMediaLibraries(folder, true));
  EXPECT_EQ(MediaLibraryError(), expected);
  ExpectReached(3);  // avcodec, avfilter, avformat; avutil, swscale, swresample not attempted
  ExpectAllClosed();
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, so null proves the
  // refused library was closed.
  EXPECT_EQ(dlopen(standin.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "stand-in still mapped";

  // A later load from the real folder starts afresh and succeeds.
  ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  EXPECT_EQ(MediaLibraryError(), "");
  // Checks that the entry pointer was bound again, this time from the real library.
  ASSERT_NE(lib::avformat_alloc_context, nullptr);
  AVFormatContext* context = lib::avformat_alloc_context();  // really the library's, not a dummy
  ASSERT_NE(context, nullptr);
  lib::avformat_free_context(context);
}

TEST_F(LoaderTest, ModuleStaysOpenAndUnresolvedAfterMissingEntryPoint) {
  const std::string folder = LinkFolder("standin", true, {{"libavformat.so.59", AVFORMAT_STANDIN_FILE}});
  std::string first, second;
  // LoadAVFormat called on its own leaves the module open but unresolved. The second call
  // therefore does not open the real folder: it resolves the same open library again and fails
  // with identical text.
  EXPECT_FALSE(LoadAVFormat(first, folder, true, true));
  EXPECT_TRUE(AVFormatModule().IsOpen());
  EXPECT_FALSE(AVFormatLoaded());
  // The same open library is resolved again, and refused again, on the next call.
  EXPECT_FALSE(LoadAVFormat(second, media::LibraryFolder(), true, true));
  EXPECT_EQ(second, first);
  EXPECT_NE(first.find(MISSING_AVFORMAT_ENTRY), std::string::npos) << first;
}

TEST_F(LoaderTest, SecondLoadAfterSuccessDoesNothing) {
  ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  // After a successful load, a second call must return true without touching PATH, the working
  // directory, the log threshold or the file names. The threshold is restored at the end.
  const int threshold = media::LibraryLogThreshold();
  media::LibraryLogThreshold() = 42;
  setenv("PATH", "/usr/bin", 1);
  fs::current_path(Scratch_);

  EXPECT_TRUE(LoadMediaLibraries((Scratch_ / "nowhere").string(), false));
  EXPECT_EQ(Env("PATH"), "/usr/bin");
  EXPECT_EQ(fs::current_path(), Scratch_);
  EXPECT_EQ(media::LibraryLogThreshold(), 42);  // not read again
  EXPECT_EQ(MediaLibraryError(), "");
  ExpectReached(std::size(kModules));  // still the versioned names of the first load
  media::LibraryLogThreshold() = threshold;
}

TEST_F(LoaderTest, FolderIsPrependedToPathOnce) {
  const std::string folder = media::LibraryFolder();
  const std::string others = "/usr/local/bin:/usr/bin";
  // The folder is prepended with a colon only when PATH lacks it. A match in either case counts as
  // present. An entry that merely starts with the folder, like folder + "/old", also leaves PATH
  // alone. An empty or unset PATH becomes just the folder, with no colon.
  const struct {
    const char* Case;
    std::optional<std::string> Before, After;
  } cases[] = {
      {"absent", others, folder + ":" + others},
      {"present", "/bin:" + folder + ":" + others, "/bin:" + folder + ":" + others},
      {"upper case", Cased(folder, toupper) + ":" + others, Cased(folder, toupper) + ":" + others},
      {"lower case", others + ":" + Cased(folder, tolower), others + ":" + Cased(folder, tolower)},
      {"inside a longer entry", others + ":" + folder + "/old", others + ":" + folder + "/old"},
      {"empty", "", folder},
      {"unset", std::nullopt, folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // Unloads on every row, because a second load after a success changes nothing.
    UnloadMediaLibraries();
    SetPath(c.Before);
    ASSERT_TRUE(LoadMediaLibraries(folder, true)) << MediaLibraryError();
    EXPECT_EQ(Env("PATH"), c.After);
  }
}

TEST_F(LoaderTest, CurrentDirectoryIsRestoredAfterEveryCall) {
  const std::string standin = LinkFolder("standin", true, {{"libavformat.so.59", AVFORMAT_STANDIN_FILE}});
  const std::string empty = (Scratch_ / "empty").string();
  fs::create_directory(empty);
  fs::create_directory(Scratch_ / "caller");
  fs::current_path(Scratch_ / "caller");
  const struct {
    std::string Folder;
    bool Loads;
  } cases[] = {{media::LibraryFolder(), true}, {empty, false}, {standin, false}, {Scratch_ / "nowhere", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    UnloadMediaLibraries();
    EXPECT_EQ(LoadMediaLibraries(c.Folder, true), c.Loads) << MediaLibraryError();
    EXPECT_EQ(fs::current_path(), Scratch_ / "caller");
  }
}

TEST_F(LoaderTest, RelativeFolderIsTakenFromTheCurrentDirectory) {
  fs::current_path(media::ExecutableFolder());
  // "LibAV" is relative, so it is found only because the working directory is the executable's
  // folder, which is also current afterwards.
  ASSERT_TRUE(LoadMediaLibraries("LibAV", true)) << MediaLibraryError();
  EXPECT_EQ(fs::current_path(), fs::path(media::ExecutableFolder()));
}

TEST_F(LoaderTest, EmptyFolderUsesTheDefaultSearch) {
  setenv("PATH", "/usr/bin", 1);
  fs::current_path(Scratch_);
  // An empty folder leaves PATH and the working directory as they were, and the libraries are
  // still found.
  ASSERT_TRUE(LoadMediaLibraries("", true)) << MediaLibraryError();
  EXPECT_EQ(Env("PATH"), "/usr/bin");
  EXPECT_EQ(fs::current_path(), Scratch_);
}

TEST_F(LoaderTest, UnloadClearsEveryFlagAndAllowsAReload) {
  ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  // After a full load each module is both Loaded and open. Unload clears both, and a fresh load
  // succeeds.
  for (const ModuleRow& row : kModules) EXPECT_TRUE(row.Module().Loaded() && row.Module().IsOpen());
  UnloadMediaLibraries();
  ExpectAllClosed();
  EXPECT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  EXPECT_TRUE(MediaLibrariesLoaded());
}

}  // namespace
