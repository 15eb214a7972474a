#include "component/FileClaims.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/StagedOutput.h"

namespace fs = std::filesystem;

namespace {

// Whether Path is one of the temporary names the engine gives the output Output: the
// first choice, a numbered one, or a shortened one.
bool IsPartOf(const std::string& Path, const std::string& Output) {
  if (Output.empty() || !TFileClaims::IsTemporary(Path)) return false;
  if (Path == engine_io::PartName(Output)) return true;
  // "<output>.N" + the temporary suffix.
  if (Path.size() <= Output.size() + 1 || Path.compare(0, Output.size(), Output) != 0 || Path[Output.size()] != '.')
    return false;
  const std::string rest = Path.substr(Output.size() + 1);
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  if (!std::all_of(rest.begin(), rest.begin() + long(dot), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  return Path == engine_io::PartName(Output, std::stoi(rest.substr(0, std::min<size_t>(dot, 6))));
}

// Whether a file as it was when claimed is File, resolved now. Its device and inode count
// only while its path still leads to them: a file removed since may have left its inode
// number to an unrelated one.
bool StillMeets(const TFileClaims::TFile& Claimed, const TFileClaims::TFile& File) {
  if (!Claimed.Path.empty() && Claimed.Path == File.Path) return true;
  if (!Claimed.SameAs(File)) return false;
  struct stat st {};
  return stat(Claimed.Path.c_str(), &st) == 0 && st.st_dev == Claimed.Device && st.st_ino == Claimed.Inode;
}

}  // namespace

bool TFileClaims::TFile::SameAs(const TFile& Other) const {
  return (OnDisk && Other.OnDisk && Device == Other.Device && Inode == Other.Inode) ||
         (!Path.empty() && Path == Other.Path);
}

std::string TFileClaims::LocalPath(const std::string& Name) {
  struct stat st {};
  std::string path = !Name.empty() && stat(Name.c_str(), &st) == 0 ? Name : engine_io::LocalPath(Name);
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return path;
  // The folder resolved, so that two spellings of one place compare equal; the name
  // itself not, since a link to a file is another name than the file's.
  const fs::path folder = fs::canonical(absolute.parent_path(), ec);
  return ec ? absolute.string() : (folder / absolute.filename()).string();
}

TFileClaims::TFile TFileClaims::Resolve(const std::string& Name) {
  TFile file;
  file.Path = LocalPath(Name);
  struct stat st {};
  if (!file.Path.empty() && stat(file.Path.c_str(), &st) == 0) {
    file.OnDisk = true;
    file.Device = st.st_dev;
    file.Inode = st.st_ino;
  }
  return file;
}

bool TFileClaims::SameFile(const std::string& A, const std::string& B) {
  if (A == B) return true;
  return Resolve(A).SameAs(Resolve(B));
}

bool TFileClaims::IsTemporary(const std::string& Path) { return engine_io::IsTemporaryName(Path); }

void TFileClaims::Claim(TKind Kind, int Owner, const std::string& Name) { Claim(Kind, Owner, Resolve(Name)); }

void TFileClaims::Claim(TKind Kind, int Owner, const TFile& File) {
  if (File.Path.empty()) return;
  TEntry entry;
  entry.Claim = {Kind, Owner, File.Path};
  entry.File = File;
  if (Kind == TKind::Output) entry.Part = Resolve(engine_io::PartName(File.Path));
  std::lock_guard Lock(Mutex_);
  Entries_.push_back(std::move(entry));
}

void TFileClaims::Release(int Owner) {
  std::lock_guard Lock(Mutex_);
  std::erase_if(Entries_, [&](const TEntry& E) { return E.Claim.Owner == Owner; });
}

void TFileClaims::Release(int Owner, TKind Kind) {
  std::lock_guard Lock(Mutex_);
  std::erase_if(Entries_, [&](const TEntry& E) { return E.Claim.Owner == Owner && E.Claim.Kind == Kind; });
}

void TFileClaims::Erase(int Owner) {
  std::lock_guard Lock(Mutex_);
  std::erase_if(Entries_, [&](const TEntry& E) { return E.Claim.Owner == Owner; });
  for (TEntry& E : Entries_)
    if (E.Claim.Owner > Owner) --E.Claim.Owner;
}

void TFileClaims::Clear() {
  std::lock_guard Lock(Mutex_);
  Entries_.clear();
}

std::optional<TFileClaims::TClaim> TFileClaims::Find(const std::string& Name) const {
  return FindIf(Resolve(Name), true, TKind::Input, -1);
}

std::optional<TFileClaims::TClaim> TFileClaims::Find(const std::string& Name, TKind Kind) const {
  return FindIf(Resolve(Name), false, Kind, -1);
}

std::optional<TFileClaims::TClaim> TFileClaims::Find(const TFile& File, TKind Kind, int ExceptOwner) const {
  return FindIf(File, false, Kind, ExceptOwner);
}

std::optional<TFileClaims::TClaim> TFileClaims::FindIf(const TFile& File, bool AnyKind, TKind Kind,
                                                       int ExceptOwner) const {
  if (File.Path.empty()) return std::nullopt;
  std::lock_guard Lock(Mutex_);
  for (const TEntry& E : Entries_) {
    if ((!AnyKind && E.Claim.Kind != Kind) || (ExceptOwner >= 0 && E.Claim.Owner == ExceptOwner)) continue;
    bool met = StillMeets(E.File, File);
    if (!met && E.Claim.Kind == TKind::Output)
      met = StillMeets(E.Part, File) || IsPartOf(File.Path, E.File.Path);
    if (met) return E.Claim;
  }
  return std::nullopt;
}
