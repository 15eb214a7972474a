#pragma once
// The section and key names a settings text mentions, found by a plain scan of its lines
// (a header is a line that starts with "[" after blanks; a key is the text before "=").
// The scan only proposes names for the targets to read and write; whatever it proposes,
// the reader's answers must stay consistent.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

inline std::string_view Trimmed(std::string_view S) {
  const size_t first = S.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return S.substr(first, S.find_last_not_of(" \t") - first + 1);
}

inline bool SameName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Name with only its letters, digits and underscores; "Name" when none is left.
inline std::string PlainName(std::string_view Name) {
  std::string plain;
  for (char c : Name)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') plain += c;
  return plain.empty() ? "Name" : plain;
}

inline std::vector<std::pair<std::string, std::string>> IniNames(std::string_view Text, size_t Limit) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  while (!Text.empty() && names.size() < Limit) {
    const size_t end = Text.find('\n');
    std::string_view line = Trimmed(Text.substr(0, end));
    Text = end == std::string_view::npos ? std::string_view() : Text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line = Trimmed(line.substr(0, line.size() - 1));
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = Trimmed(line.substr(1, line.find(']') == std::string_view::npos ? std::string_view::npos
                                                                               : line.find(']') - 1));
      continue;
    }
    if (const size_t eq = line.find('='); eq != std::string_view::npos)
      names.emplace_back(section, Trimmed(line.substr(0, eq)));
  }
  return names;
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace fuzz
