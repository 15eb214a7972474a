#pragma once
// The mark an output carries of the input it was converted from, in the first line of
// its container comment: the input's path under the batch root, its size and its
// modification time. --skip-existing takes a file under an input's output name for that
// input's output only when the mark names this input.
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct TSourceMark {
  int64_t Size = -1;
  int64_t Modified = -1;  // seconds since 1970 (whole seconds: shared folders round finer ones)
  std::string Path;       // under the batch root; empty when only its hash is known
  uint64_t PathHash = 0;  // StableHash of the path
};

// The mark of a local input file, its path relative to BatchRoot; nothing when it cannot
// be read.
std::optional<TSourceMark> MarkOfFile(const std::string& BatchRoot, const std::string& File);

// The mark as one line, "tessavid source: size=N modified=N path=P"; a path that would
// make the line longer than Room bytes is written as its hash ("path-hash=H").
std::string MarkLine(const TSourceMark& Mark, size_t Room);
// The mark of a comment's first line; nothing when it has none.
std::optional<TSourceMark> ReadMark(const std::string& Comment);

// Whether an output marked Written came from the input marked Input: the same size and
// modification time, and the same path, or one path ending in the other at a folder
// boundary (the same command run with a batch root further up or down).
bool SameSource(const TSourceMark& Written, const TSourceMark& Input);

// Comment (the mark line) with Rest (the user's or the source's comment) on the lines
// after it, Rest cut so that the whole fits a field of FieldSize bytes (its last byte
// the terminating zero): the mark is never cut.
std::string CommentWith(const std::string& Comment, const std::string& Rest, size_t FieldSize);

// Whether files of the container a demuxer of this name reads keep a container comment.
// In the others (MPEG program and transport streams, DV, raw streams) no output can say
// which input it came from.
bool ContainerKeepsComment(const std::string& DemuxerName);

}  // namespace cli
