#include "profiles/IniFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace profiles {
namespace {

// One line of the file as it was read: its text without the line break, and the break.
struct TLine {
  std::string Text;
  std::string Break;  // "\n", "\r\n", "\r" or empty for a last line without one
};

// A line ends at "\r\n", "\n" or a lone "\r", as the writer counts line breaks: a value
// read back never holds one, so every value read can be written again.
std::vector<TLine> ReadLines(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<TLine> lines;
  for (size_t start = 0; start < content.size();) {
    const size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    const size_t breakSize = content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({content.substr(start, end - start), content.substr(end, breakSize)});
    start = end + breakSize;
  }
  if (!lines.empty() && lines[0].Text.rfind("\xEF\xBB\xBF", 0) == 0) lines[0].Text.erase(0, 3);
  return lines;
}

std::string_view TrimView(std::string_view S) {
  const char* blanks = " \t";
  size_t first = S.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return S.substr(first, S.find_last_not_of(blanks) - first + 1);
}

bool SameName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The section name of a header line, or nothing.
std::optional<std::string_view> SectionOf(std::string_view Line) {
  Line = TrimView(Line);
  if (Line.empty() || Line[0] != '[') return std::nullopt;
  size_t close = Line.find(']');
  return TrimView(Line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// The key and value of a "Key=Value" line, or nothing (comments, blank lines, headers).
std::optional<std::pair<std::string_view, std::string_view>> EntryOf(std::string_view Line) {
  std::string_view trimmed = TrimView(Line);
  if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '[') return std::nullopt;
  size_t eq = Line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(TrimView(Line.substr(0, eq)), TrimView(Line.substr(eq + 1)));
}

// Where a section and a key are in the lines.
struct TPlace {
  std::optional<size_t> Header;    // the section's header line
  std::optional<size_t> Entry;     // the key's line inside it
  size_t LastContent = 0;          // the section's last non-blank line
};

TPlace Find(const std::vector<TLine>& Lines, std::string_view Section, std::string_view Key) {
  TPlace place;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (auto name = SectionOf(Lines[i].Text)) {
      if (place.Header) break;  // the first section of that name is the one
      if (SameName(*name, Section)) place.Header = place.LastContent = i;
      continue;
    }
    if (!place.Header) continue;
    if (!TrimView(Lines[i].Text).empty()) place.LastContent = i;
    if (auto entry = EntryOf(Lines[i].Text); entry && !place.Entry && SameName(entry->first, Key)) place.Entry = i;
  }
  return place;
}

// Writes beside the file and renames over it, so a failed write leaves the old file.
void SaveLines(const std::string& FileName, const std::vector<TLine>& Lines) {
  std::string content;
  for (const TLine& line : Lines) content += line.Text + line.Break;
  std::string temp = FileName + ".XXXXXX";
  int fd = mkstemp(temp.data());
  bool ok = fd >= 0;
  if (ok) {
    struct stat st {};
    if (stat(FileName.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    else fchmod(fd, 0644);
    for (size_t done = 0; ok && done < content.size();) {
      ssize_t n = write(fd, content.data() + done, content.size() - done);
      ok = n > 0;
      if (ok) done += size_t(n);
    }
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), FileName.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
  }
  if (!ok) throw std::runtime_error("Unable to write to " + FileName);
}

std::string LineBreakOf(const std::vector<TLine>& Lines) {
  return !Lines.empty() && Lines[0].Break == "\r\n" ? "\r\n" : "\n";
}

// Makes the folders above FileName that are missing, private to the user as the base
// directory rules ask.
void MakeParentFolders(const std::string& FileName) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return;
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (!std::filesystem::exists(built, error)) mkdir(built.c_str(), 0700);
  }
}

}  // namespace

std::string UserSettingsFileName() {
  std::string base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* entry = getpwuid(getuid());
      home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  return base + "/Tessavid/Tessavid.ini";
}

TIniFile SettingsFile(const std::string& ProgramFolder) {
  std::string shipped = ProgramFolder;
  if (!shipped.empty() && shipped.back() != '/') shipped += '/';
  shipped += "Tessavid.ini";
  std::string user = UserSettingsFileName();
  // With no home to keep them in, changes are refused rather than written over the
  // shipped file beside the program.
  if (user.empty()) return TIniFile(std::string(), std::move(shipped));
  return TIniFile(std::move(user), std::move(shipped));
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const {
  for (const std::string* file : {&FileName_, &Shipped_}) {
    if (file->empty()) continue;
    std::vector<TLine> lines = ReadLines(*file);
    TPlace place = Find(lines, Section, Key);
    if (place.Entry) return std::string(EntryOf(lines[*place.Entry].Text)->second);
  }
  return std::string(Default);
}

int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const {
  std::string text = ReadString(Section, Key, "");
  const char* first = text.data() + (text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0);
  const char* last = text.data() + text.size();
  int32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last ? value : Default;
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(std::string_view Section) const {
  return Find(ReadLines(FileName_), Section, {}).Header.has_value() ||
         (!Shipped_.empty() && Find(ReadLines(Shipped_), Section, {}).Header.has_value());
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const {
  if (Value.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument("A settings value cannot hold a line break: " + std::string(Key));
  if (FileName_.empty()) throw std::runtime_error("no settings folder: HOME is not set");
  std::vector<TLine> lines = ReadLines(FileName_);
  const std::string lineBreak = LineBreakOf(lines);
  TPlace place = Find(lines, Section, Key);
  if (place.Entry) {
    std::string& text = lines[*place.Entry].Text;
    text = std::string(TrimView(text.substr(0, text.find('=')))) + "=" + std::string(Value);
  } else {
    std::vector<TLine> added;
    if (!place.Header) {
      if (!lines.empty() && !TrimView(lines.back().Text).empty()) added.push_back({"", lineBreak});
      added.push_back({"[" + std::string(Section) + "]", lineBreak});
    }
    added.push_back({std::string(Key) + "=" + std::string(Value), lineBreak});
    size_t at = place.Header ? place.LastContent + 1 : lines.size();
    if (at > 0 && lines[at - 1].Break.empty()) lines[at - 1].Break = lineBreak;
    lines.insert(lines.begin() + ptrdiff_t(at), added.begin(), added.end());
  }
  if (!Shipped_.empty()) MakeParentFolders(FileName_);
  SaveLines(FileName_, lines);
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, int32_t Value) const {
  WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) const {
  WriteString(Section, Key, Value ? "1" : "0");
}

}  // namespace profiles
