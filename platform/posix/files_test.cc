/*
 * Exercises DOS-style file operations against a real host directory. A test lays out files, links
 * or devices in dir_ with host calls, runs the operations by their DOS names, then checks what
 * they left behind. Relative names work because dir_ is the current directory when a test starts.
 * Results travel two ways: file and directory operations leave a code that LastIoResult hands out
 * once and clears, so one check can cover several calls, while FindEntry and RunProgram report in
 * SystemError.
 */
#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// Record work

TEST_F(FilesTest, WritesSeeksAndReadsBack) {
  FileVar f = Bound("DATA.BIN");
  CreateFile(f, 1);
  ASSERT_EQ(LastIoResult(), 0);
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  WriteBlock(f, bytes, 10);
  EXPECT_EQ(FileLength(f), 10);
  EXPECT_TRUE(AtEndOfFile(f));
  SeekRecord(f, 4);
  EXPECT_FALSE(AtEndOfFile(f));
  EXPECT_EQ(FileLength(f), 10) << "the length keeps the position";
  uint8_t back[6] = {};
  // Seeking to record 4 of 10 leaves exactly 6, so this read fills back and stops at the end of
  // the file.
  ReadBlock(f, back, 6);
  EXPECT_EQ(std::string(back, back + 6), std::string(bytes + 4, bytes + 10));
  EXPECT_TRUE(AtEndOfFile(f));
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  // Read from the host only after the close, because written bytes may wait in a buffer until
  // then. Building the string from a range keeps the leading zero byte, which would end a C string
  // at once.
  EXPECT_EQ(ReadHostFile(dir_ / "DATA.BIN"), std::string(bytes, bytes + 10));

  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 10);
  EXPECT_FALSE(AtEndOfFile(f)) << "a file opens at its start";
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

