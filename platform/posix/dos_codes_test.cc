/*
 * Provokes failures of file and directory calls on the real host and checks the DOS error number
 * that each one leaves for LastIoResult. Failures that need only a name or a closed file run from
 * a table in the test's own process. Those that need a resource limit, a read-only mount or
 * another user run in a child process, so that the change ends with it, and the child's exit code
 * carries the result back; 90 there means that the setup itself failed. Several tests also check
 * that a refused call left the disk as it was.
 */
#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// Error numbers

struct CodeCase {
  const char* description;
  std::function<void()> operation;
  int code;
};

TEST_F(FilesTest, FailuresGiveTheDosErrorNumbers) {
  WriteHostFile(dir_ / "FILE.TXT", "x");
  fs::create_directory(dir_ / "SUBDIR");
  auto open = [](const char* name) {
    FileVar f = Bound(name);
    OpenExisting(f, 1);
  };
  auto create = [](const char* name) {
    FileVar f = Bound(name);
    CreateFile(f, 1);
  };
  auto erase = [](const char* name) {
    FileVar f = Bound(name);
    EraseFile(f);
  };
  auto chdirTo = [](const char* path) { ChangeDirectory(MakeText(path)); };
  auto mkdirAt = [](const char* path) { MakeDirectory(MakeText(path)); };
  // ENOENT from the host means either a missing file or a missing directory on the way, and
  // DosCode alone would give 2 for both. The cases want 2 for the file and 3 for the directory;
  // ENOTDIR, met below a file, is 3 as well.
  const CodeCase cases[] = {
      {"open a missing file", [&] { open("NOPE.TXT"); }, 2},
      {"open in a missing directory", [&] { open("NODIR\\X.TXT"); }, 3},
      {"open below a file", [&] { open("FILE.TXT\\X"); }, 3},
      {"open a directory", [&] { open("SUBDIR"); }, 5},
      {"open on another drive", [&] { open("D:\\X.TXT"); }, 3},
      {"open the bare drive", [&] { open("C:"); }, 3},
      {"open the root", [&] { open("C:\\"); }, 5},
      {"open a name with a trailing separator", [&] { open("FILE.TXT\\"); }, 3},
      {"create in a missing directory", [&] { create("NODIR\\X.TXT"); }, 3},
      {"create over a directory", [&] { create("SUBDIR"); }, 5},
      {"create on another drive", [&] { create("E:X.TXT"); }, 3},
      {"erase a missing file", [&] { erase("NOPE.TXT"); }, 2},
      {"erase in a missing directory", [&] { erase("NODIR\\X.TXT"); }, 3},
      {"erase a directory", [&] { erase("SUBDIR"); }, 5},
      {"rename a missing file",
       [&] {
         FileVar f = Bound("NOPE.TXT");
         RenameFile(f, MakeText("OTHER.TXT"));
       },
       2},
      {"enter a missing directory", [&] { chdirTo("NODIR"); }, 3},
      {"enter a file", [&] { chdirTo("FILE.TXT"); }, 3},
      {"enter another drive", [&] { chdirTo("D:\\"); }, 15},
      {"select another drive", [&] { chdirTo("q:"); }, 15},
      {"enter nothing", [&] { chdirTo(""); }, 3},
      {"make an existing directory", [&] { mkdirAt("SUBDIR"); }, 5},
      {"make over a file", [&] { mkdirAt("FILE.TXT"); }, 5},
      {"make without a parent", [&] { mkdirAt("NODIR\\NEW"); }, 3},
      {"make the bare drive", [&] { mkdirAt("C:"); }, 3},
      {"make the root", [&] { mkdirAt("C:\\"); }, 5},
      {"make on another drive", [&] { mkdirAt("D:\\NEW"); }, 3},
      {"read a closed file",
       [&] {
         FileVar f = Bound("FILE.TXT");
         uint8_t b;
         ReadBlock(f, &b, 1);
       },
       6},
      {"close a closed file",
       [&] {
         FileVar f = Bound("FILE.TXT");
         OpenExisting(f, 1);
         CloseFile(f);
         CloseFile(f);
       },
       6},
      {"measure a file never opened",
       [&] {
         FileVar f{};
         FileLength(f);
       },
       6},
      {"write to the running program",
       [&] {
         Text own;
         OwnPath(own);
         FileVar f{};
         BindName(f, own);
         OpenExisting(f, 1);
         // The open succeeds, since the program's own file may be opened for reading only. The
         // write goes straight to the system and comes back as EBADF, which maps to 6; the close
         // that follows must not replace that code.
         WriteBlock(f, "x", 1);
         CloseFile(f);
       },
       6},
  };
  for (const CodeCase& c : cases) {
    // Reading the code also clears it, so a failure recorded earlier cannot pass for this case's
    // own.
    LastIoResult();
    c.operation();
    EXPECT_EQ(LastIoResult(), c.code) << c.description;
    EXPECT_EQ(fs::current_path(), dir_) << c.description;
  }
  // The refused creates, erases and directory calls must have added nothing and removed nothing.
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FILE.TXT", "SUBDIR"}));
}

