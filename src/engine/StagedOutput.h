#pragma once
// Where an output's bytes go while its job runs. A regular file on disk (or a name not on
// disk yet) is written as a temporary file of ours beside it ("<name>.tessavid.part"),
// created exclusively and locked, and renamed over the final name only when the job ran
// to its end: a stopped, cut, failed or killed job never leaves anything under the final
// name and never harms a file that was there. Devices, pipes and URLs are written directly.
//
// A temporary file carries a mark of ours (an extended attribute naming the file itself)
// while a later conversion of the same output may take it over: while it is written, and
// after a stop. The part kept by a failed job loses the mark and is the user's from then
// on, as is any file under a temporary name that has no mark: the next conversion writes
// under the next numbered name instead.
#include <string>

namespace engine_io {

// The local path an output name stands for ("file:" taken off), or empty for a URL.
std::string LocalPath(const std::string& Name);
// The temporary name of a local output path: "<path>.tessavid.part", or, for a second
// choice N > 0 (the first one held by a file that is not ours), "<path>.N.tessavid.part".
// A name too long for the file system is shortened, ending in a hash of the whole name.
std::string PartName(const std::string& Path, int Choice = 0);
// Whether Path names a temporary file of ours (an unfinished output).
bool IsTemporaryName(const std::string& Path);
// Whether another process is writing one of Path's temporary files right now (it holds
// its lock).
bool BeingWritten(const std::string& Path);

// Why Begin refused an output that another conversion has in hand: it is writing the
// output now, or the output took its final name as this conversion started. A run that
// shares its work with other runs tells these from other failures by the error text.
enum class THandedOver { No, BeingWritten, Appeared };
THandedOver HandedOver(const std::string& ErrorText);

// A plain sentence for a system error while opening, writing or renaming Path (an
// errno value): "<path>: disk full", "<folder>: permission denied" ...
std::string DiskErrorText(const std::string& Path, int Errno);
// The text of a failed library write call on output OutputName: a system error in the
// plain words of DiskErrorText, any other code as the library's open-error text.
std::string WriteErrorText(const std::string& Call, const std::string& OutputName, int AvError);

// Renames From to To unless To exists (EEXIST then): RENAME_NOREPLACE, or link and unlink
// where the file system has no such rename, or a rename after checking that To is free
// where it has no links either. 0, or -1 with errno set.
int RenameNoReplace(const std::string& From, const std::string& To);

class TStagedOutput {
 public:
  TStagedOutput() = default;
  ~TStagedOutput() { Discard(); }
  TStagedOutput(TStagedOutput&& Other) noexcept;
  TStagedOutput& operator=(TStagedOutput&& Other) noexcept;
  TStagedOutput(const TStagedOutput&) = delete;
  TStagedOutput& operator=(const TStagedOutput&) = delete;

  // Decides where the bytes of FinalName go and, for a staged output, creates, locks and
  // marks the temporary file. Returns the name to open for writing (for a staged output
  // one that leads to the very file created and locked here, whatever happens to its
  // name meanwhile), or empty with Error set. Without Replace, a file under the final
  // name refuses the output before anything is written; a symbolic link that leads
  // nowhere always does.
  std::string Begin(const std::string& FinalName, std::string& Error, bool Replace = true);
  bool Staged() const { return Lock_ >= 0; }
  const std::string& TemporaryName() const { return Part_; }
  // What Begin found in the way and left alone (a file under the first temporary name
  // that is not a part it may take over), in plain words; empty when nothing.
  const std::string& Note() const { return Note_; }
  // The writer has closed the complete file: its data is made durable and it takes the
  // final name (an empty file is removed instead). Without Replace, a file that took the
  // final name meanwhile stays. When the final name cannot be given, the output is kept
  // under its temporary name (Kept() names it) and Error says where it is.
  bool Commit(bool Replace, std::string& Error);
  // The writer has closed an unfinished file: it is made durable and kept under its
  // temporary name, which is returned; an empty one is removed (""), as is nothing when
  // the name no longer leads to it. The part of a stopped job (Resumable) keeps its mark,
  // so that the next conversion of the output takes it over; the part of a failed job
  // is kept for the user, and no conversion takes it over.
  std::string Keep(bool Resumable);
  // The temporary file kept by Commit or Keep, empty when none.
  const std::string& Kept() const { return Kept_; }
  // Removes the temporary file, if any; the final name is left as it was.
  void Discard();

 private:
  void Release();  // closes the lock, keeping the file
  // The part's name leads to the file this job wrote: else a message that says where
  // the output went, in Error.
  bool PartStillThere(std::string& Error) const;
  std::string Final_, Part_, Kept_, Note_;
  int Lock_ = -1;  // an open descriptor of the temporary file, holding its lock
};

}  // namespace engine_io
