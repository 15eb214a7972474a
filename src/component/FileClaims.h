#pragma once
// The files a run claims: its inputs, its outputs and their temporary files. One place
// answers "is this the same file?", whatever the spelling: by device and inode where the
// file is on disk ("file:", "./", symbolic and hard links lead to one file), by the
// normalised absolute path where it is not yet. The component, the command line's name
// planner and the window's naming all ask it.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TFileClaims {
 public:
  enum class TKind : uint8_t { Input, Output };
  struct TClaim {
    TKind Kind = TKind::Input;
    int Owner = -1;     // the task (or input position) that claimed it
    std::string Path;   // normalised absolute path
  };
  // A name resolved once: its path and, when on disk, its identity. Resolving touches
  // the disk (a stat); a caller that must not do so under its own lock resolves first.
  struct TFile {
    std::string Path;  // normalised absolute local path, empty for a URL
    bool OnDisk = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool SameAs(const TFile& Other) const;
  };

  // The normalised absolute local path of Name ("file:" taken off), empty for a URL.
  // A name that is on disk as it stands is that file, whatever it looks like.
  static std::string LocalPath(const std::string& Name);
  static TFile Resolve(const std::string& Name);
  // Whether A and B are one file: the same file on disk, or the same normalised path.
  static bool SameFile(const std::string& A, const std::string& B);
  // Whether Path is a temporary file of an unfinished output of ours.
  static bool IsTemporary(const std::string& Path);

  // Records Name for Owner. An output claim also covers the output's temporary names.
  // A URL is not recorded.
  void Claim(TKind Kind, int Owner, const std::string& Name);
  void Claim(TKind Kind, int Owner, const TFile& File);
  void Release(int Owner);              // drops every claim of Owner
  void Release(int Owner, TKind Kind);  // drops Owner's claims of one kind
  // Drops Owner's claims and moves the owners after it down by one (a task left the list).
  void Erase(int Owner);
  void Clear();
  // The claim Name meets (any kind), or none. An output claim is met by its own path
  // and by its temporary files; an input claim by the same file. A claimed file is met
  // by its identity on disk only while its path still leads to it.
  std::optional<TClaim> Find(const std::string& Name) const;
  std::optional<TClaim> Find(const std::string& Name, TKind Kind) const;
  // The claim of a kind that File meets, of an owner other than ExceptOwner.
  std::optional<TClaim> Find(const TFile& File, TKind Kind, int ExceptOwner) const;

 private:
  struct TEntry {
    TClaim Claim;
    TFile File;
    TFile Part;  // an output's temporary file, as it was on disk when claimed
  };
  std::optional<TClaim> FindIf(const TFile& File, bool AnyKind, TKind Kind, int ExceptOwner) const;
  mutable std::mutex Mutex_;
  std::vector<TEntry> Entries_;
};