TEST_F(FilesTest, CreateEmptiesAnExistingFileInPlace) {
  WriteHostFile(dir_ / "OLD.TXT", "earlier contents");
  struct stat before;
  ASSERT_EQ(stat("OLD.TXT", &before), 0);
  FileVar f = Bound("OLD.TXT");
  CreateFile(f, 1);
  EXPECT_EQ(FileLength(f), 0);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  struct stat after;
  ASSERT_EQ(stat("OLD.TXT", &after), 0);
  EXPECT_EQ(after.st_size, 0);
  // An unchanged inode number shows that the file was emptied in place, not deleted and made anew.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(FilesTest, TwoByteRecordsCountWholeRecords) {
  WriteHostFile(dir_ / "WORDS", "0123456");  // three words and a stray byte
  FileVar f = Bound("WORDS");
  OpenExisting(f, 2);
  EXPECT_EQ(FileLength(f), 3);
  SeekRecord(f, 1);
  uint8_t buffer[8] = {};
  uint16_t done = 99;
  // Four records are asked for from byte 2 on, where 5 of the 7 bytes remain: two whole records
  // and the odd byte, so done drops from 99 to 2.
  ReadBlock(f, buffer, 4, done);
  EXPECT_EQ(done, 2) << "the stray byte is no record";
  EXPECT_EQ(std::string(buffer, buffer + 4), "2345");
  EXPECT_TRUE(AtEndOfFile(f)) << "the stray byte was read past";
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

TEST_F(FilesTest, AShortReadFailsOnlyWithoutACountDone) {
  WriteHostFile(dir_ / "SHORT", "abc");
  FileVar f = Bound("SHORT");
  OpenExisting(f, 1);
  uint8_t buffer[8];
  ReadBlock(f, buffer, 5);
  EXPECT_EQ(LastIoResult(), 100);

  // The check above has cleared the 100, and the seek undoes whatever the failed read moved. Now 5
  // are asked for, 3 delivered, and the count replaces the error.
  SeekRecord(f, 0);
  uint16_t done = 0;
  ReadBlock(f, buffer, 5, done);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(done, 3);
  CloseFile(f);
}

TEST_F(FilesTest, ACountOfZeroDoesNothing) {
  WriteHostFile(dir_ / "ZERO", "xyz");
  FileVar f = Bound("ZERO");
  OpenExisting(f, 1);
  // At the end of the file a read of even one record would fall short, so a count of zero must not
  // be taken for a short read.
  SeekRecord(f, 3);
  uint8_t buffer[4];
  ReadBlock(f, buffer, 0);
  uint16_t done = 7;
  ReadBlock(f, buffer, 0, done);
  EXPECT_EQ(done, 0);
  WriteBlock(f, buffer, 0);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(FileLength(f), 3);
  CloseFile(f);
  EXPECT_EQ(ReadHostFile(dir_ / "ZERO"), "xyz");
}

TEST_F(FilesTest, AFailureStaysForLastIoResultUntilAsked) {
  FileVar missing = Bound("MISSING");
  OpenExisting(missing, 1);
  FileVar f = Bound("NEW");
  CreateFile(f, 1);
  CloseFile(f);
  // This is the code of the failed open, although a create and a close came after it. Asking
  // clears it.
  EXPECT_EQ(LastIoResult(), 2);
  EXPECT_EQ(LastIoResult(), 0);
}

// ---------------------------------------------------------------------------
// Links and things in the way

struct LinkCase {
  const char* description;
  std::function<void(const fs::path&)> makeTarget;  // what the link points at
  // Run after the create. For the missing target, true means that nothing was created through the
  // dangling link.
  std::function<bool(const fs::path&)> targetUntouched;
};

TEST_F(FilesTest, ALinkAtACreatedNameIsReplacedAndItsTargetKept) {
  const LinkCase cases[] = {
      {"a file", [](const fs::path& p) { WriteHostFile(p, "keep"); },
       [](const fs::path& p) { return ReadHostFile(p) == "keep"; }},
      {"nothing", [](const fs::path&) {}, [](const fs::path& p) { return !fs::exists(fs::symlink_status(p)); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
  };
  int round = 0;
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string target = "target" + std::to_string(round);
    const std::string name = "OUT" + std::to_string(round++) + ".TXT";
    c.makeTarget(dir_ / target);
    fs::create_symlink(target, dir_ / name);
    FileVar f = Bound(name);
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_FALSE(fs::is_symlink(dir_ / name));
    EXPECT_EQ(ReadHostFile(dir_ / name), "new");
    EXPECT_TRUE(c.targetUntouched(dir_ / target));
  }
}

// The DOS read-only file: no write bit for anyone. It refuses every change,
// also to root, whom the host would let through.
struct ReadOnlyCase {
  const char* description;
  std::function<void()> operation;
};

TEST_F(FilesTest, AReadOnlyFileRefusesEveryChangeWhoeverAsks) {
  const ReadOnlyCase operations[] = {
      {"create over it",
       [] {
         FileVar f = Bound("RO.TXT");
         CreateFile(f, 1);
       }},
      {"create over it by another case",
       [] {
         // Without case-blind lookup this would create a second file on a case-sensitive host and
         // succeed.
         FileVar f = Bound("ro.txt");
         CreateFile(f, 1);
       }},
      {"open it", [] {
         FileVar f = Bound("RO.TXT");
         OpenExisting(f, 1);
       }},
      {"erase it",
       [] {
         FileVar f = Bound("RO.TXT");
         EraseFile(f);
       }},
      {"rename onto it",
       [] {
         FileVar f = Bound("OTHER.TXT");
         RenameFile(f, MakeText("RO.TXT"));
       }},
  };
  // None of these has a write bit: 0555 adds execute bits and 0000 takes even reading away, and
  // neither changes the answer.
  const fs::perms modes[] = {fs::perms(0444), fs::perms(0400), fs::perms(0555), fs::perms(0000)};
  for (const fs::perms mode : modes) {
    for (const ReadOnlyCase& c : operations) {
      // The mode appears in decimal, so 0444 reads as 292.
      SCOPED_TRACE(std::string(c.description) + ", mode " + std::to_string(static_cast<int>(mode)));
      WriteHostFile(dir_ / "OTHER.TXT", "other");
      WriteHostFile(dir_ / "RO.TXT", "kept");
      fs::permissions(dir_ / "RO.TXT", mode);
      c.operation();
      EXPECT_EQ(LastIoResult(), 5);
      // The owner needs the read bit back before the contents can be compared, since mode 0000
      // refuses a user other than root, and the write bit before the next round rewrites the file.
      fs::permissions(dir_ / "RO.TXT", fs::perms(0644));
      EXPECT_EQ(ReadHostFile(dir_ / "RO.TXT"), "kept");
      EXPECT_EQ(ReadHostFile(dir_ / "OTHER.TXT"), "other");
    }
  }
}

TEST_F(FilesTest, OneWriteBitForAnyoneIsNoReadOnlyFileForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may write a file without its own write bit";
  // The write bit belongs to the group or to others alone, so these files are not read-only in the
  // DOS sense, though their owner lacks the bit.
  for (const fs::perms mode : {fs::perms(0020), fs::perms(0002)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    WriteHostFile(dir_ / "W.TXT", "old");
    fs::permissions(dir_ / "W.TXT", mode);
    FileVar f = Bound("W.TXT");
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    fs::permissions(dir_ / "W.TXT", fs::perms(0644));
    EXPECT_EQ(ReadHostFile(dir_ / "W.TXT"), "new");
    EraseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
  }
}

TEST_F(FilesTest, AFileWithOtherNamesIsReplacedNotEmptied) {
  fs::create_directory(dir_ / "ELSEWHERE");
  WriteHostFile(dir_ / "ELSEWHERE" / "SHARED", "outside");
  fs::create_hard_link(dir_ / "ELSEWHERE" / "SHARED", dir_ / "LINKED.TXT");
  // Both names share one inode, so emptying it in place would also destroy SHARED. The lower-case
  // name must still find LINKED.TXT, whose spelling the new file keeps.
  FileVar f = Bound("linked.txt");
  CreateFile(f, 1);
  WriteBlock(f, "package", 7);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(ReadHostFile(dir_ / "ELSEWHERE" / "SHARED"), "outside");
  EXPECT_EQ(ReadHostFile(dir_ / "LINKED.TXT"), "package");
  EXPECT_EQ(fs::hard_link_count(dir_ / "LINKED.TXT"), 1u);
  EXPECT_EQ(fs::hard_link_count(dir_ / "ELSEWHERE" / "SHARED"), 1u);
}

struct ObstacleCase {
  const char* description;
  std::function<bool(const fs::path&)> make;  // false: cannot be made here
};

TEST_F(FilesTest, ADirectoryFifoOrDeviceAtTheNameFailsWithoutBeingOpened) {
  const ObstacleCase cases[] = {
      {"directory", [](const fs::path& p) { return fs::create_directory(p); }},
      {"fifo", [](const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }},
      {"device", [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
      {"socket",
       [](const fs::path& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         const bool made = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         // The socket's file outlives its descriptor, so the obstacle stays at the name after the
         // close.
         close(s);
         return made;
       }},
  };
  for (const ObstacleCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string name = std::string("IN_WAY_") + c.description;
    if (!c.make(dir_ / name)) {
      fprintf(stderr, "note: cannot make a %s here, case left out\n", c.description);
      continue;
    }
    // Every open of the thing, by anyone, shows up here.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Set after the thing is made and before the operations run, since a watch reports only what
    // happens while it exists.
    ASSERT_GE(inotify_add_watch(watch, (dir_ / name).c_str(), IN_OPEN), 0);
    // A fifo opened by mistake can block until someone opens its other end, so the operations run
    // in a child and the parent judges how it ended.
    const ChildResult child = RunInChild([&] {
      FileVar f = Bound(name);
      CreateFile(f, 1);
      const int created = LastIoResult();
      OpenExisting(f, 1);
      const int opened = LastIoResult();
      return created == 5 && opened == 5 ? 0 : 1;
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal << " (blocked?)";
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_FALSE(fs::is_regular_file(dir_ / name));
    alignas(inotify_event) char events[4096];
    // The watch does not block: with no event waiting read gives -1, while an open would have left
    // an event and a positive size.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "it was opened";
    close(watch);
  }
}

TEST_F(FilesTest, RelativeNamesNeverGoThroughLinks) {
  fs::create_directory(dir_ / "real");
  WriteHostFile(dir_ / "real" / "inside.txt", "inside");
  fs::create_directory_symlink("real", dir_ / "LNK");
  fs::create_symlink("real/inside.txt", dir_ / "FILELINK");

  ChangeDirectory(MakeText("LNK"));
  EXPECT_EQ(LastIoResult(), 5);
  EXPECT_EQ(fs::current_path(), dir_);

  // Crossing out the link and the two dots as text would leave just real, a proper directory. The
  // refusal shows that the link is looked at before the dots take it back.
  ChangeDirectory(MakeText("LNK\\..\\real"));
  EXPECT_EQ(LastIoResult(), 5);
  EXPECT_EQ(fs::current_path(), dir_);

  FileVar f = Bound("LNK\\NEW.TXT");
  CreateFile(f, 1);
  EXPECT_EQ(LastIoResult(), 5);
  EXPECT_EQ(Names(dir_ / "real"), (std::set<std::string>{"inside.txt"}));

  f = Bound("FILELINK");
  OpenExisting(f, 1);
  EXPECT_EQ(LastIoResult(), 5);

  SearchRecord found{};
  FindEntry(MakeText("LNK"), kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 0) << "the link itself is there";
  EXPECT_EQ(found.attribute & kDirectoryAttribute, 0) << "but is no directory to enter";
}

TEST_F(FilesTest, ATypedAbsolutePathMayGoThroughLinks) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink("real", dir_ / "LNK");

  SearchRecord found{};
  // The same kind of link that a relative name may not enter is followed here, because the path is
  // absolute.
  FindEntry(MakeText(DosPath(dir_ / "LNK")), kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 0);
  EXPECT_EQ(found.attribute, kDirectoryAttribute);

  FileVar f = Bound(DosPath(dir_ / "LNK" / "NEW.TXT"));
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "NEW.TXT"));

  WriteHostFile(dir_ / "real" / "target.txt", "through");
  fs::create_symlink("real/target.txt", dir_ / "FILELINK");
  f = Bound(DosPath(dir_ / "FILELINK"));
  OpenExisting(f, 1);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(FileLength(f), 7);
  CloseFile(f);
  FindEntry(MakeText(DosPath(dir_ / "FILELINK")), kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 0);
  // The link's own size would be 15, the length of its text real/target.txt; 7 is the length of
  // the target's contents.
  EXPECT_EQ(found.size, 7) << "the target's size";

  ChangeDirectory(MakeText(DosPath(dir_ / "LNK")));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::canonical(fs::current_path()), dir_ / "real");
}

TEST_F(FilesTest, EraseAndRenameWorkOnALinkNotOnItsTarget) {
  WriteHostFile(dir_ / "target.txt", "keep");
  fs::create_symlink("target.txt", dir_ / "ONE");
  fs::create_symlink("target.txt", dir_ / "TWO");
  FileVar f = Bound("ONE");
  EraseFile(f);
  f = Bound("TWO");
  RenameFile(f, MakeText("THREE"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"target.txt", "THREE"}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "THREE"));
  EXPECT_EQ(ReadHostFile(dir_ / "target.txt"), "keep");
}

// ---------------------------------------------------------------------------
// Rename

TEST_F(FilesTest, RenameGivesTheFileItsNewName) {
  WriteHostFile(dir_ / "TEMPUNP.TMP", "converted");
  FileVar f = Bound("TEMPUNP.TMP");
  RenameFile(f, MakeText("NOTES.DOC"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(TextString(f.name), "NOTES.DOC");
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"NOTES.DOC"}));
  // No new binding is needed: the rename has put NOTES.DOC into f.name, and the file is opened by
  // that.
  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 9);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);

  // The new name is known at once under any case.
  FileVar other = Bound("notes.doc");
  CreateFile(other, 1);
  CloseFile(other);
  EXPECT_EQ(LastIoResult(), 0);
  // A listing remembered from before the rename would have missed NOTES.DOC and let a second file,
  // notes.doc, appear.
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"NOTES.DOC"}));
}

