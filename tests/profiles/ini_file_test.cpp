#include "profiles/IniFile.h"

#include <gtest/gtest.h>

#include "profiles/TempFolder.h"

using profiles::TIniFile;

namespace {

// Windows line breaks, blanks around names and values, a comment, a repeated section.
const char* const Sample =
    "; a comment=not a key\r\n"
    "[Options]\r\n"
    "  FormatNum = 18  \r\n"
    "Name=  a = b  \r\n"
    "Empty=\r\n"
    "Negative=-5\r\n"
    "Junk=12x\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "KEY=upper\r\n"
    "[options]\r\n"
    "FormatNum=99\r\n";

TEST(IniFile, ReadsNamesIgnoringCaseAndValuesTrimmed) {
  TempFolder dir;
  TIniFile ini(dir.Write("a.ini", Sample));
  struct Case {
    const char *Section, *Key, *Default, *Expected;
  } cases[] = {
      {"options", "formatnum", "", "18"},  // the first section of a name is the one read
      {"OPTIONS", "name", "", "a = b"},
      {"Options", "Empty", "default", ""},  // present but empty is not missing
      {"Options", "Missing", "default", "default"},
      {"other", "Key", "", "upper"},
      {"Nowhere", "Key", "default", "default"},
      {"Options", "; a comment", "default", "default"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, c.Default), c.Expected) << c.Section << "/" << c.Key;

  EXPECT_EQ(ini.ReadInteger("Options", "FormatNum", 0), 18);
  EXPECT_EQ(ini.ReadInteger("Options", "Negative", 0), -5);
  EXPECT_EQ(ini.ReadInteger("Options", "Junk", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Options", "Name", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Options", "Missing", 7), 7);
  EXPECT_TRUE(ini.ReadBool("Options", "Negative", false));
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_FALSE(ini.SectionExists("Nowhere"));
}

TEST(IniFile, MissingFileGivesDefaults) {
  TempFolder dir;
  TIniFile ini(dir.File("none.ini"));
  EXPECT_EQ(ini.ReadString("Options", "RecentOutputFolder", "Same as source file"), "Same as source file");
  EXPECT_EQ(ini.ReadInteger("Options", "ConvertToSamePath", 1), 1);
  EXPECT_FALSE(ini.SectionExists("Options"));
}

TEST(IniFile, WritingKeepsEveryOtherLineInPlace) {
  TempFolder dir;
  TIniFile ini(dir.Write("a.ini", Sample));
  ini.WriteString("OPTIONS", "formatnum", "17");  // replaced where it stands, the key keeps its spelling
  ini.WriteInteger("Options", "OutputFormat", 3);  // added after the section's last line, before the blank
  ini.WriteString("Other", "Key", "");
  ini.WriteBool("Preferences", "Shut", true);  // a new section goes at the end
  EXPECT_EQ(dir.Read("a.ini"),
            "; a comment=not a key\r\n"
            "[Options]\r\n"
            "FormatNum=17\r\n"
            "Name=  a = b  \r\n"
            "Empty=\r\n"
            "Negative=-5\r\n"
            "Junk=12x\r\n"
            "OutputFormat=3\r\n"
            "\r\n"
            "[ Other ]\r\n"
            "KEY=\r\n"
            "[options]\r\n"
            "FormatNum=99\r\n"
            "\r\n"
            "[Preferences]\r\n"
            "Shut=1\r\n");
}

TEST(IniFile, WritingCreatesTheFileAndEndsAnOpenLastLine) {
  TempFolder dir;
  TIniFile fresh(dir.File("new.ini"));
  fresh.WriteString("Options", "A", "1");
  fresh.WriteString("Options", "B", "2");
  EXPECT_EQ(dir.Read("new.ini"), "[Options]\nA=1\nB=2\n");

  TIniFile open(dir.Write("open.ini", "[Options]\nA=1"));
  open.WriteString("Options", "B", "2");
  EXPECT_EQ(dir.Read("open.ini"), "[Options]\nA=1\nB=2\n");
}

// A lone carriage return ends a line as the writer counts it: every value read can be
// written back, and a key added after a last line ended so starts a line of its own.
TEST(IniFile, ALoneCarriageReturnEndsALine) {
  TempFolder dir;
  TIniFile ini(dir.Write("mac.ini", "[Options]\rRecentOutputFolder=/tmp/a\rFormatNum=3\r"));
  const std::string folder = ini.ReadString("Options", "RecentOutputFolder", "");
  EXPECT_EQ(folder, "/tmp/a");
  EXPECT_EQ(ini.ReadInteger("Options", "FormatNum", -1), 3);
  ini.WriteString("Options", "RecentOutputFolder", folder);
  ini.WriteString("Options", "Added", "1");
  EXPECT_EQ(ini.ReadInteger("Options", "Added", -1), 1);
  EXPECT_EQ(ini.ReadInteger("Options", "FormatNum", -1), 3);
}

TEST(IniFile, TwoObjectsOnOneFileKeepEachOthersWrites) {
  TempFolder dir;
  TIniFile first(dir.File("a.ini")), second(dir.File("a.ini"));
  first.WriteInteger("Options", "OutputFormat", 2);
  second.WriteBool("Options", "OpenFolderWhenDone", true);
  first.WriteInteger("VideoFormat2", "Channels", 0);
  EXPECT_EQ(second.ReadInteger("Options", "OutputFormat", -1), 2);
  EXPECT_EQ(first.ReadInteger("Options", "OpenFolderWhenDone", -1), 1);
  EXPECT_EQ(second.ReadInteger("VideoFormat2", "Channels", -1), 0);
}

TEST(IniFile, RefusesWhatItCannotStore) {
  TempFolder dir;
  TIniFile ini(dir.Write("a.ini", "[Options]\nA=1\n"));
  // a folder name with a line break would become a second key
  EXPECT_THROW(ini.WriteString("Options", "RecentOutputFolder", "/tmp/x\nFormatNum=999"), std::invalid_argument);
  EXPECT_EQ(dir.Read("a.ini"), "[Options]\nA=1\n");

  TIniFile nowhere(dir.File("missing-folder/a.ini"));
  try {
    nowhere.WriteString("Options", "A", "1");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("missing-folder/a.ini"));
  }
}

}  // namespace
