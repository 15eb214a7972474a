/*
 * Turns an engine's error text into one sentence for the user. PlainReason first strips a leading
 * spelling of the file's name and joins the text onto one line. It then tries the patterns for an
 * unfinished input or an output kept under another name, and then the table of engine texts in
 * order. PlainOpenFailure decides the generic open failure. The first match wins, and the engine
 * text follows in brackets.
 */
#include "component/PlainReason.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Engine texts, matched in this order as parts of the text, and what each means for the
// user. A null sentence is decided by PlainOpenFailure.
struct TPlainText {
  const char* Pattern;
  const char* Sentence;
};
// Matching is a case-sensitive substring search, and the first entry found wins. So "Could not
// open 'x': disk full" gets the disk-full sentence, because ": disk full" comes before "Could not
// open '".
constexpr TPlainText kPlainTexts[] = {
    // Opening and reading the source.
    {"no such file or directory", "the file does not exist"},
    {"Too many open files", "too many open files: the program has reached the system's limit of files open at once"},
    {"is a directory", "this is a folder, not a media file"},
    {"Unknown format", "this is not a media file, or its format is not known to the installed FFmpeg libraries"},
    {"I/O error occurred", "the file could not be read to its end; it is probably truncated or damaged"},
    {"could not find codec parameters", "the streams of the file cannot be read; it is probably damaged"},
    {"Unsupported codec (id=", "the format of one of its streams is not supported by the installed FFmpeg libraries"},
    {"Error while opening codec for input stream",
     "one of its streams cannot be decoded by the installed FFmpeg libraries"},
    {"Error while decoding stream", "part of the file could not be decoded; it is probably damaged"},
    // The source with the profile's settings.
    {"frame_rate is invalid.", "has no video stream; the disc format needs one"},
    {"Output file does not contain any stream", "has no stream that the output format can take"},
    {"Could not find input stream matching output stream", "has no stream of the kind that the output needs"},
    {"Could not write header for output file", "the output format cannot hold this file's streams with these settings"},
    {"does not take a sample rate of", "the output's sound encoder does not take the sample rate set for it"},
    {"Error while opening codec for output stream",
     "the output's encoder does not accept this file's picture size, frame rate or sound settings"},
    {"Unsupported codec for output stream", "the installed FFmpeg libraries have no encoder for the output's format"},
    {"Cannot allocate temp picture", "its pictures cannot be converted to the output's picture format"},
    {"avpicture_alloc fail", "its pictures cannot be converted to the output's picture format"},
    {"Cannot get resampling context", "its pictures cannot be scaled to the output's frame size"},
    {"Can not resample", "its sound cannot be converted to the output's sample rate and channels"},
    {"sample format to", "its sound cannot be converted to the output's sample format"},
    {"No frame was written", "no picture or sound came out of it, so nothing was converted"},
    {"No frame of input stream", "its picture or sound could not be decoded at all; the file is probably damaged"},
    {"Video encoding failed", "the encoder failed on its pictures"},
    {"Audio encoding failed", "the encoder failed on its sound"},
    // The output file: what another conversion or the system did to it comes first.
    {": another conversion is writing it now", "another conversion is writing this output now; it is left to that one"},
    {": a file took this name as the conversion started",
     "a file took the output's name as the conversion started; it is left as it is"},
    {": a symbolic link that leads to no file has this name",
     "a symbolic link that leads to no file has the output's name; nothing is written through it"},
    {": no file locks available",
     "the output folder's file system gives no file locks, so the output cannot be written there safely"},
    {": disk full", "the output's disk is full"},
    {": read-only file system", "the output folder is on a read-only disk"},
    {": too many open files", "too many files are open at once; convert fewer files at a time"},
    {"Could not open '", "the output file cannot be created; check the output folder and its permissions"},
    {"Unable to find a suitable output format",
     "the output file's extension names no format that the installed FFmpeg libraries can write"},
    {"av_write_trailer()", "the output could not be finished; the disk may be full"},
    {"the container refused a packet",
     "the output's format refused the converted sound or picture: out of step with each other, or badly timed for it"},
    {"av_interleaved_write_frame()", "the output could not be written"},
    {"Error while parsing header", "the file's header cannot be read; it is probably damaged"},
    {"Error while opening file", nullptr},
};

