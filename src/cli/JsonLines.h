#pragma once
// --json: the run as JSON lines on standard output, one object per event, so that another
// program can watch and drive a batch with nothing else to read.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace cli {

// One JSON object, its members in the order they are added.
class TJsonObject {
 public:
  explicit TJsonObject(const std::string& Event);
  TJsonObject& Add(const std::string& Key, const std::string& Value);
  TJsonObject& Add(const std::string& Key, const char* Value) { return Add(Key, std::string(Value)); }
  TJsonObject& Add(const std::string& Key, int64_t Value);
  TJsonObject& Add(const std::string& Key, int Value) { return Add(Key, int64_t(Value)); }
  TJsonObject& Add(const std::string& Key, double Value);
  std::string Text() const { return Text_ + "}"; }

 private:
  std::string Text_;
};

// Whole lines from any thread, flushed at once so a reader sees each event as it happens.
class TJsonLines {
 public:
  explicit TJsonLines(FILE* Out) : Out_(Out) {}
  void Write(const TJsonObject& Object);

 private:
  std::mutex Mutex_;
  FILE* Out_;
};

}  // namespace cli
