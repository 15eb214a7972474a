#pragma once
// The four switches of the preferences, stored in the "Options" section of the
// settings file as 1 or 0. They are kept and shown only: nothing acts on them.
#include "profiles/IniFile.h"

namespace profiles {

struct TPreferences {
  bool DelFileWhenCanceled = false;
  bool DeleteSourceWhenDone = false;
  bool OpenFolderWhenDone = false;
  bool ShunDownWhenDone = false;  // the key's spelling is the stored one
  int ConversionsAtOnce = 1;       // key ConversionsAtOnce, 1..64; Start runs that many tasks at once
  bool operator==(const TPreferences&) const = default;
};

TPreferences LoadPreferences(const TIniFile& Settings);
void SavePreferences(const TIniFile& Settings, const TPreferences& Preferences);

}  // namespace profiles