TEST_F(FilesTest, RenameOntoAnExistingNameFailsAndKeepsBoth) {
  const char* targets[] = {"NOTES.DOC", "notes.doc"};
  for (const char* existing : targets) {
    SCOPED_TRACE(existing);
    WriteHostFile(dir_ / "TEMPUNP.TMP", "new");
    WriteHostFile(dir_ / existing, "old");
    FileVar f = Bound("TEMPUNP.TMP");
    // With notes.doc in the way, a case-sensitive host sees no clash by itself, so the refusal has
    // to come from the case-blind comparison.
    RenameFile(f, MakeText("NOTES.DOC"));
    EXPECT_EQ(LastIoResult(), 5);
    EXPECT_EQ(TextString(f.name), "TEMPUNP.TMP");
    EXPECT_EQ(ReadHostFile(dir_ / "TEMPUNP.TMP"), "new");
    EXPECT_EQ(ReadHostFile(dir_ / existing), "old");
    // Removed so that the next round has only notes.doc in the way; a leftover NOTES.DOC would
    // cause the failure by itself.
    fs::remove(dir_ / existing);
  }
}

// ---------------------------------------------------------------------------
// Directory search and directories

struct FindCase {
  std::string path;
  uint8_t attribute;
  int error;
  uint8_t foundAttribute;
};

