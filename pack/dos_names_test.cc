/*
 * Pins down which names and paths DOS accepts, how short names are numbered, and how the long name
 * travels in an entry. The functions are called directly, with names as code page 437 bytes.
 * Expected short names are also passed back through DosNameProblem, so the two sides of the rules
 * are held together.
 */
#include "pack/dos_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DosNameProblem, ShortNamesOfFatCharactersThatNameNoDevice) {
  struct Case {
    const char* name;
    bool fine;
  };
  const Case cases[] = {
      {"README.TXT", true},
      {"readme.txt", true},  // DOS writes it in capitals
      {"ZEV-INFO.EXE", true},
      {"SETUP._", true},
      {"12345678.123", true},
      {"NOEXT", true},
      {"!#$%&'()", true},
      {"@^_`{}~-.X", true},
      {"\xBD\xE5\xF6.\xFF", true},  // the upper half's characters that DOS writes as they are
      {"CAF\x82.TXT", false},       // DOSBox refuses e acute, DOS makes it E acute
      {"CAF\x90.TXT", false},       // DOSBox refuses E acute too
      {"\xA0", false},              // DOSBox keeps a acute, DOS makes it A
      {"\xE5"
       "A",
       false},  // a first sigma marks a deleted FAT entry
      {"123456789", false},
      {"A.1234", false},
      {"A.B.C", false},
      {"A.", false},
      {".A", false},
      {"A B", false},
      {"A+B", false},
      {"A,B", false},
      {"A;B", false},
      {"A=B", false},
      {"A[B]", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul", false},
      {"COM1.DAT", false},
      {"com4", false},
      {"LPT3", false},
      {"clock$", false},
      {"PRN.X", false},
      {"AUX", false},
      {"COM5", true},
      {"LPT4", true},
      {"CONS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the presence of a problem is compared; its text is printed when a case fails, to show
    // which rule was applied.
    EXPECT_EQ(!DosNameProblem(c.name).has_value(), c.fine) << DosNameProblem(c.name).value_or("");
  }
}

TEST(DosEntryProblem, PathsInThePackageLeaveRoomForTheDestination) {
  // Four components of 8, four backslashes and one component of 4 make the 40.
  const std::string dir40 = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEE";  // 40 characters
  struct Case {
    std::string name;
    bool directory;
    std::string directoryOfFile;
    bool fine;
  };
  // The limit is 48 for both kinds: a directory carries its whole path in its name, while a file
  // of 7 characters adds a backslash and itself to the 40 of its directory.
  const Case cases[] = {
      {dir40 + "\\FFFFFFF", true, "", true},    // 48
      {dir40 + "\\FFFFFFFF", true, "", false},  // 49
      {"FFFFFFF", false, dir40, true},          {"FFFFFFFF", false, dir40, false}, {"AAAAAAAA\\CON", true, "", false},
      {"AAAAAAAA\\LONGNAME1", true, "", false}, {"CON", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!DosEntryProblem(c.name, c.directory, c.directoryOfFile).has_value(), c.fine)
        << DosEntryProblem(c.name, c.directory, c.directoryOfFile).value_or("");
  }
}

TEST(ShortNames, NumberedInByteOrderAroundTheNamesThatAreShortAlready) {
  // The input is out of order on purpose: "longname1.txt" must still be numbered before
  // "longname2.txt". Both start at 2, because "LONGNA~1.TXT" is in the list already. "CON" and
  // "README.TXT" get no entry in the result.
  const std::map<std::string, std::string> made =
      ShortNames({"longname2.txt", "LONGNA~1.TXT", "longname1.txt", "README.TXT", "my notes.text", ".profile", "a.b.c",
                  "caf\x82.txt", "CON", "x+y", "notes.c++"});
  const std::map<std::string, std::string> expected = {
      {".profile", "PROFIL~1"},
      {"a.b.c", "AB~1.C"},
      {"caf\x82.txt", "CAF_~1.TXT"},
      {"longname1.txt", "LONGNA~2.TXT"},
      {"longname2.txt", "LONGNA~3.TXT"},
      {"my notes.text", "MYNOTE~1.TEX"},
      {"x+y", "X_Y~1"},
      {"notes.c++", "NOTES~1.C"}};  // no "_" last: the installer would convert it
  EXPECT_EQ(made, expected);
  for (const auto& [from, to] : made) EXPECT_FALSE(DosNameProblem(to).has_value()) << to;
  // Past nine, the number takes a character of the name.
  std::vector<std::string> many;
  // The twelve names all begin with "LONGNA", so "longname111", last in byte order, gets number
  // 12, and "~12" leaves five characters of the base.
  for (int i = 0; i < 12; ++i) many.push_back("longname" + std::to_string(100 + i));
  EXPECT_EQ(ShortNames(many).at("longname111"), "LONGN~12");
}

TEST(LongForm, RidesBehindTheNameInItsFieldAsFarAsItFits) {
  PackageEntry entry{};
  entry.Name.length = 12;
  std::memcpy(entry.Name.chars, "LONGNA~1.TXT", 12);
  // The zeroed field has a NUL behind the name but nothing after it, which counts as no long form.
  EXPECT_FALSE(LongFormOf(entry).has_value());
  PutLongForm(entry, "longname1.txt");
  EXPECT_EQ(LongFormOf(entry), "longname1.txt");
  PutLongForm(entry, std::string(100, 'x'));
  // The field holds 79 characters; the 12 of the name and the NUL leave 66 for the long form,
  // which then runs to the field's very end.
  EXPECT_EQ(LongFormOf(entry), std::string(79 - 13, 'x'));
}

}  // namespace
