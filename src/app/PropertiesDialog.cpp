/*
 * Turns a loaded probe's format context into plain-language text. Codec and container names come
 * from the tables here, falling back to the library's own names, and small formatters render
 * duration, size, rates, channels, language and rotation. FilePropertiesText builds the full
 * report with one block per stream, and FileSummaryText builds a one-line summary from the same
 * helpers. ProbeFileProperties refuses files that are not regular, loads a fresh probe and turns
 * any exception into a sentence, so TPropertiesDialog can run it on its worker thread and queue
 * the text back to the window's thread. OpenTaskProperties turns a list index into an input name
 * before opening the dialog.
 */
#include "app/PropertiesDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/AppText.h"
#include "app/ProbeJob.h"
#include "component/Converter.h"
#include "engine/PictureChain.h"
#include "media/AVProbe.h"

namespace app {

namespace {

// Pairs a codec id with the name shown for it; several ids may share one name, as the two byte
// orders of each PCM width do.
struct TName {
  AVCodecID Id;
  const char* Name;
};

// Codecs as users know them; others fall back to the library's long name.
constexpr TName kCodecNames[] = {
    {AV_CODEC_ID_H264, "H.264"},
    {AV_CODEC_ID_HEVC, "HEVC"},
    {AV_CODEC_ID_MPEG4, "MPEG-4 Part 2"},
    {AV_CODEC_ID_MPEG2VIDEO, "MPEG-2"},
    {AV_CODEC_ID_MPEG1VIDEO, "MPEG-1"},
    {AV_CODEC_ID_H263, "H.263"},
    {AV_CODEC_ID_MJPEG, "Motion JPEG"},
    {AV_CODEC_ID_VP8, "VP8"},
    {AV_CODEC_ID_VP9, "VP9"},
    {AV_CODEC_ID_AV1, "AV1"},
    {AV_CODEC_ID_THEORA, "Theora"},
    {AV_CODEC_ID_DVVIDEO, "DV"},
    {AV_CODEC_ID_PRORES, "ProRes"},
    {AV_CODEC_ID_FFV1, "FFV1"},
    {AV_CODEC_ID_RAWVIDEO, "uncompressed"},
    {AV_CODEC_ID_WMV2, "Windows Media Video 8"},
    {AV_CODEC_ID_WMV3, "Windows Media Video 9"},
    {AV_CODEC_ID_PNG, "PNG"},
    {AV_CODEC_ID_AAC, "AAC"},
    {AV_CODEC_ID_MP3, "MP3"},
    {AV_CODEC_ID_MP2, "MPEG audio layer 2"},
    {AV_CODEC_ID_AC3, "Dolby Digital (AC-3)"},
    {AV_CODEC_ID_EAC3, "Dolby Digital Plus (E-AC-3)"},
    {AV_CODEC_ID_DTS, "DTS"},
    {AV_CODEC_ID_FLAC, "FLAC"},
    {AV_CODEC_ID_ALAC, "Apple Lossless"},
    {AV_CODEC_ID_OPUS, "Opus"},
    {AV_CODEC_ID_VORBIS, "Vorbis"},
    {AV_CODEC_ID_WMAV2, "Windows Media Audio"},
    {AV_CODEC_ID_AMR_NB, "AMR"},
    {AV_CODEC_ID_PCM_U8, "PCM 8-bit"},
    {AV_CODEC_ID_PCM_S16LE, "PCM 16-bit"},
    {AV_CODEC_ID_PCM_S16BE, "PCM 16-bit"},
    {AV_CODEC_ID_PCM_S24LE, "PCM 24-bit"},
    {AV_CODEC_ID_PCM_S24BE, "PCM 24-bit"},
    {AV_CODEC_ID_PCM_S32LE, "PCM 32-bit"},
    {AV_CODEC_ID_PCM_F32LE, "PCM 32-bit float"},
    {AV_CODEC_ID_SUBRIP, "SubRip (SRT)"},
    {AV_CODEC_ID_ASS, "ASS"},
    {AV_CODEC_ID_SSA, "SSA"},
    {AV_CODEC_ID_MOV_TEXT, "MP4 timed text"},
    {AV_CODEC_ID_WEBVTT, "WebVTT"},
    {AV_CODEC_ID_TEXT, "plain text"},
    {AV_CODEC_ID_DVD_SUBTITLE, "DVD pictures (VobSub)"},
    {AV_CODEC_ID_DVB_SUBTITLE, "DVB pictures"},
    {AV_CODEC_ID_HDMV_PGS_SUBTITLE, "Blu-ray pictures (PGS)"},
};

// Containers by demuxer name; the MP4 family is told apart by its brand below.
constexpr struct {
  // Compared against the whole demuxer name, so a comma-separated name such as "matroska,webm"
  // must be written out in full.
  const char* Demuxer;
  const char* Name;
} kContainerNames[] = {
    {"matroska,webm", "Matroska"},
    {"avi", "AVI"},
    {"wav", "WAV"},
    {"mpeg", "MPEG program stream"},
    {"mpegts", "MPEG transport stream"},
    {"flac", "FLAC"},
    {"mp3", "MP3"},
    {"ogg", "Ogg"},
    {"asf", "Windows Media (ASF)"},
    {"flv", "Flash Video (FLV)"},
    {"dv", "DV"},
    {"aiff", "AIFF"},
    {"aac", "AAC (ADTS)"},
    {"ac3", "AC-3"},
    {"m4v", "MPEG-4 video"},
    {"h264", "H.264 stream"},
    {"hevc", "HEVC stream"},
};

// Gives null both for a missing key and for an empty value, so callers treat the two alike;
// QString::fromUtf8 of null is an empty string.
const char* Tag(const AVDictionary* Tags, const char* Key) {
  const AVDictionaryEntry* entry = lib::av_dict_get(Tags, Key, nullptr, 0);
  return entry && *entry->value ? entry->value : nullptr;
}

// The table is scanned in full, and an id it lacks takes the descriptor's long name, then its
// short name, then "unknown".
QString CodecName(const AVCodecParameters& Par, bool WithProfile) {
  QString name;
  for (const TName& known : kCodecNames)
    if (known.Id == Par.codec_id) name = QString::fromLatin1(known.Name);
  const AVCodecDescriptor* descriptor = lib::avcodec_descriptor_get(Par.codec_id);
  if (name.isEmpty())
    name = descriptor ? QString::fromUtf8(descriptor->long_name ? descriptor->long_name : descriptor->name)
                      : QStringLiteral("unknown");
  // A profile is added only when asked for, when the descriptor lists profiles and when the
  // stream's profile is known. The list is walked up to its FF_PROFILE_UNKNOWN terminator, so
  // H.264 in the High profile gives "H.264 (High)". A profile missing from the list leaves the
  // name bare.
  if (WithProfile && descriptor && descriptor->profiles && Par.profile != FF_PROFILE_UNKNOWN)
    for (const AVProfile* profile = descriptor->profiles; profile->profile != FF_PROFILE_UNKNOWN; ++profile)
      if (profile->profile == Par.profile) return name + QStringLiteral(" (%1)").arg(QString::fromUtf8(profile->name));
  return name;
}

QString ContainerName(const TCustomAVProbe& Probe) {
  const std::string demuxer = Probe.InputFormatName();
  // rfind at position 0 is a prefix test. The mov demuxer serves the whole family, so the
  // major_brand tag decides. It is trimmed so that a brand padded with spaces, such as "qt  ",
  // still matches. Any brand not named here, or none at all, gives "MP4".
  if (demuxer.rfind("mov,", 0) == 0) {
    const QString brand = QString::fromUtf8(Tag(Probe.Context()->metadata, "major_brand")).trimmed();
    if (brand == QLatin1String("qt")) return QStringLiteral("QuickTime (MOV)");
    if (brand == QLatin1String("M4A")) return QStringLiteral("MPEG-4 audio (M4A)");
    if (brand.startsWith(QLatin1String("3g"))) return QStringLiteral("3GP");
    return QStringLiteral("MP4");
  }
  for (const auto& known : kContainerNames)
    if (demuxer == known.Demuxer) {
      // Matroska and WebM share one demuxer, so the file's lower-cased suffix tells them apart:
      // "clip.WEBM" gives "WebM", while "clip.mkv" gives "Matroska".
      const QString suffix = QFileInfo(QString::fromStdString(Probe.FileName())).suffix().toLower();
      if (demuxer == "matroska,webm" && suffix == QLatin1String("webm")) return QStringLiteral("WebM");
      return QString::fromLatin1(known.Name);
    }
  // A demuxer missing from the table shows the library's long name, or the demuxer name itself
  // when there is no long name.
  const AVInputFormat* format = Probe.Context()->iformat;
  return QString::fromUtf8(format && format->long_name ? format->long_name : demuxer.c_str());
}

// As the list's Total Time shows it; "unknown" when the file does not say.
QString DurationText(int64_t Microseconds) {
  if (Microseconds == AV_NOPTS_VALUE || Microseconds < 0) return QStringLiteral("unknown");
  // Rounds to the nearest second. For example, 1,499,999 µs gives 1 s, and 400,000 µs gives 0,
  // which reads "under a second".
  const int seconds = int((Microseconds + 500000) / 1000000);
  return seconds > 0 ? FormatDuration(seconds) : QStringLiteral("under a second");
}

QString SizeText(int64_t Bytes) {
  // A negative size means the probe could not tell. Otherwise the formatted size is followed by
  // the exact count, as in "(1536 bytes)".
  if (Bytes < 0) return QStringLiteral("unknown");
  return QStringLiteral("%1 (%2 bytes)").arg(FormatSize(Bytes), QString::number(Bytes));
}

QString FrameRateText(int Num, int Den) {
  // The rate is shown with six significant digits, so 30000/1001 gives "29.97 frames per second".
  // A zero or negative part gives "unknown".
  if (Num <= 0 || Den <= 0) return QStringLiteral("unknown");
  return QString::number(double(Num) / Den, 'g', 6) + QStringLiteral(" frames per second");
}

QString ChannelsText(int Channels) {
  // 6 and 8 are named 5.1 and 7.1 by their count alone, without looking at the channel layout; 0
  // or fewer channels gives "unknown".
  switch (Channels) {
    case 1: return QStringLiteral("mono");
    case 2: return QStringLiteral("stereo");
    case 6: return QStringLiteral("5.1");
    case 8: return QStringLiteral("7.1");
    default: return Channels > 0 ? QStringLiteral("%1 channels").arg(Channels) : QStringLiteral("unknown");
  }
}

QString SampleRateText(int Rate) {
  // Hertz are shown as kilohertz with six significant digits, so 44100 gives "44.1 kHz" and 48000
  // gives "48 kHz".
  if (Rate <= 0) return QStringLiteral("unknown");
  return QString::number(Rate / 1000.0, 'g', 6) + QStringLiteral(" kHz");
}

// "English (eng)"; "not given" for an absent or undetermined language.
QString LanguageText(const AVStream& Stream) {
  const QString code = QString::fromUtf8(Tag(Stream.metadata, "language"));
  if (code.isEmpty() || code == QLatin1String("und")) return QStringLiteral("not given");
  // Accepts the two-letter code and both three-letter forms, so "eng" gives "English (eng)" and
  // "ger" and "deu" both give German. A code Qt does not know is shown as it stands.
  const QLocale::Language language =
      QLocale::codeToLanguage(code, QLocale::ISO639Part1 | QLocale::ISO639Part2B | QLocale::ISO639Part2T);
  if (language == QLocale::AnyLanguage) return code;
  return QStringLiteral("%1 (%2)").arg(QLocale::languageToString(language), code);
}

QString RotationText(const AVStream& Stream) {
  // 0 degrees reads "none"; any other value is shown as it is, as in "90° clockwise".
  const int degrees = picture_chain::DisplayRotation(Stream);
  return degrees == 0 ? QStringLiteral("none") : QStringLiteral("%1° clockwise").arg(degrees);
}

// Line("Codec", "AAC", "  ") gives "  Codec: AAC\n". The indent marks lines that belong to a
// stream block.
QString Line(const char* Name, const QString& Value, const char* Indent = "") {
  return QStringLiteral("%1%2: %3\n").arg(QLatin1String(Indent), QLatin1String(Name), Value);
}

}  // namespace

QString FilePropertiesText(const TCustomAVProbe& Probe) {
  const AVFormatContext* context = Probe.Context();
  if (!context) return {};
  TFileInfo info;
  Probe.GetFileInfo(info);
  QString text = Line("Container", ContainerName(Probe)) + Line("Duration", DurationText(info.Duration)) +
                 Line("Size on disk", SizeText(Probe.FileSize()));
  // Rounds to the nearest kbit/s, so 1,234,567 bit/s gives "1235 kbit/s". The line is left out
  // when the rate is unknown or zero.
  if (info.BitRate > 0) text += Line("Overall bit rate", QStringLiteral("%1 kbit/s").arg((info.BitRate + 500) / 1000));
  int videos = 0, sounds = 0, subtitles = 0;
  // Video, sound and subtitle blocks are numbered separately, in stream order. Streams of any
  // other type get no block.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream& stream = *context->streams[i];
    const AVCodecParameters& par = *stream.codecpar;
    if (par.codec_type == AVMEDIA_TYPE_VIDEO) {
      // A cover picture is a still, not a video track.
      const bool cover = stream.disposition & AV_DISPOSITION_ATTACHED_PIC;
      TVideoStreamInfo video;
      Probe.GetVideoStreamInfo(int(i), video);
      // A cover picture does not advance the video count and gets no frame-rate line.
      text += cover ? QStringLiteral("\nCover picture\n") : QStringLiteral("\nVideo track %1\n").arg(++videos);
      text += Line("Codec", CodecName(par, true), "  ");
      text += Line("Picture size", QStringLiteral("%1 x %2").arg(par.width).arg(par.height), "  ");
      if (!cover) text += Line("Frame rate", FrameRateText(video.FrameRateNum, video.FrameRateDen), "  ");
      text += Line("Rotation", RotationText(stream), "  ");
    } else if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
      text += QStringLiteral("\nSound track %1\n").arg(++sounds);
      text += Line("Codec", CodecName(par, false), "  ");
      text += Line("Channels", ChannelsText(par.ch_layout.nb_channels), "  ");
      text += Line("Sample rate", SampleRateText(par.sample_rate), "  ");
      text += Line("Language", LanguageText(stream), "  ");
    } else if (par.codec_type == AVMEDIA_TYPE_SUBTITLE) {
      text += QStringLiteral("\nSubtitles %1\n").arg(++subtitles);
      text += Line("Codec", CodecName(par, false), "  ");
      text += Line("Language", LanguageText(stream), "  ");
    }
  }
  return text;
}

