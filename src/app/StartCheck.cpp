/*
 * Collects the reasons a list of conversions may fail before it starts: missing encoders, output
 * folders that cannot be written, and disks short of space for the estimated outputs.
 * SystemStartEnvironment fills the environment's lookups from the media libraries, the file system
 * and QStorageInfo. CheckBeforeStart reaches the system only through those lookups, so any of them
 * can be replaced. Output sizes are estimated per task from bit rate and duration, then summed for
 * each disk.
 */
#include "app/StartCheck.h"

#include <unistd.h>

#include <QFileInfo>
#include <QStorageInfo>

#include <map>

#include "app/AppText.h"
#include "media/MediaLibraries.h"

namespace app {

TStartEnvironment SystemStartEnvironment() {
  TStartEnvironment e;
  e.EncoderPresent = [](const std::string& Name) {
    return MediaLibrariesLoaded() && lib::avcodec_find_encoder_by_name(Name.c_str()) != nullptr;
  };
  // Guesses the output format from the file name. The pair stays empty when the libraries are not
  // loaded or the format is unknown. A codec without an encoder is named "(id)", which
  // EncoderPresent then does not find, so it is reported.
  e.DefaultEncoders = [](const std::string& FileName) -> std::pair<std::string, std::string> {
    if (!MediaLibrariesLoaded()) return {};
    const AVOutputFormat* format = lib::av_guess_format(nullptr, FileName.c_str(), nullptr);
    if (!format) return {};
    auto name = [](AVCodecID Id) -> std::string {
      if (Id == AV_CODEC_ID_NONE) return {};
      const AVCodec* codec = lib::avcodec_find_encoder(Id);
      return codec ? codec->name : "(" + std::to_string(int(Id)) + ")";
    };
    return {name(format->video_codec), name(format->audio_codec)};
  };
  // Creating a file needs both write and search permission on the folder.
  e.Writable = [](const QString& Folder) { return access(QFile::encodeName(Folder).constData(), W_OK | X_OK) == 0; };
  e.FreeBytes = [](const QString& Folder) {
    const QStorageInfo disk(Folder);
    // Gives -1 when the storage cannot be read, and CheckBeforeStart then skips the space check
    // for that disk.
    return disk.isValid() ? int64_t(disk.bytesAvailable()) : int64_t(-1);
  };
  e.DiskOf = [](const QString& Folder) { return QStorageInfo(Folder).rootPath(); };
  return e;
}

int64_t EstimatedOutputSize(const TStartTask& Task) {
  const TOutputOptions& o = Task.Output;
  const bool video = !o.DisableVideo, audio = !o.DisableAudio;
  // Falls back to the input's size when the duration, or the bit rate of a stream that is kept, is
  // unknown. Otherwise bits/s × ms / 8000 gives bytes: for example, 2,128,000 bits/s over 60,000
  // ms gives 15,960,000 bytes.
  if (Task.DurationMs <= 0 || (video && o.VideoBitrate <= 0) || (audio && o.AudioBitrate <= 0)) return Task.InputSize;
  const int64_t bitsPerSecond = (video ? o.VideoBitrate : 0) + (audio ? o.AudioBitrate : 0);
  return bitsPerSecond * Task.DurationMs / 8000;
}

QStringList CheckBeforeStart(const std::vector<TStartTask>& Tasks, const TStartEnvironment& E) {
  QStringList problems;
  struct TDisk {
    QString Folder;  // the first output folder seen on it
    int64_t Needed = 0;
  };
  std::map<QString, TDisk> disks;
  // Each folder is tested for writing once and reported once, however many tasks write to it.
  std::map<QString, bool> writable;
  for (const TStartTask& task : Tasks) {
    const TOutputOptions& o = task.Output;
    const auto [videoDefault, audioDefault] = E.DefaultEncoders(o.FileName);
    const std::pair<bool, std::string> encoders[] = {
        {!o.DisableVideo, o.VideoCodec.empty() ? videoDefault : o.VideoCodec},
        {!o.DisableAudio, o.AudioCodec.empty() ? audioDefault : o.AudioCodec}};
    for (const auto& [used, encoder] : encoders)
      if (used && !encoder.empty() && !E.EncoderPresent(encoder))
        problems << QStringLiteral("%1: the encoder \"%2\" is not in the loaded libraries")
                        .arg(task.InputName, QString::fromStdString(encoder));
    const QString folder = QFileInfo(QString::fromStdString(o.FileName)).absolutePath();
    auto [place, added] = writable.try_emplace(folder, false);
    if (added) {
      place->second = E.Writable(folder);
      if (!place->second) problems << QStringLiteral("%1: the output folder cannot be written").arg(folder);
    }
    // Folders are grouped by disk root, so outputs on one disk share a single sum, and free space
    // is asked of the first folder seen on that disk.
    TDisk& disk = disks[E.DiskOf(folder)];
    if (disk.Folder.isEmpty()) disk.Folder = folder;
    disk.Needed += EstimatedOutputSize(task);
  }
  for (const auto& [root, disk] : disks) {
    const int64_t free = E.FreeBytes(disk.Folder);
    if (free >= 0 && disk.Needed > free)
      problems << QStringLiteral("%1: about %2 needed for the outputs, %3 free")
                      .arg(disk.Folder, FormatSize(disk.Needed), FormatSize(free));
  }
  return problems;
}

}  // namespace app
