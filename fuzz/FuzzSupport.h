#pragma once
// What the fuzz targets share: splitting an input into parts, a private scratch folder
// for the targets whose code reads files by name, and the media libraries loaded once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A finding that no sanitizer sees (a broken promise of the code under test): reported
// and aborted on, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : fuzz::Fail(#condition, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] void Fail(const char* Condition, const char* File, int Line);

std::string_view Text(const uint8_t* Data, size_t Size);

// The parts of Text between Separator characters, at most Limit of them (the rest is
// dropped); an empty text has no parts.
std::vector<std::string> Split(std::string_view Text, char Separator, size_t Limit);

// A folder made once per process under /dev/shm (or the temporary folder), removed at
// exit. Write replaces a file in it and gives its path.
class TScratchFolder {
 public:
  static const TScratchFolder& Get();
  const std::string& Path() const { return Path_; }
  std::string File(const std::string& Name) const { return Path_ + "/" + Name; }
  std::string Write(const std::string& Name, std::string_view Content) const;
  std::string Copy(const std::string& Name, const std::string& Source) const;

 private:
  TScratchFolder();
  std::string Path_;
};

// Loads the media libraries from the LibAV folder beside the program, quiets their log,
// and aborts when they cannot be loaded (nothing could be fuzzed).
void LoadMediaLibrariesOnce();

}  // namespace fuzz