QString FileSummaryText(const TCustomAVProbe& Probe) {
  const AVFormatContext* context = Probe.Context();
  if (!context) return {};
  TFileInfo info;
  Probe.GetFileInfo(info);
  QStringList parts = {ContainerName(Probe), DurationText(info.Duration)};
  QStringList codecs;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream& stream = *context->streams[i];
    const AVCodecParameters& par = *stream.codecpar;
    // Only the first video stream that is not a cover adds a picture size; once that third part is
    // present, the size check fails for later streams.
    if (par.codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        parts.size() == 2)
      parts << QStringLiteral("%1 x %2").arg(par.width).arg(par.height);
    if (par.codec_type == AVMEDIA_TYPE_VIDEO || par.codec_type == AVMEDIA_TYPE_AUDIO) {
      const QString name = CodecName(par, false);
      // Codec names are listed once each and subtitles are left out, so a result reads like "MP4 ·
      // … · 1920 x 1080 · H.264, AAC".
      if (!codecs.contains(name)) codecs << name;
    }
  }
  if (!codecs.isEmpty()) parts << codecs.join(QStringLiteral(", "));
  return parts.join(QStringLiteral(" · "));
}

QString ProbeFileProperties(const QString& FileName) {
  // A pipe or device is refused before any open, so the probe cannot block on it.
  const QString refused = NotRegularFileError(FileName);
  if (!refused.isEmpty()) return refused;
  // Runs on a thread of its own, where an escaping exception would end the program.
  try {
    TAVProbe probe;
    // The probe's own error text is returned unchanged when loading fails.
    if (!probe.LoadFile(FileName.toStdString())) return QString::fromStdString(probe.LastError());
    return FilePropertiesText(probe);
  } catch (const std::exception& Error) {
    return FileName + QStringLiteral(": ") + QString::fromUtf8(Error.what());
  }
}