TEST_F(FilesTest, FindEntryTellsWhatIsThere) {
  WriteHostFile(dir_ / "FILE.TXT", "12345");
  fs::create_directory(dir_ / "SUBDIR");
  WriteHostFile(dir_ / "a_rather_long_name.text", "");
  std::string upperDir = DosPath(dir_);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upperDir) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Code 2 means that the directory was reached but holds no matching entry, as for SUBDIR when
  // directories are not asked for. Code 3 covers a missing directory on the way, a bare drive or
  // root, and another drive than C:.
  const FindCase cases[] = {
      {"FILE.TXT", kDirectoryAttribute, 0, 0x20},
      {"file.txt", 0, 0, 0x20},
      {"SUBDIR", kDirectoryAttribute, 0, kDirectoryAttribute},
      {"SUBDIR", 0, 2, 0},
      {"MISSING", kDirectoryAttribute, 2, 0},
      {"NODIR\\MISSING", kDirectoryAttribute, 3, 0},
      {"C:", kDirectoryAttribute, 3, 0},
      {"C:\\", kDirectoryAttribute, 3, 0},
      {"D:\\SUBDIR", kDirectoryAttribute, 3, 0},
      {upperDir, kDirectoryAttribute, 0, kDirectoryAttribute},
      {upperDir + "\\SUBDIR", kDirectoryAttribute, 0, kDirectoryAttribute},
  };
  for (const FindCase& c : cases) {
    SearchRecord found{};
    SystemError = -1;
    FindEntry(MakeText(c.path), c.attribute, found);
    EXPECT_EQ(SystemError, c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(found.attribute, c.foundAttribute) << c.path;
    }
  }
  SearchRecord found{};
  FindEntry(MakeText("file.txt"), 0, found);
  EXPECT_EQ(found.size, 5);
  EXPECT_EQ(TextString(found.name), "FILE.TXT");
  FindEntry(MakeText("A_RATHER_LONG_NAME.TEXT"), 0, found);
  EXPECT_EQ(TextString(found.name), "a_rather_lon");
  EXPECT_EQ(LastIoResult(), 0) << "the search never counts as a failed operation";
}

