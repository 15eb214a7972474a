#pragma once
// The one table of what a user calls a media file, shared by the command line's -r, the
// window's folder drops and its "All media files" filter: the extensions the loaded
// demuxers declare plus the common ones they find by content and declare none of.
#include <string>
#include <vector>

namespace media {

// Lower case, without the dot, sorted, each once. Without the libraries loaded: the
// common ones only.
std::vector<std::string> MediaExtensions();

// Whether Path's extension (lower-cased) is in MediaExtensions(). Text-only formats
// (subtitles, playlists) are not media here.
bool HasMediaExtension(const std::string& Path);

// Whether Path has no extension, or one that is in no table: such a file is probed to
// find out whether it holds sound or pictures.
bool ExtensionUnknown(const std::string& Path);

}  // namespace media
