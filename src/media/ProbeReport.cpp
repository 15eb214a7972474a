/*
 * Builds a report of a probed file in two forms from one set of entries. Collect takes the
 * container's facts from the probe, then walks the streams: video and audio details come from the
 * probe's records, and other kinds come straight from the stream's codec parameters and metadata.
 * ProbeReport prints the entries as "key: value" lines, with each stream's block indented under a
 * "stream: N" line. ProbeReportJson writes the same entries as one object with a "streams" array,
 * turning a numeric "unknown" into null. JsonString escapes text and replaces bytes that are not
 * valid UTF-8.
 */
#include "media/ProbeReport.h"

#include <vector>

#include "media/AVProbe.h"
#include "media/Helpers.h"

namespace media {

namespace {

// One "key: value" of the report. Numeric values become JSON numbers; "unknown" is
// the text of a value the file does not give.
struct TEntry {
  const char* Key;
  std::string Value;
  bool Numeric = false;
};

struct TStreamEntries {
  int Index;
  std::vector<TEntry> Entries;
};

struct TReport {
  std::vector<TEntry> Container;
  std::vector<TStreamEntries> Streams;
};

constexpr const char* kUnknown = "unknown";

const char* KindName(AVMediaType Kind) {
  switch (Kind) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_DATA: return "data";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    default: return "unknown";
  }
}

// Microseconds as seconds with millisecond precision; "unknown" for the no-value marker.
std::string Seconds(int64_t Microseconds) {
  // Negative values count as unknown too. Digits past the millisecond are cut, not rounded:
  // 83456789 becomes "83.456".
  if (Microseconds == AV_NOPTS_VALUE || Microseconds < 0) return kUnknown;
  return Format("%lld.%03lld", static_cast<long long>(Microseconds / 1000000),
                static_cast<long long>(Microseconds % 1000000 / 1000));
}

std::string Rate(int Num, int Den) {
  if (Num <= 0 || Den <= 0) return kUnknown;
  // A zero or negative part gives "unknown"; 25/1 prints "25", while 30000/1001 stays a fraction.
  return Den == 1 ? Format("%d", Num) : Format("%d/%d", Num, Den);
}

std::vector<TEntry> VideoEntries(const TCustomAVProbe& Probe, int Index) {
  TVideoStreamInfo info;
  Probe.GetVideoStreamInfo(Index, info);
  std::vector<TEntry> entries = {{"codec", info.CodecName},
                                 {"size", Format("%dx%d", info.Width, info.Height)},
                                 {"frame_rate", Rate(info.FrameRateNum, info.FrameRateDen)}};
  // The language is added only when the probe filled in a non-empty text.
  if (info.Language[0]) entries.push_back({"language", info.Language});
  return entries;
}

std::vector<TEntry> AudioEntries(const TCustomAVProbe& Probe, int Index) {
  TAudioStreamInfo info;
  Probe.GetAudioStreamInfo(Index, info);
  std::vector<TEntry> entries = {{"codec", info.CodecName},
                                 {"sample_rate", Format("%d", info.SampleRate), true},
                                 {"channels", Format("%d", info.ChannelCount), true}};
  if (info.Language[0]) entries.push_back({"language", info.Language});
  return entries;
}

// Streams of other kinds: the probe has no record for them, so read the context.
std::vector<TEntry> OtherEntries(const AVStream& Stream) {
  std::vector<TEntry> entries = {{"codec", lib::avcodec_get_name(Stream.codecpar->codec_id)}};
  if (const AVDictionaryEntry* language = lib::av_dict_get(Stream.metadata, "language", nullptr, 0))
    entries.push_back({"language", language->value});
  return entries;
}

TReport Collect(const TCustomAVProbe& Probe, const AVFormatContext& Context) {
  TFileInfo info;
  Probe.GetFileInfo(info);
  TReport report;
  report.Container = {{"format", Probe.InputFormatName()},
                      {"duration", Seconds(info.Duration), true},
                      {"size", Format("%lld", static_cast<long long>(Probe.FileSize())), true},
                      {"bit_rate", info.BitRate > 0 ? Format("%d", info.BitRate) : kUnknown, true}};

  // Each index below Probe.StreamCount() serves both the probe's records and Context.streams, so
  // the two must number streams alike.
  for (int i = 0; i < Probe.StreamCount(); ++i) {
    const AVStream& stream = *Context.streams[i];
    const AVMediaType kind = stream.codecpar->codec_type;
    // "kind" always comes first in a block, and the kind-specific details follow it.
    TStreamEntries block{i, {{"kind", KindName(kind)}}};
    std::vector<TEntry> details = kind == AVMEDIA_TYPE_VIDEO   ? VideoEntries(Probe, i)
                                  : kind == AVMEDIA_TYPE_AUDIO ? AudioEntries(Probe, i)
                                                               : OtherEntries(stream);
    block.Entries.insert(block.Entries.end(), details.begin(), details.end());
    report.Streams.push_back(std::move(block));
  }
  return report;
}

std::string Line(const TEntry& Entry, const char* Indent = "") {
  return Format("%s%s: %s\n", Indent, Entry.Key, Entry.Value.c_str());
}

std::string JsonValue(const TEntry& Entry) {
  // Numeric values are emitted unquoted as they stand, so they must already be valid JSON number
  // text, such as "83.456".
  if (Entry.Numeric) return Entry.Value == kUnknown ? "null" : Entry.Value;
  return JsonString(Entry.Value);
}

// The members of one object, each on its own line at Indent.
std::string JsonMembers(const std::vector<TEntry>& Entries, const std::string& Indent) {
  std::string text;
  for (size_t i = 0; i < Entries.size(); ++i)
    text += Indent + JsonString(Entries[i].Key) + ": " + JsonValue(Entries[i]) + (i + 1 < Entries.size() ? ",\n" : "\n");
  return text;
}

// The length of the UTF-8 sequence at S[I], 0 when none starts there.
size_t Utf8Length(const std::string& S, size_t I) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(S[k]); };
  const unsigned char lead = byte(I);
  // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence.
  // For example, 0xC3 followed by 0xA9 gives 2.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  // A sequence that would run past the end of the text is invalid.
  if (length == 0 || I + length > S.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(I + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (lead == 0xE0 && byte(I + 1) < 0xA0) return 0;
  // A lead of 0xED with a second byte from 0xA0 to 0xBF would encode U+D800 to U+DFFF.
  if (lead == 0xED && byte(I + 1) > 0x9F) return 0;
  if (lead == 0xF0 && byte(I + 1) < 0x90) return 0;
  if (lead == 0xF4 && byte(I + 1) > 0x8F) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& Text) {
  std::string out = "\"";
  for (size_t i = 0; i < Text.size();) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    const size_t length = Utf8Length(Text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\')
      out += {'\\', char(c)};
    else if (c < 0x20)
      out += Format("\\u%04x", c);
    else
      out.append(Text, i, length);
    i += length;
  }
  return out + "\"";
}

std::string ProbeReport(const TCustomAVProbe& Probe) {
  const AVFormatContext* context = Probe.Context();
  // With no context loaded, nothing is collected and the report is empty.
  if (!context) return {};
  const TReport report = Collect(Probe, *context);
  std::string text;
  for (const TEntry& entry : report.Container) text += Line(entry);
  for (const TStreamEntries& stream : report.Streams) {
    text += Format("stream: %d\n", stream.Index);
    for (const TEntry& entry : stream.Entries) text += Line(entry, "  ");
  }
  return text;
}

std::string ProbeReportJson(const TCustomAVProbe& Probe) {
  const AVFormatContext* context = Probe.Context();
  if (!context) return {};
  const TReport report = Collect(Probe, *context);
  std::string text = "{\n" + JsonMembers(report.Container, "  ");
  // The container always has four members, so the text ends with the last member's line break, and
  // the comma goes just before it.
  text.insert(text.size() - 1, ",");  // the streams follow the last member
  text += "  \"streams\": [";
  for (size_t i = 0; i < report.Streams.size(); ++i) {
    // Each stream object starts with its index as a numeric member.
    std::vector<TEntry> members = {{"index", Format("%d", report.Streams[i].Index), true}};
    members.insert(members.end(), report.Streams[i].Entries.begin(), report.Streams[i].Entries.end());
    // The first stream object opens on a new line after "[", and each later one after a ",".
    text += (i == 0 ? "\n" : ",\n") + std::string("    {\n") + JsonMembers(members, "      ") + "    }";
  }
  // With no streams the array stays "[]" on one line.
  text += report.Streams.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

}  // namespace media
