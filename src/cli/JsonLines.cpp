/*
 * Builds each JSON object as text: the constructor opens it with the event member, and each Add
 * appends one comma-separated member whose key is escaped by media::JsonString. Text() adds the
 * closing brace. TJsonLines writes each object as one line under a mutex and flushes it, so lines
 * from different threads never interleave.
 */
#include "cli/JsonLines.h"

#include <cmath>

#include "media/ProbeReport.h"

namespace cli {

TJsonObject::TJsonObject(const std::string& Event) : Text_("{\"event\":" + media::JsonString(Event)) {}

TJsonObject& TJsonObject::Add(const std::string& Key, const std::string& Value) {
  Text_ += "," + media::JsonString(Key) + ":" + media::JsonString(Value);
  return *this;
}

TJsonObject& TJsonObject::Add(const std::string& Key, int64_t Value) {
  Text_ += "," + media::JsonString(Key) + ":" + std::to_string(Value);
  return *this;
}

// Finite doubles are printed with three decimals.
TJsonObject& TJsonObject::Add(const std::string& Key, double Value) {
  char number[32];
  // JSON has no NaN or infinity: a figure that cannot be known is null.
  if (std::isfinite(Value))
    std::snprintf(number, sizeof number, "%.3f", Value);
  else
    std::snprintf(number, sizeof number, "null");
  Text_ += "," + media::JsonString(Key) + ":" + number;
  return *this;
}

void TJsonLines::Write(const TJsonObject& Object) {
  const std::string line = Object.Text() + "\n";
  std::lock_guard Guard(Mutex_);
  std::fputs(line.c_str(), Out_);
  std::fflush(Out_);
}

}  // namespace cli
