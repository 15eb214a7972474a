/*
 * Builds, writes, reads and compares the marks that tie an output to its input. MarkOfFile takes a
 * mark from a file's status and its path under the batch root, and MarkLine turns it into one
 * comment line. ReadMark parses such a line back into a mark. SameSource then compares that mark
 * with one made for the current input. CommentWith puts the mark line first in a comment of
 * bounded size, with any other text after it.
 */
#include "cli/OutputMark.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "cli/Batch.h"

namespace cli {

namespace {

constexpr std::string_view Prefix = "tessavid source: ";

// Always sixteen lowercase, zero-padded hex digits, so ReadMark can require exactly that many.
std::string HashText(uint64_t Hash) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, Hash);
  return text;
}

// Text cut to at most Bytes bytes, never inside a UTF-8 character.
std::string CutText(const std::string& Text, size_t Bytes) {
  if (Text.size() <= Bytes) return Text;
  while (Bytes > 0 && (static_cast<unsigned char>(Text[Bytes]) & 0xC0) == 0x80) --Bytes;
  return Text.substr(0, Bytes);
}

// A whole decimal number at the front of Text followed by a blank; advances Text.
std::optional<int64_t> TakeNumber(std::string_view& Text, std::string_view Name) {
  if (Text.substr(0, Name.size()) != Name) return std::nullopt;
  Text.remove_prefix(Name.size());
  const size_t blank = Text.find(' ');
  // A blank right after the name means an empty number; no blank at all means nothing follows the
  // number, and the line is refused either way.
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  const std::string digits(Text.substr(0, blank));
  // Keeps "12a" from being read as 12 by strtoll.
  if (digits.find_first_not_of("-0123456789") != std::string::npos) return std::nullopt;
  Text.remove_prefix(blank + 1);
  return std::strtoll(digits.c_str(), nullptr, 10);
}

bool EndsAtFolder(const std::string& Path, const std::string& End) {
  // The byte before End must be '/': "a/b/c.mp4" ends at a folder in "b/c.mp4", but "ab/c.mp4"
  // does not.
  return Path.size() > End.size() && Path.compare(Path.size() - End.size(), End.size(), End) == 0 &&
         Path[Path.size() - End.size() - 1] == '/';
}

}  // namespace

std::optional<TSourceMark> MarkOfFile(const std::string& BatchRoot, const std::string& File) {
  struct stat st {};
  if (stat(File.c_str(), &st) != 0) return std::nullopt;
  TSourceMark mark;
  mark.Size = st.st_size;
  mark.Modified = st.st_mtim.tv_sec;
  mark.Path = RelativeTo(BatchRoot, File);
  mark.PathHash = StableHash(mark.Path);
  return mark;
}

std::string MarkLine(const TSourceMark& Mark, size_t Room) {
  const std::string head =
      std::string(Prefix) + "size=" + std::to_string(Mark.Size) + " modified=" + std::to_string(Mark.Modified) + " ";
  std::string line = head + "path=" + Mark.Path;
  // An empty path is written as its hash too; ReadMark refuses "path=" with nothing after it.
  if (Mark.Path.empty() || line.size() > Room) line = head + "path-hash=" + HashText(Mark.PathHash);
  return line;
}

std::optional<TSourceMark> ReadMark(const std::string& Comment) {
  std::string_view text(Comment);
  text = text.substr(0, text.find('\n'));
  // Only the first line counts, and a trailing carriage return is dropped so that lines ending in
  // CR LF still match.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.substr(0, Prefix.size()) != Prefix) return std::nullopt;
  text.remove_prefix(Prefix.size());
  TSourceMark mark;
  const std::optional<int64_t> size = TakeNumber(text, "size="), modified = TakeNumber(text, "modified=");
  if (!size || !modified) return std::nullopt;
  mark.Size = *size;
  mark.Modified = *modified;
  if (text.substr(0, 5) == "path=" && text.size() > 5) {
    mark.Path = std::string(text.substr(5));
    mark.PathHash = StableHash(mark.Path);
  } else if (text.substr(0, 10) == "path-hash=" && text.size() == 26) {
    const std::string hex(text.substr(10));
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    mark.PathHash = std::strtoull(hex.c_str(), nullptr, 16);
  } else {
    return std::nullopt;
  }
  return mark;
}

bool SameSource(const TSourceMark& Written, const TSourceMark& Input) {
  if (Written.Size != Input.Size || Written.Modified != Input.Modified) return false;
  // When either mark has only a hash, the paths are compared by hash, and the folder-boundary
  // match cannot apply.
  if (Written.Path.empty() || Input.Path.empty()) return Written.PathHash == Input.PathHash;
  return Written.Path == Input.Path || EndsAtFolder(Written.Path, Input.Path) || EndsAtFolder(Input.Path, Written.Path);
}

std::string CommentWith(const std::string& Comment, const std::string& Rest, size_t FieldSize) {
  // One byte of the field is kept for the terminating zero; a FieldSize of 0 or 1 leaves no room.
  const size_t room = FieldSize > 1 ? FieldSize - 1 : 0;
  std::string comment = Comment;
  // Rest goes in only when at least one byte of it fits after the line feed; Comment is kept whole
  // even past room. FieldSize 64 with a 50-byte Comment gives room 63, so 12 bytes of Rest are
  // kept.
  if (!Rest.empty() && comment.size() + 1 < room) comment += "\n" + CutText(Rest, room - comment.size() - 1);
  return comment;
}

bool ContainerKeepsComment(const std::string& DemuxerName) {
  // The demuxers of the containers whose muxers write a container comment, by the
  // names the library gives them.
  static constexpr std::string_view Keeping[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg", "flac", "mp3",
                                                 "avi", "asf", "wav"};
  // Names are matched whole, so a demuxer name must equal one entry exactly.
  return std::find(std::begin(Keeping), std::end(Keeping), DemuxerName) != std::end(Keeping);
}

}  // namespace cli
