#include "media/MediaExtensions.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "media/MediaLibraries.h"

namespace media {

namespace {

// What users call media whatever the loaded demuxers declare: several demuxers find their
// files by content and declare no extension (WAV, MPEG program and elementary streams,
// MPEG-TS, AIFF, WavPack, W64 ...), others declare only one of the names in use.
constexpr const char* CommonExtensions[] = {
    "264",  "265",  "3g2",  "3gp",  "669",  "aac",  "ac3",  "aif",  "aifc", "aiff", "amr",  "ape",  "asf",
    "au",   "avi",  "avs",  "awb",  "bik",  "caf",  "dav",  "dif",  "divx", "dts",  "dtshd", "dv",  "eac3",
    "evo",  "f4a",  "f4v",  "flac", "flv",  "gxf",  "h264", "h265", "hevc", "ivf",  "m1a",  "m1v",  "m2a",
    "m2p",  "m2t",  "m2ts", "m2v",  "m4a",  "m4b",  "m4v",  "mj2",  "mjpeg", "mjpg", "mk3d", "mka", "mkv",
    "mlp",  "mod",  "mov",  "mp2",  "mp3",  "mp4",  "mpa",  "mpc",  "mpe",  "mpeg", "mpg",  "mpv",  "mts",
    "mxf",  "nsv",  "nut",  "oga",  "ogg",  "ogm",  "ogv",  "ogx",  "opus", "qt",   "ra",   "rm",   "rmvb",
    "shn",  "smk",  "snd",  "spx",  "tak",  "thd",  "tod",  "tp",   "trp",  "ts",   "tta",  "vob",  "voc",
    "vro",  "w64",  "wav",  "webm", "wma",  "wmv",  "wv",   "wve",  "xvid", "y4m",
};

// Known extensions of files that are not media, though a demuxer may declare some of
// them or find pictures in them: text (text art, subtitles, notes), playlists and cue
// sheets, documents, still pictures, archives, unfinished downloads and temporary files.
// They are neither taken nor probed.
constexpr const char* NotMediaExtensions[] = {
    // text, subtitles
    "ans", "aqt", "art", "asc", "ass", "dfxp", "diz", "ice", "idx", "jss", "lrc", "mpl2", "nfo", "pjs", "rt", "sami",
    "sbv", "scc", "smi", "srt", "ssa", "stl", "sub", "sup", "ttml", "txt", "usf", "vt", "vtt",
    // playlists, cue sheets
    "asx", "cue", "m3u", "m3u8", "pls", "wax", "wpl", "wvx", "xspf",
    // documents, settings, logs
    "csv", "doc", "docx", "htm", "html", "ini", "json", "log", "md", "odt", "pdf", "rtf", "xml", "yaml", "yml",
    // still pictures
    "avif", "bmp", "cr2", "dng", "gif", "heic", "heif", "ico", "j2k", "jp2", "jpeg", "jpg", "mpo", "nef", "pbm", "pgm",
    "png", "ppm", "psd", "svg", "tga", "tif", "tiff", "webp", "xcf",
    // archives, disc images, checksums
    "7z", "bz2", "gz", "iso", "md5", "par2", "rar", "sfv", "sha1", "sha256", "tar", "torrent", "xz", "zip", "zst",
    // unfinished and temporary files
    "crdownload", "part", "tmp",
};

// Demuxers of text (text art, subtitles) whose extensions name no audio or video.
constexpr const char* TextDemuxers[] = {"tty",      "srt",  "ass",       "webvtt",  "microdvd", "subviewer", "subviewer1",
                                        "sami",     "realtext", "jacosub", "mpl2",  "mpsub",    "pjs",       "stl",
                                        "vplayer",  "lrc",  "aqtitle",   "scc",     "sup",      "vobsub"};

template <size_t N>
bool Listed(const char* const (&Table)[N], std::string_view Text) {
  return std::any_of(std::begin(Table), std::end(Table), [&](const char* Entry) { return Text == Entry; });
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return Text;
}

// The extension of the file name in Path, lower case, without the dot; empty when the
// name has none (a leading dot starts a hidden name, not an extension).
std::string ExtensionOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = Path.rfind('.');
  if (dot == std::string::npos || dot <= start || dot + 1 == Path.size()) return {};
  return Lower(Path.substr(dot + 1));
}

// The table is built once the libraries are loaded; before that the common ones serve.
std::mutex TableMutex;
std::optional<std::vector<std::string>> Table;

std::vector<std::string> Build(bool WithDemuxers) {
  std::set<std::string> all(std::begin(CommonExtensions), std::end(CommonExtensions));
  if (WithDemuxers) {
    void* state = nullptr;
    while (const AVInputFormat* format = lib::av_demuxer_iterate(&state)) {
      if (!format->extensions || Listed(TextDemuxers, format->name)) continue;
      const std::string list = Lower(format->extensions);
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) all.insert(list.substr(at, comma - at));
        at = comma + 1;
      }
    }
  }
  std::vector<std::string> extensions;
  for (const std::string& ext : all)
    if (!Listed(NotMediaExtensions, ext)) extensions.push_back(ext);
  return extensions;
}

// The finished table, built on the first call with the libraries loaded; null before.
const std::vector<std::string>* LoadedTable() {
  std::lock_guard Guard(TableMutex);
  if (!Table && MediaLibrariesLoaded()) Table = Build(true);
  return Table ? &*Table : nullptr;  // never changes once built
}

}  // namespace

std::vector<std::string> MediaExtensions() {
  const std::vector<std::string>* table = LoadedTable();
  return table ? *table : Build(false);
}

bool HasMediaExtension(const std::string& Path) {
  const std::string ext = ExtensionOf(Path);
  if (ext.empty()) return false;
  if (const std::vector<std::string>* table = LoadedTable())
    return std::binary_search(table->begin(), table->end(), ext);
  const std::vector<std::string> common = Build(false);
  return std::binary_search(common.begin(), common.end(), ext);
}

bool ExtensionUnknown(const std::string& Path) {
  const std::string ext = ExtensionOf(Path);
  return ext.empty() || (!Listed(NotMediaExtensions, ext) && !HasMediaExtension(Path));
}

}  // namespace media
