#pragma once
// The check before Start: every task's encoders are in the loaded libraries, its output
// folder can be written, and each disk has room for the outputs estimated from their
// bit rates and durations.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/TaskOptions.h"

namespace app {

struct TStartTask {
  QString InputName;  // as the list shows it
  TOutputOptions Output;
  int64_t DurationMs = 0;  // 0 or less: unknown
  int64_t InputSize = 0;   // the estimate when the bit rates are not set
};

struct TStartEnvironment {
  // Whether the libraries have an encoder of that name.
  std::function<bool(const std::string& Encoder)> EncoderPresent;
  // The encoders the container of an output name uses when none is named (empty: none).
  std::function<std::pair<std::string, std::string>(const std::string& FileName)> DefaultEncoders;
  std::function<bool(const QString& Folder)> Writable;
  // Bytes free for a normal user on the disk of Folder; -1 unknown.
  std::function<int64_t(const QString& Folder)> FreeBytes;
  // The disk a folder is on, so that outputs on one disk add up.
  std::function<QString(const QString& Folder)> DiskOf;
};

// The libraries' answers and the system's.
TStartEnvironment SystemStartEnvironment();

// The estimated size of one output in bytes: its bit rates times its duration, or the
// input's size when a bit rate is not set.
int64_t EstimatedOutputSize(const TStartTask& Task);

// One sentence per problem found, in list order, then per disk.
QStringList CheckBeforeStart(const std::vector<TStartTask>& Tasks, const TStartEnvironment& Environment);

}  // namespace app
