#include "pack/dos_names.h"

#include <gtest/gtest.h>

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
      {"\x80\xE1.\xFF", true},  // code page 437's upper half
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
    EXPECT_EQ(!DosNameProblem(c.name).has_value(), c.fine) << DosNameProblem(c.name).value_or("");
  }
}

}  // namespace
