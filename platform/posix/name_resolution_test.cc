#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// Names

struct CaseRule {
  std::vector<std::string> existing;
  std::string asked;
  std::string touched;
};

TEST_F(FilesTest, ResolvesEachNameCaseInsensitively) {
  const CaseRule cases[] = {
      {{"readme.txt"}, "README.TXT", "readme.txt"},
      {{"README.TXT", "readme.txt"}, "readme.txt", "readme.txt"},
      {{"README.TXT", "readme.txt"}, "README.TXT", "README.TXT"},
      {{"rEADME.TXT", "ReadMe.txt", "readme.TXT"}, "README.txt", "ReadMe.txt"},
      {{"other.txt"}, "New.Txt", "New.Txt"},
      {{"other"}, "123", "123"},
      // Asked in code page 437, found and made in UTF-8.
      {{"caf\xc3\xa9.txt"}, "CAF\x82.TXT", "caf\xc3\xa9.txt"},
      {{"stra\xc3\x9f" "e"}, "STRA\xe1" "E", "stra\xc3\x9f" "e"},
      {{"strasse"}, "STRA\xe1" "E", "STRA\xc3\x9f" "E"},
      {{"other.txt"}, "NEW\x82.TXT", "NEW\xc3\xa9.TXT"},
      // A name without a code page 437 form is never taken for another.
      {{"caf\xe9.txt"}, "CAF\x82.TXT", "CAF\xc3\xa9.TXT"},
  };
  int round = 0;
  for (const CaseRule& c : cases) {
    SCOPED_TRACE("asked " + c.asked);
    const fs::path here = dir_ / ("case" + std::to_string(round++));
    fs::create_directory(here);
    ASSERT_EQ(chdir(here.c_str()), 0);
    std::set<std::string> expectedNames;
    for (const std::string& name : c.existing) {
      WriteHostFile(here / name, "old");
      expectedNames.insert(name);
    }
    expectedNames.insert(c.touched);
    FileVar f = Bound(c.asked);
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_EQ(Names(here), expectedNames);
    EXPECT_EQ(ReadHostFile(here / c.touched), "new");
  }
}

// The same rules once the directory is known: a first file makes the program
// read it, and the asked name goes by what it remembers.
TEST_F(FilesTest, ResolvesCaseVariantsInADirectoryItRemembers) {
  const CaseRule cases[] = {
      {{"DATA.TXT", "data.txt"}, "Data.Txt", "DATA.TXT"},
      {{"DATA.TXT", "data.txt"}, "data.txt", "data.txt"},
      {{"DATA.TXT", "data.txt"}, "DATA.TXT", "DATA.TXT"},
      {{"data.txt"}, "DATA.TXT", "data.txt"},
      {{"DATA.TXT"}, "data.txt", "DATA.TXT"},
      {{"Data.txt", "other.txt"}, "DATA.TXT", "Data.txt"},
      {{"data.TXT", "DATA.txt"}, "data.txt", "DATA.txt"},
      {{"123", "other.txt"}, "123", "123"},
      {{"OTHER.TXT"}, "new.txt", "new.txt"},
      {{"caf\xc3\xa9.txt"}, "CAF\x82.TXT", "caf\xc3\xa9.txt"},
  };
  int round = 0;
  for (const CaseRule& c : cases) {
    SCOPED_TRACE("asked " + c.asked);
    const fs::path here = dir_ / ("known" + std::to_string(round++));
    fs::create_directory(here);
    ASSERT_EQ(chdir(here.c_str()), 0);
    std::set<std::string> expectedNames = {"FIRST.TMP", c.touched};
    for (const std::string& name : c.existing) {
      WriteHostFile(here / name, "old");
      expectedNames.insert(name);
    }
    for (const std::string& name : {std::string("FIRST.TMP"), c.asked}) {
      FileVar f = Bound(name);
      CreateFile(f, 1);
      WriteBlock(f, "new", 3);
      CloseFile(f);
    }
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_EQ(Names(here), expectedNames);
    EXPECT_EQ(ReadHostFile(here / c.touched), "new");
  }
}

TEST_F(FilesTest, ResolvesDirectoriesOnTheWayCaseInsensitively) {
  fs::create_directories(dir_ / "sub" / "Inner");
  FileVar f = Bound("SUB\\INNER\\X.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "sub" / "Inner" / "X.TXT"));

  MakeDirectory(MakeText("SUB"));
  EXPECT_EQ(LastIoResult(), 5) << "sub exists under another case";

  ChangeDirectory(MakeText("sub/INNER"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::current_path(), dir_ / "sub" / "Inner");

  // The whole typed path in capitals finds the host's directories.
  std::string upper = DosPath(dir_ / "sub");
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ChangeDirectory(MakeText(upper));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::current_path(), dir_ / "sub");
}

// What resolution remembers about a directory must not outlive a change to it.
TEST_F(FilesTest, NoticesNamesThatAppearOrGoBetweenOperations) {
  FileVar f = Bound("FIRST.TXT");
  CreateFile(f, 1);
  CloseFile(f);

  WriteHostFile(dir_ / "notes.txt", "by someone else");
  f = Bound("NOTES.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FIRST.TXT", "notes.txt"}));

  EraseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  f = Bound("NOTES.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FIRST.TXT", "NOTES.TXT"})) << "the erased variant is gone";

  fs::remove(dir_ / "NOTES.TXT");
  WriteHostFile(dir_ / "Notes.Txt", "again");
  f = Bound("notes.txt");
  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 5);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

TEST_F(FilesTest, ManyNewFilesInOneDirectoryStillFindTheirVariants) {
  for (int i = 0; i < 3000; i += 97) {
    char name[32];
    snprintf(name, sizeof name, "file_%04d.txt", i);
    WriteHostFile(dir_ / name, "old");
  }
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "FILE_%04d.TXT", i);
    FileVar f = Bound(name);
    CreateFile(f, 1);
    CloseFile(f);
  }
  EXPECT_EQ(LastIoResult(), 0);
  const std::set<std::string> names = Names(dir_);
  EXPECT_EQ(names.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    char lower[32];
    char upper[32];
    snprintf(lower, sizeof lower, "file_%04d.txt", i);
    snprintf(upper, sizeof upper, "FILE_%04d.TXT", i);
    const bool existed = i % 97 == 0;
    ASSERT_EQ(names.count(existed ? lower : upper), 1u) << i;
    if (existed) {
      ASSERT_EQ(fs::file_size(dir_ / lower), 0u) << i;
    }
  }
}

struct ModeCase {
  const char* name;
  mode_t umaskValue;
  mode_t mode;
};

TEST_F(FilesTest, CreatesProgramsByExtensionWithExecuteBits) {
  const ModeCase cases[] = {
      {"A.EXE", 022, 0755}, {"b.com", 022, 0755}, {"C.Bat", 022, 0755}, {"D.TXT", 022, 0644},
      {"EXE", 022, 0644},   {"X.EXE.TXT", 022, 0644}, {"E.EXE", 077, 0700}, {"F.TXT", 077, 0600},
      {"G.EXE", 0, 0777},   {"H.DOC", 0, 0666},
  };
  const mode_t saved = umask(022);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    umask(c.umaskValue);
    FileVar f = Bound(c.name);
    CreateFile(f, 1);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    struct stat st;
    ASSERT_EQ(stat(c.name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  umask(022);
  MakeDirectory(MakeText("NEWDIR"));
  struct stat st;
  ASSERT_EQ(stat("NEWDIR", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  umask(saved);
}

}  // namespace
