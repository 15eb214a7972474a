#pragma once
// Checks that refuse a task before anything is written, each with one plain sentence
// that names the file: a source whose streams the installed libraries cannot decode, a
// source with nothing decodable in it, and an output that needs a picture the source
// does not have.
#include <string>

#include "component/TaskOptions.h"

class TFFmpeg;

namespace task_checks {

// Whether the task's input holds a moving picture (a cover is none); true when unknown.
bool HasPicture(const TFFmpeg& Task);

// After the task's input is open. False with Reason set.
bool CheckInput(const TFFmpeg& Task, const std::string& FileName, std::string& Reason);

// Before the task's output is set up, from the record that describes it (none: nothing
// to check). The reason names the task's input file.
bool CheckOutput(const TFFmpeg& Task, const std::string& OutputName, const TOutputOptions* Options,
                 std::string& Reason);

}  // namespace task_checks
