#pragma once
// A settings file of "[Section]" headers and "Key=Value" lines. Section and key names
// match ignoring letter case; a value is the text after the first "=" with surrounding
// blanks removed, with no quoting or escaping; a missing file, section or key gives the
// default. Every call reads the file afresh, and every write rewrites it with all other
// lines (comments and blank lines included) left as they were, so two objects on one
// file never undo each other's writes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace profiles {

class TIniFile {
 public:
  explicit TIniFile(std::string FileName) : FileName_(std::move(FileName)) {}
  // The user's settings over a shipped file: a key is read from UserFile when it is there
  // and from ShippedFile otherwise; writes go to UserFile (made, with its folders, on the
  // first write), so a program installed read-only still keeps the user's changes, and
  // the shipped file's later changes show wherever the user changed nothing.
  TIniFile(std::string UserFile, std::string ShippedFile)
      : FileName_(std::move(UserFile)), Shipped_(std::move(ShippedFile)) {}
  // The file that writes go to.
  const std::string& FileName() const { return FileName_; }
  // The shipped file under it, empty for a single file.
  const std::string& ShippedFileName() const { return Shipped_; }

  std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
  // A value that is not a whole decimal number gives the default.
  int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;
  bool SectionExists(std::string_view Section) const;

  // Replaces the key's line, adds the key at the end of its section, or appends the
  // section. A value with a line break cannot be stored and raises std::invalid_argument;
  // a file that cannot be written raises std::runtime_error "Unable to write to <file>".
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const;
  void WriteInteger(std::string_view Section, std::string_view Key, int32_t Value) const;
  void WriteBool(std::string_view Section, std::string_view Key, bool Value) const;  // 1 or 0

 private:
  std::string FileName_;
  std::string Shipped_;  // empty for a single file
};

// $XDG_CONFIG_HOME/Tessavid/Tessavid.ini ($HOME/.config when the variable is unset or not
// an absolute path); empty when neither names a folder.
std::string UserSettingsFileName();
// The settings of a program installed in ProgramFolder: the user's settings over the
// shipped Tessavid.ini beside the program.
TIniFile SettingsFile(const std::string& ProgramFolder);

}  // namespace profiles