TEST_F(FilesTest, MakeDirectoryMakesOneLevel) {
  MakeDirectory(MakeText("NEW"));
  EXPECT_EQ(LastIoResult(), 0);
  MakeDirectory(MakeText("NEW\\SUB"));
  EXPECT_EQ(LastIoResult(), 0);
  MakeDirectory(MakeText(DosPath(dir_ / "ABS")));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "NEW" / "SUB"));
  EXPECT_TRUE(fs::is_directory(dir_ / "ABS"));
  MakeDirectory(MakeText("TWO\\LEVELS"));
  EXPECT_EQ(LastIoResult(), 3);
  EXPECT_FALSE(fs::exists(dir_ / "TWO"));
}

// ---------------------------------------------------------------------------
// The own program and other programs

TEST_F(FilesTest, TheOwnProgramOpensForReading) {
  Text own;
  OwnPath(own);
  struct stat st;
  ASSERT_EQ(stat("/proc/self/exe", &st), 0);
  std::vector<std::string> paths = {TextString(own), DosPath(fs::read_symlink("/proc/self/exe"))};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    FileVar f = Bound(path);
    OpenExisting(f, 1);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_EQ(FileLength(f), st.st_size);
    uint8_t magic[4] = {};
    ReadBlock(f, magic, 4);
    // The literal is split because E is a hex digit and would otherwise run on into the escape
    // after 7f.
    EXPECT_EQ(std::string(magic, magic + 4), "\x7f" "ELF");
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
  }
}

