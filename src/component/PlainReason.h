#pragma once
// What the user is told first when a task is refused or fails: one plain sentence that
// names the file and says what is wrong with the file, or with the profile and the file
// together. The engine's own text (which the log keeps) follows it.
#include <string>

// "<File>: <plain sentence> (<engine text>)". A text that no sentence covers comes as
// "<File>: <text>", so a reason that is plain already passes unchanged; a text that
// begins with the file's name, under any spelling of its path, does not name it twice.
std::string PlainReason(const std::string& File, const std::string& EngineText);
