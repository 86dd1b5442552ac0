#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// Another installer in the same directory, run in a child process: it runs its
// stages one by one, pausing after each until told to go on.
class OtherInstaller {
 public:
  explicit OtherInstaller(std::vector<std::function<void()>> stages) {
    if (pipe(paused_) != 0 || pipe(resume_) != 0) return;
    pid_ = fork();
    // Each side keeps only its own ends, so that either sees the other go.
    if (pid_ != 0) {
      close(paused_[1]);
      close(resume_[0]);
      paused_[1] = resume_[0] = -1;
      return;
    }
    close(paused_[0]);
    close(resume_[1]);
    alarm(10);
    IoChecking = false;
    for (const auto& stage : stages) {
      stage();
      char c = static_cast<char>(LastIoResult());
      if (write(paused_[1], &c, 1) != 1 || read(resume_[0], &c, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  ~OtherInstaller() {
    for (int fd : {paused_[0], paused_[1], resume_[0], resume_[1]})
      if (fd >= 0) close(fd);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // The code of the stage just run, once it pauses; -1 when it did not get there.
  int Paused() {
    char c;
    return read(paused_[0], &c, 1) == 1 ? c : -1;
  }
  void Resume() { (void)!write(resume_[1], "g", 1); }

 private:
  int paused_[2] = {-1, -1};
  int resume_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// What a second installer meets at the first one's temporary file: 5, the file untouched.
int SecondInstallerCreates(const char* name, const fs::path& host, const std::string& expected) {
  FileVar f = Bound(name);
  CreateFile(f, 1);
  const int code = LastIoResult();
  if (code == 0) {
    CloseFile(f);
    EraseFile(f);
  }
  EXPECT_EQ(ReadHostFile(host), expected) << name;
  return code;
}

TEST_F(FilesTest, ATemporaryFileStaysLockedUntilErasedOrTheProgramEnds) {
  FileVar archive{};
  FileVar entry{};
  auto write = [](FileVar& f, const char* name, const char* bytes) {
    BindName(f, MakeText(name));
    CreateFile(f, 1);
    WriteBlock(f, bytes, static_cast<uint16_t>(strlen(bytes)));
    CloseFile(f);
  };
  // As the installer goes: the archive written and closed, opened again while
  // entries come and go (more than it could hold locks for), closed, erased.
  OtherInstaller first({
      [&] { write(archive, "TEMP.ZEV", "first"); },
      [&] {
        OpenExisting(archive, 1);
        for (int i = 0; i < 20; ++i) write(entry, ("E" + std::to_string(i) + ".TXT").c_str(), "entry");
      },
      [&] { CloseFile(archive); },
      [&] { EraseFile(archive); },
  });
  for (const char* stage : {"written and closed", "open again among entries", "closed again"}) {
    SCOPED_TRACE(stage);
    ASSERT_EQ(first.Paused(), 0);
    EXPECT_EQ(SecondInstallerCreates("TEMP.ZEV", dir_ / "TEMP.ZEV", "first"), 5);
    EXPECT_EQ(SecondInstallerCreates("temp.zev", dir_ / "TEMP.ZEV", "first"), 5);
    FileVar opened = Bound("TEMP.ZEV");
    OpenExisting(opened, 1);
    EXPECT_EQ(LastIoResult(), 5) << "opened for writing";
    first.Resume();
  }
  ASSERT_EQ(first.Paused(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "TEMP.ZEV"));
  FileVar again = Bound("TEMP.ZEV");
  CreateFile(again, 1);
  EXPECT_EQ(LastIoResult(), 0) << "after the erase the name is free";
  CloseFile(again);
  // Entries let go of their locks: another program may write them.
  EXPECT_EQ(SecondInstallerCreates("E0.TXT", dir_ / "E0.TXT", ""), 0);
  first.Resume();
}

TEST_F(FilesTest, TheProgramsEndLetsGoOfItsLocks) {
  {
    OtherInstaller first({[] {
      FileVar f = Bound("TEMP.ZEV");
      CreateFile(f, 1);
      WriteBlock(f, "first", 5);
      CloseFile(f);
    }});
    ASSERT_EQ(first.Paused(), 0);
    EXPECT_EQ(SecondInstallerCreates("TEMP.ZEV", dir_ / "TEMP.ZEV", "first"), 5);
    first.Resume();
  }
  FileVar f = Bound("TEMP.ZEV");
  CreateFile(f, 1);
  EXPECT_EQ(LastIoResult(), 0);
  CloseFile(f);
  EXPECT_EQ(ReadHostFile(dir_ / "TEMP.ZEV"), "");
}

TEST_F(FilesTest, TheProgramMakesItsOwnClosedFilesAnew) {
  for (int round = 0; round < 3; ++round) {
    FileVar f = Bound("TEMP.ZEV");
    CreateFile(f, 1);
    WriteBlock(f, "abc", static_cast<uint16_t>(round + 1));
    CloseFile(f);
    OpenExisting(f, 1);
    EXPECT_EQ(FileLength(f), round + 1);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0) << round;
  }
}

}  // namespace
