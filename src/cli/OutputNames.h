#pragma once
// Output names that depend on nothing but their input: a batch's name of each input, a
// name cut to what the file system takes, and what stands under a name when it is no
// regular file.
#include <cstddef>
#include <string>

namespace cli {

// The longest file name, in bytes, that the file system of Folder takes (its nearest
// folder that exists; 255 when the system does not say).
size_t NameLimit(const std::string& Folder);

// Name (one path component) cut to at most Room bytes, ending in "~" and eight hex
// digits of the whole name's hash, so that two long names cut alike still differ. A cut
// never splits a UTF-8 character. Name as it stands when it fits.
std::string FittedName(const std::string& Name, size_t Room);

// The output file name (no folder) a batch gives an input file named InputName: the
// whole input name (its extension too), "_(new)", then Ext. Two inputs of one folder
// never share it, and no other file moves it. Cut to Limit bytes (the input name part
// shortened, Ext kept) when it is longer; Shortened says so.
std::string BatchFileName(const std::string& InputName, const std::string& Ext, size_t Limit, bool& Shortened);

// What stands under Name when it is neither missing nor a regular file (through links):
// "a folder", "a pipe", "a device", "a socket"; empty otherwise. A conversion never
// writes through such a name.
std::string SpecialFileKind(const std::string& Name);

}  // namespace cli