TEST_F(FilesTest, TooManyOpenFilesIsCode4) {
  const ChildResult child = RunInChild([] {
    // Descriptors that are open already count towards the 16 as well, so one of the 32 creates
    // must fail with EMFILE, and its code becomes the exit code.
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 90;
    static FileVar files[32];
    for (int i = 0; i < 32; ++i) {
      files[i] = Bound("F" + std::to_string(i));
      CreateFile(files[i], 1);
      const int code = LastIoResult();
      if (code != 0) return code;
    }
    return 91;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 4);
}

TEST_F(FilesTest, AWritePastTheFileSizeLimitStopsWith101) {
  const ChildResult child = RunInChild([] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    IoChecking = true;
    FileVar f = Bound("BIG");
    CreateFile(f, 1);
    static const uint8_t block[200] = {};
    // A file this short is written directly: the system takes 100 bytes and then refuses the rest
    // with EFBIG, so the error is met at this very call and the 100 bytes stay on disk.
    WriteBlock(f, block, 200);
    return kChildReturned;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 101);
  EXPECT_EQ(child.output.substr(0, 21), "Runtime error 101 at ");
  EXPECT_EQ(fs::file_size(dir_ / "BIG"), 100u);
}

TEST_F(FilesTest, AWriteProtectedDiskIsCode150) {
  fs::create_directory(dir_ / "ro");
  const ChildResult child = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return 90;
    // Where the mount tree is shared, a mount made here would spread to the parent's namespace;
    // made private, it vanishes with the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 90;
    if (mount("zevtest", (dir_ / "ro").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) return 90;
    FileVar f = Bound("ro\\NEW.TXT");
    CreateFile(f, 1);
    const int created = LastIoResult();
    MakeDirectory(MakeText("ro\\NEW"));
    const int made = LastIoResult();
    return created == 150 && made == 150 ? 0 : 1;
  });
  if (child.exitCode == 90) GTEST_SKIP() << "no private read-only mount here";
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 0);
}

// Permission checks mean nothing to root: these run as nobody.
TEST_F(FilesTest, WithoutPermissionTheAnswerIsCode5) {
  WriteHostFile(dir_ / "RO.TXT", "read only");
  fs::permissions(dir_ / "RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir_ / "LOCKED");
  WriteHostFile(dir_ / "LOCKED" / "F.TXT", "locked");
  fs::permissions(dir_ / "LOCKED", fs::perms(0555));
  fs::create_directory(dir_ / "NOSEARCH");
  fs::permissions(dir_ / "NOSEARCH", fs::perms(0700));
  // The other user must be able to write in the test directory itself, so that each refusal comes
  // from the file or directory that the case names.
  fs::permissions(dir_, fs::perms(0777));

  struct PermissionCase {
    const char* description;
    std::function<void()> operation;
    int code;
  };
  const PermissionCase cases[] = {
      {"create over a read-only file",
       [] {
         FileVar f = Bound("RO.TXT");
         CreateFile(f, 1);
       },
       5},
      {"open a read-only file",
       [] {
         // The name differs in case from the one on disk, and 5 rather than 2 shows that it was
         // found. A file that cannot be written is refused outright, unlike the program's own file
         // below.
         FileVar f = Bound("ro.txt");
         OpenExisting(f, 1);
       },
       5},
      {"create in a read-only directory",
       [] {
         FileVar f = Bound("LOCKED\\NEW.TXT");
         CreateFile(f, 1);
       },
       5},
      {"erase in a read-only directory",
       [] {
         FileVar f = Bound("LOCKED\\F.TXT");
         EraseFile(f);
       },
       5},
      {"make a directory in a read-only directory", [] { MakeDirectory(MakeText("LOCKED\\NEW")); }, 5},
      {"enter a directory without search permission", [] { ChangeDirectory(MakeText("NOSEARCH")); }, 5},
      {"open the own program read-only",
       [] {
         Text own;
         OwnPath(own);
         FileVar f{};
         BindName(f, own);
         OpenExisting(f, 1);
         uint8_t magic[4];
         ReadBlock(f, magic, 4);
         CloseFile(f);
       },
       0},
  };
  for (const PermissionCase& c : cases) {
    const ChildResult child = RunInChild([&] {
      // The group goes first, because a process that has given up root may no longer change it.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 90;
      prctl(PR_SET_DUMPABLE, 1);  // as a program that a user started, with its own /proc/self
      c.operation();
      return LastIoResult();
    });
    if (child.exitCode == 90) GTEST_SKIP() << "cannot become nobody";
    EXPECT_TRUE(child.exited) << c.description;
    EXPECT_EQ(child.exitCode, c.code) << c.description;
  }
  EXPECT_EQ(ReadHostFile(dir_ / "RO.TXT"), "read only");
  EXPECT_EQ(Names(dir_ / "LOCKED"), (std::set<std::string>{"F.TXT"}));
}

}  // namespace
