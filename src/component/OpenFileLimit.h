#pragma once
// The process's limit of open files. A list of a thousand files is normal work, and the
// usual soft limit (1,024) is far below what the system lets a process raise it to.
namespace open_files {

// Raises the soft limit of open files to the hard one. At the start of a program's
// main, before any thread; false when the system refused.
bool RaiseLimit();

}  // namespace open_files