// "12.3" seconds as "0:12" (or "1:02:03").
std::string ClockOf(const std::string& Seconds) {
  // The seconds are truncated toward zero: "12.9" gives 12, shown as "0:12", and 3723 gives
  // "1:02:03".
  const long total = long(std::stod(Seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

std::string Lowered(std::string Text) {
  // Only the first character is lowered, so "Permission denied" reads on as "permission denied"
  // inside a sentence.
  if (!Text.empty()) Text[0] = char(std::tolower(static_cast<unsigned char>(Text[0])));
  return Text;
}

// The engine's texts of a job that did not reach the end of its input, or whose output
// could not take its final name; each says where it and its figures are. Empty for others.
std::string PlainEndSentence(const std::string& Detail) {
  // Matches, for example, "Could not read input #0: I/O error at 12.5 s of 60 s"; the " of ... s"
  // part is optional. The lazy reason group stops at the first " at <number> s".
  static const std::regex kReadError(R"(Could not read input #\d+: (.+?) at ([0-9.]+) s(?: of ([0-9.]+) s)?)");
  static const std::regex kEndedEarly(R"(Input ended early at ([0-9.]+) s of ([0-9.]+) s)");
  static const std::regex kPartKept(R"(; the part converted is kept as (.+)$)");
  // kNameTaken is tried before kOutputKept, whose middle group would also match its texts.
  static const std::regex kNameTaken(R"(^(.+): another file took this name while converting; the output is kept as (.+)$)");
  static const std::regex kOutputKept(R"(^(.+?): (.+); the output is kept as (.+)$)");
  std::smatch m;
  std::string sentence;
  // The two input cases only set the sentence, so that a kept part can be added after them. The
  // two output cases return at once.
  if (std::regex_search(Detail, m, kReadError)) {
    sentence = "could not read the file: " + Lowered(m[1]) + " at " + ClockOf(m[2]) +
               (m[3].matched ? " of " + ClockOf(m[3]) : std::string());
  } else if (std::regex_search(Detail, m, kEndedEarly)) {
    sentence = "the file could not be read to its end (it ended at " + ClockOf(m[1]) + " of " + ClockOf(m[2]) +
               "); it is probably truncated or damaged";
  } else if (std::regex_search(Detail, m, kNameTaken)) {
    return "another file took the output's name " + m[1].str() + " while converting; the output is kept as " +
           m[2].str();
  } else if (std::regex_search(Detail, m, kOutputKept)) {
    return "the output could not take its name " + m[1].str() + " (" + m[2].str() + "); it is kept as " + m[3].str();
  } else {
    // Empty tells PlainReason to go on to the table.
    return {};
  }
  if (std::regex_search(Detail, m, kPartKept)) sentence += "; the part converted is kept as " + m[1].str();
  return sentence;
}

// The library's generic failure to open: the system's reason when the text carries one
// (a server's "Connection refused", a file's "Permission denied"), else whether the file
// can be read at all, else a kind the libraries know but cannot open.
std::string PlainOpenFailure(const std::string& File, const std::string& Detail) {
  // The system's reason is the bracketed tail at the very end. For example, "Error while opening
  // file (Permission denied)" gives "the file cannot be read: permission denied".
  static const std::regex kSystemReason(R"(Error while opening file \((.+)\)$)");
  std::smatch m;
  if (std::regex_search(Detail, m, kSystemReason)) return "the file cannot be read: " + Lowered(m[1]);
  // errno is read straight after access, before any other call can change it.
  if (access(File.c_str(), R_OK) != 0)
    return "the file cannot be read: " + Lowered(errno == EACCES ? "permission denied" : std::strerror(errno));
  // The file is readable, so the failure is put down to its format.
  return "the file's format is not supported by the installed FFmpeg libraries";
}

// One file is tested three ways, cheapest first: the same text, then the same file on disk, then
// the same normalised absolute path. fs::equivalent gives false with ec set when either name is
// missing, so a name not on disk falls through to the path comparison.
bool SameFile(const std::string& A, const std::string& B) {
  if (A == B) return true;
  std::error_code ec;
  if (fs::equivalent(A, B, ec)) return true;
  // An empty name never matches by path.
  return !A.empty() && !B.empty() && fs::absolute(A, ec).lexically_normal() == fs::absolute(B, ec).lexically_normal();
}

// The text without a leading "<the file>: ", on one line.
std::string Detail(const std::string& File, const std::string& Text) {
  std::string detail = Text;
  const size_t colon = Text.find(": ");
  // For example, File "a.mp4" and Text "./a.mp4: Invalid data" leave "Invalid data", since both
  // spellings normalise to the same absolute path.
  if (colon != std::string::npos && SameFile(File, Text.substr(0, colon))) detail = Text.substr(colon + 2);
  std::string line;
  // Line breaks become a single space, and a break after a space adds none. For example, "a\r\nb"
  // gives "a b": the '\r' adds the space, and the '\n' finds one already there.
  for (size_t i = 0; i < detail.size(); ++i) {
    const char c = detail[i];
    if (c != '\r' && c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::string PlainReason(const std::string& File, const std::string& EngineText) {
  const std::string detail = Detail(File, EngineText);
  // The end-of-input and output-name sentences are tried before the table, so a text carrying
  // figures gets its own sentence even when a table pattern also appears inside it.
  if (const std::string sentence = PlainEndSentence(detail); !sentence.empty())
    return File + ": " + sentence + " (" + detail + ")";
  for (const TPlainText& entry : kPlainTexts) {
    if (detail.find(entry.Pattern) == std::string::npos) continue;
    // A null Sentence marks the generic open failure, which is decided from the text and from the
    // disk.
    const std::string sentence = entry.Sentence ? entry.Sentence : PlainOpenFailure(File, detail);
    return File + ": " + sentence + " (" + detail + ")";
  }
  // No sentence fits: an empty detail leaves just the file name, and otherwise the text follows
  // "File: " unchanged.
  return detail.empty() ? File : File + ": " + detail;
}