// Written behind, the write would fail only at the close, at another place.
TEST_F(FilesTest, TheOwnProgramRefusesAWriteAtOnceHoweverFarItWasRead) {
  Text own;
  OwnPath(own);
  FileVar f{};
  BindName(f, own);
  OpenExisting(f, 1);
  static uint8_t block[4096];
  // Forty reads of 4096 bytes go 163840 bytes into the program, so the refusal is tested after
  // long reading too. A shorter program would fail the next check with a short read.
  for (int k = 0; k < 40; ++k) ReadBlock(f, block, sizeof block);
  ASSERT_EQ(LastIoResult(), 0);
  WriteBlock(f, "x", 1);
  EXPECT_EQ(LastIoResult(), 6);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// Writes the argument count, each argument and the variable, each ended by a bar, because printf
// repeats its format while arguments last. Exit code 3 is no start failure: successful runs still
// expect SystemError 0.
constexpr char kScript[] =
    "#!/bin/sh\n"
    "printf '%s|' \"$#\" \"$@\" \"$ZEV_TEST_VARIABLE\" > ran.txt\n"
    "exit 3\n";

void MakeScript(const char* name) {
  FileVar f = Bound(name);
  CreateFile(f, 1);
  WriteBlock(f, kScript, sizeof kScript - 1);
  CloseFile(f);
}

struct RunCase {
  const char* path;
  const char* line;
  int error;
  const char* ran;  // what the program wrote, empty when it did not run
};

TEST_F(FilesTest, RunProgramStartsTheFileWithoutAShell) {
  MakeScript("TOOL.BAT");
  MakeScript("TOOL.TXT");  // no execute bits
  fs::create_directory(dir_ / "SUBDIR");
  ASSERT_EQ(LastIoResult(), 0);
  setenv("ZEV_TEST_VARIABLE", "inherited", 1);
  // Kept in a variable that outlives cases, which hold only a pointer into it.
  const std::string absolute = DosPath(dir_ / "TOOL.BAT");
  // The line arrives as a single argument, with double space, dollar and backquotes intact, where
  // a shell would have split or expanded it. An empty line gives no argument at all, a count of 0.
  const RunCase cases[] = {
      {"TOOL.BAT", "hello  world", 0, "1|hello  world|inherited|"},
      {"tool.bat", "", 0, "0|inherited|"},
      {absolute.c_str(), "$HOME;`x`", 0, "1|$HOME;`x`|inherited|"},
      {"MISSING.EXE", "", 2, ""},
      {"NODIR\\TOOL.EXE", "", 3, ""},
      {"TOOL.TXT", "", 5, ""},
      {"SUBDIR", "", 5, ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.path);
    // Output of an earlier round would pass for a run of this one; a missing file reads as empty.
    fs::remove(dir_ / "ran.txt");
    const int runsBefore = HeadlessProgramRuns();
    SystemError = -1;
    RunProgram(MakeText(c.path), MakeText(c.line));
    EXPECT_EQ(SystemError, c.error);
    EXPECT_EQ(ReadHostFile(dir_ / "ran.txt"), c.ran);
    if (c.error == 0) {
      EXPECT_EQ(HeadlessProgramRuns(), runsBefore + 1) << "the console is handed over";
    }
  }
  unsetenv("ZEV_TEST_VARIABLE");
  EXPECT_EQ(LastIoResult(), 0) << "a program run never counts as a failed operation";
}

// Names are code page 437 inside and UTF-8 on the host, each way.
TEST_F(FilesTest, NamesCrossToTheHostInUtf8AndBack) {
  fs::create_directory(dir_ / "cr\xc3\xa8me");
  // Changed with the host's own call and not ChangeDirectory, so CurrentDirectory has to notice
  // the move by itself.
  ASSERT_EQ(chdir((dir_ / "cr\xc3\xa8me").c_str()), 0);
  Text current;
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_) + "\\cr\x8a" "me");

  MakeDirectory(MakeText("..\\CAF\x82"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "CAF\xc3\xa9"));
  // The typed capitals find the host's small letters, accents and all.
  ChangeDirectory(MakeText("..\\CR\x8a" "ME"));
  EXPECT_EQ(LastIoResult(), 0);
  // The folding holds inside an absolute path too; otherwise the parent would count as missing and
  // the result would be 3.
  MakeDirectory(MakeText(DosPath(dir_) + "\\CR\x8a" "ME\\X"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "cr\xc3\xa8me" / "X"));

  FileVar f = Bound("\x82t\x82.bat");
  CreateFile(f, 1);
  WriteBlock(f, kScript, sizeof kScript - 1);
  CloseFile(f);
  RenameFile(f, MakeText("N\x82.BAT"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(Names(dir_ / "cr\xc3\xa8me"), (std::set<std::string>{"X", "N\xc3\xa9.BAT"}));
  SearchRecord found{};
  FindEntry(MakeText("n\x82.bat"), 0, found);
  EXPECT_EQ(SystemError, 0);
  EXPECT_EQ(TextString(found.name), "N\x82.BAT");
  RunProgram(MakeText("N\x82.BAT"), MakeText("na\x8bve"));
  EXPECT_EQ(SystemError, 0);
  // Byte 8b of the argument arrives as c3 af, and the variable, unset here, leaves the empty field
  // before the last bar.
  EXPECT_EQ(ReadHostFile(dir_ / "cr\xc3\xa8me" / "ran.txt"), "1|na\xc3\xafve||");
  EraseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "cr\xc3\xa8me" / "N\xc3\xa9.BAT"));
}

}  // namespace
