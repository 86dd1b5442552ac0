#include "pack/names.h"

#include <gtest/gtest.h>

TEST(NameProblem, AcceptsAndRefusesNames) {
  struct Case {
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"README.TXT", false},
      {"a name with spaces", false},
      {std::string(79, 'N'), false},
      {"caf\xC3\xA9", false},
      {"DATA_", false},  // whether "_" is allowed depends on word streams, decided elsewhere
      {"TEMPINST.ZE", false},
      {"", true},
      {".", true},
      {"..", true},
      {std::string(80, 'N'), true},
      {"A\\B", true},
      {"A/B", true},
      {"tab\there", true},
      {"bell\x07", true},
      {"del\x7F", true},
      {"TEMPINST.ZEV", true},
      {"tempinst.zev", true},
      {"TempUnp.Tmp", true},
      {"A:B", true},
      {"c:", true},
      {"AB:C", false},
      {"1:2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + PrintableName(c.name) + "\"");
    EXPECT_EQ(NameProblem(c.name).has_value(), c.refused);
  }
}

TEST(FoldCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(FoldCase("ReadMe-1.txt"), "README-1.TXT");
  EXPECT_EQ(FoldCase("\xC3\xA9z"), "\xC3\xA9Z");
}

TEST(PrintableName, EscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x1B[2J", "\\x1B[2J"},
      {"del\x7F", "del\\x7F"},
      {"c1\xC2\x9B", "c1\\xC2\\x9B"},
      {"bad\xFF", "bad\\xFF"},
      {"cut\xE2\x94", "cut\\xE2\\x94"},
      {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shown \"" + c.shown + "\"");
    EXPECT_EQ(PrintableName(c.name), c.shown);
  }
}