// The text area shows a "Reading …" line until the worker's result replaces it.
TPropertiesDialog::TPropertiesDialog(QWidget* Parent, const QString& FileName) : QDialog(Parent) {
  setObjectName(QStringLiteral("PropertiesDialog"));
  setWindowTitle(QStringLiteral("Properties of %1").arg(QFileInfo(FileName).fileName()));
  Text_ = new QPlainTextEdit(QStringLiteral("Reading %1 ...").arg(FileName));
  Text_->setObjectName(QStringLiteral("Text"));
  Text_->setReadOnly(true);
  Text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(FileName));
  layout->addWidget(Text_);
  layout->addWidget(buttons);
  resize(480, 420);
  // Started last, once Text_ exists, because the queued call writes to it. FileName is captured by
  // value, so the worker does not depend on the caller's string.
  Worker_ = std::thread([this, FileName] {
    const QString text = ProbeFileProperties(FileName);
    // The destructor waits for this thread, so the dialog is alive when this is queued;
    // Qt drops the call if the dialog goes before it runs.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
          Text_->setPlainText(text);
          emit Loaded();
        },
        Qt::QueuedConnection);
  });
}

TPropertiesDialog::~TPropertiesDialog() {
  // Closing the dialog waits here for a slow probe to finish before the object goes.
  if (Worker_.joinable()) Worker_.join();
}

// Returns the placeholder line until Loaded has been emitted.
QString TPropertiesDialog::Text() const { return Text_->toPlainText(); }

void OpenTaskProperties(QWidget* Parent, const TCustomConverter& Converter, int Index) {
  QString fileName;
  try {
    // An out_of_range thrown by Engines for a bad index ends the call without opening a dialog.
    fileName = QString::fromStdString(Converter.Engines(Index).InputName);
  } catch (const std::out_of_range&) {
    return;
  }
  auto* dialog = new TPropertiesDialog(Parent, fileName);
  // The dialog is modeless, parented to Parent, and deleted when it is closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

}  // namespace app
