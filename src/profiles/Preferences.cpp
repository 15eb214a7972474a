/*
 * Reads and writes the user's preferences in the Options section of a settings file. One table
 * ties each key to its bool field, so loading and saving walk the same four keys.
 * ConversionsAtOnce is clamped to 1..64 both on the way in and on the way out.
 */
#include "profiles/Preferences.h"

#include <algorithm>
#include <utility>

#include "profiles/VideoFormats.h"

namespace profiles {
namespace {

// Each key and its field, in the order the preferences show them.
constexpr std::pair<const char*, bool TPreferences::*> Keys[] = {
    {"DelFileWhenCanceled", &TPreferences::DelFileWhenCanceled},
    {"DeleteSourceWhenDone", &TPreferences::DeleteSourceWhenDone},
    {"OpenFolderWhenDone", &TPreferences::OpenFolderWhenDone},
    {"ShunDownWhenDone", &TPreferences::ShunDownWhenDone},
};

constexpr const char* ConversionsAtOnceKey = "ConversionsAtOnce";

}  // namespace

TPreferences LoadPreferences(const TIniFile& Settings) {
  TPreferences p;
  for (auto [key, field] : Keys) p.*field = Settings.ReadBool(OptionsSection, key, false);
  // A missing key gives 1. A stored 0 becomes 1 and a stored 200 becomes 64.
  p.ConversionsAtOnce = std::clamp(Settings.ReadInteger(OptionsSection, ConversionsAtOnceKey, 1), 1, 64);
  return p;
}

void SavePreferences(const TIniFile& Settings, const TPreferences& Preferences) {
  for (auto [key, field] : Keys) Settings.WriteBool(OptionsSection, key, Preferences.*field);
  // Clamping here keeps a value set outside 1..64 in memory from reaching the file.
  Settings.WriteInteger(OptionsSection, ConversionsAtOnceKey, std::clamp(Preferences.ConversionsAtOnce, 1, 64));
}

}  // namespace profiles
