/*
 * Runs DOS-style file calls against real host directories and then reads those directories
 * directly, so that a wrong choice of name shows as an extra file, a missing one or old content.
 * The tables that resolve names give each case a directory of its own, which keeps one case's
 * files from being variants for the next. What resolution remembers lives for the whole process,
 * and several tests depend on order: a first operation fills that memory, something changes, and a
 * second operation must not follow stale knowledge. The current directory and the umask are
 * process-wide state as well.
 */
#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// Names

struct CaseRule {
  // Host bytes, written as they stand, so that a name may also be invalid UTF-8.
  std::vector<std::string> existing;
  // In code page 437, as a DOS program passes it: \x82 here is the host's \xc3\xa9.
  std::string asked;
  // The host name that must end up with the new content: an existing one, or the asked name in
  // UTF-8 when nothing matches.
  std::string touched;
};

TEST_F(FilesTest, ResolvesEachNameCaseInsensitively) {
  // Where several names fold alike and none is exact, the first in byte order wins: of rEADME.TXT,
  // ReadMe.txt and readme.TXT only ReadMe.txt starts with R (0x52, before r at 0x72). Folding goes
  // byte by byte and needs equal lengths, so STRA\xe1E with its 6 bytes never matches strasse with
  // 7.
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
    // A set: when touched already exists it does not grow, so a second file made beside the
    // variant fails the comparison of names.
    expectedNames.insert(c.touched);
    FileVar f = Bound(c.asked);
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_EQ(Names(here), expectedNames);
    // With both README.TXT and readme.txt there, the names alone cannot tell which one was
    // written; the content can.
    EXPECT_EQ(ReadHostFile(here / c.touched), "new");
  }
}

// The same rules once the directory is known: a first file makes the program
// read it, and the asked name goes by what it remembers.
TEST_F(FilesTest, ResolvesCaseVariantsInADirectoryItRemembers) {
  // FIRST.TMP leaves the directory known to hold a name in capitals. Asked for DATA.TXT beside
  // data.txt, ChooseFromMemory finds the small-letter name but cannot rule out the exact one, so
  // it returns false and the scan decides. Asked for data.txt beside DATA.TXT, no small-letter
  // name is known, and the capitals are taken without a scan. Data.txt and the name outside ASCII
  // count as mixed case and go through the filter.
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
    // FIRST.TMP must come after the existing files: its name is not found, which causes the scan
    // that records them.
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

  // SUB resolves to sub, so making it fails on the existing directory; taken literally, a
  // case-sensitive host would get a second directory.
  MakeDirectory(MakeText("SUB"));
  EXPECT_EQ(LastIoResult(), 5) << "sub exists under another case";

  ChangeDirectory(MakeText("sub/INNER"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::current_path(), dir_ / "sub" / "Inner");

  // The whole typed path in capitals finds the host's directories.
  std::string upper = DosPath(dir_ / "sub");
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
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

  // Written past the program, so NoteOwnChange does not run; only the directory's tag can show
  // that the memory is out of date.
  WriteHostFile(dir_ / "notes.txt", "by someone else");
  f = Bound("NOTES.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FIRST.TXT", "notes.txt"}));

  EraseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  // The memory may still say that small-letter names exist here, since an erase does not clear
  // that. It costs one failed look at notes.txt, after which the name is made as written.
  f = Bound("NOTES.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FIRST.TXT", "NOTES.TXT"})) << "the erased variant is gone";

  fs::remove(dir_ / "NOTES.TXT");
  WriteHostFile(dir_ / "Notes.Txt", "again");
  f = Bound("notes.txt");
  OpenExisting(f, 1);
  // The length of "again" in records of one byte: the file opened is the new Notes.Txt.
  EXPECT_EQ(FileLength(f), 5);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// The directories on the way to a name are held from one operation to the next;
// whatever changed on the way between two of them, by someone else or by the
// program itself, the second goes where a new walk leads.
struct WayChange {
  const char* what;
  std::vector<std::string> directories;  // made before the first file
  std::vector<std::pair<std::string, std::string>> links;  // name and target
  bool absolute;                         // the paths start at the root
  std::string first;                     // made through the way
  // Runs between the two files and gets the case's host directory.
  std::function<void(const fs::path&)> change;
  std::string second;
  std::string expected;  // where second lands, below the test's directory
};

TEST_F(FilesTest, AWayChangedBetweenOperationsIsWalkedAgain) {
  const WayChange cases[] = {
      {"a directory on the way replaced by another of its name", {"a/b"}, {}, false, "A\\B\\ONE.TXT",
       [](const fs::path& d) {
         // The held descriptors follow the renamed directory, so a stale way would put TWO.TXT
         // into a.old/b. The changed tag of the directory above makes WayFor cut the way there and
         // walk a and b again.
         fs::rename(d / "a", d / "a.old");
         fs::create_directories(d / "a" / "b");
       },
       "A\\B\\TWO.TXT", "a/b/TWO.TXT"},
      {"the same on a typed absolute path", {"a/b"}, {}, true, "A\\B\\ONE.TXT",
       [](const fs::path& d) {
         fs::rename(d / "a", d / "a.old");
         fs::create_directories(d / "a" / "b");
       },
       "A\\B\\TWO.TXT", "a/b/TWO.TXT"},
      {"a directory at the start that two ways share replaced", {"a/b", "a/c"}, {}, false, "A\\B\\ONE.TXT",
       [](const fs::path& d) {
         // A\C shares its start with the held A\B. If the old a were reused, its c would still
         // open and the file would land in a.old/c.
         fs::rename(d / "a", d / "a.old");
         fs::create_directories(d / "a" / "c");
       },
       "A\\C\\TWO.TXT", "a/c/TWO.TXT"},
      {"the exact name appears beside the variant taken", {"sub/in"}, {}, false, "SUB\\IN\\ONE.TXT",
       [](const fs::path& d) { fs::create_directories(d / "SUB" / "in"); }, "SUB\\IN\\TWO.TXT",
       "SUB/in/TWO.TXT"},
      // Only a link inside the link's target changes: neither the directory that
      // holds the link nor any directory it leads to.
      {"a link on the way leads elsewhere", {"x/a/real/in", "x/b/real/in"}, {{"x/cur", "a"}, {"lnk", "x/cur/real"}},
       true, "LNK\\IN\\ONE.TXT",
       [](const fs::path& d) {
         // The path starts at the root because WalkWay follows links only there; on a relative
         // path a link on the way gives kAccessDenied. Meeting the link also drops the way, so the
         // second file walks LNK anew.
         fs::remove(d / "x" / "cur");
         fs::create_directory_symlink("b", d / "x" / "cur");
       },
       "LNK\\IN\\TWO.TXT", "x/b/real/in/TWO.TXT"},
      {"the program renames a directory on the way and makes a new one", {"old"}, {}, false,
       "OLD\\ONE.TXT",
       [](const fs::path&) {
         // Rename and creation can fall within one tick of the clock and leave the directory's
         // times alike, so the tag is not enough here: NoteOwnChange has to drop the way, or
         // TWO.TXT would land in the renamed directory.
         FileVar dir = Bound("OLD");
         RenameFile(dir, MakeText("NEW"));
         MakeDirectory(MakeText("OLD"));
       },
       "OLD\\TWO.TXT", "OLD/TWO.TXT"},
  };
  int round = 0;
  for (const WayChange& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path here = dir_ / ("way" + std::to_string(round++));
    fs::create_directory(here);
    for (const std::string& d : c.directories) fs::create_directories(here / d);
    // Targets are relative to the directory that holds the link: x/cur with target a leads to x/a.
    // The directories come first, as x must exist to hold cur.
    for (const auto& [name, target] : c.links) fs::create_directory_symlink(target, here / name);
    ChangeDirectory(MakeText(DosPath(here)));
    const std::string start = c.absolute ? DosPath(here) + "\\" : "";
    const auto create = [&](const std::string& name) {
      FileVar f = Bound(start + name);
      CreateFile(f, 1);
      CloseFile(f);
      EXPECT_EQ(LastIoResult(), 0) << name;
    };
    create(c.first);
    c.change(here);
    create(c.second);
    EXPECT_TRUE(fs::is_regular_file(here / c.expected));
  }
}

// The program knows that a directory it made is empty, until someone adds to it.
TEST_F(FilesTest, ADirectoryItMadeShowsWhatOthersPutInLater) {
  MakeDirectory(MakeText("NEW"));
  FileVar f = Bound("NEW\\FIRST.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  // The remembered state, empty but for FIRST.TXT, has no mixed-case name. Used after this write,
  // it would let DATA.TXT be created beside Data.Txt.
  WriteHostFile(dir_ / "NEW" / "Data.Txt", "theirs");
  ChangeDirectory(MakeText("NEW"));
  f = Bound("DATA.TXT");
  CreateFile(f, 1);
  WriteBlock(f, "ours", 4);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(Names(dir_ / "NEW"), (std::set<std::string>{"FIRST.TXT", "Data.Txt"}));
  EXPECT_EQ(ReadHostFile(dir_ / "NEW" / "Data.Txt"), "ours");
}

TEST_F(FilesTest, ManyNewFilesInOneDirectoryStillFindTheirVariants) {
  // Gives 31 files in small letters, 0 to 2910 in steps of 97.
  for (int i = 0; i < 3000; i += 97) {
    char name[32];
    snprintf(name, sizeof name, "file_%04d.txt", i);
    WriteHostFile(dir_ / name, "old");
  }
  // Most names cost one look for the small-letter variant, which is not there. Where it is, as for
  // 97, capitals made earlier may include the exact name too, so the directory is scanned.
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "FILE_%04d.TXT", i);
    FileVar f = Bound(name);
    CreateFile(f, 1);
    CloseFile(f);
  }
  EXPECT_EQ(LastIoResult(), 0);
  const std::set<std::string> names = Names(dir_);
  // Each existing file is one of the 3000 asked for, so one missed variant would already give
  // 3001.
  EXPECT_EQ(names.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    char lower[32];
    char upper[32];
    snprintf(lower, sizeof lower, "file_%04d.txt", i);
    snprintf(upper, sizeof upper, "FILE_%04d.TXT", i);
    const bool existed = i % 97 == 0;
    ASSERT_EQ(names.count(existed ? lower : upper), 1u) << i;
    if (existed) {
      // The file held "old"; a size of 0 shows that creating it under the name in capitals emptied
      // this one.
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
  // Programs start from 0777 and other files from 0666, less the umask: 0777 without 077 is 0700.
  // Only the last extension counts, in either case, so EXE and X.EXE.TXT are not programs. No two
  // names fold alike, so each file is new and gets its mode at creation.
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
  // The last case leaves the umask at 0; with 022 the directory's 0777 becomes 0755.
  umask(022);
  MakeDirectory(MakeText("NEWDIR"));
  struct stat st;
  ASSERT_EQ(stat("NEWDIR", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  umask(saved);
}

}  // namespace
