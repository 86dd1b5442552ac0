/*
 * Checks how the host's current directory becomes a DOS path on drive C:, and what happens when it
 * has none. The tests move through real directories under dir_, compare the text with DosPath, and
 * expect error 3 wherever no whole name exists. The last one starts the file layer in child
 * processes, one for each starting directory.
 */
#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

TEST_F(FilesTest, CurrentDirectoryIsTheHostDirectoryOnDriveC) {
  Text current;
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_));

  fs::create_directories(dir_ / "sub" / "deeper");
  ChangeDirectory(MakeText("sub\\deeper"));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_ / "sub" / "deeper"));

  ChangeDirectory(MakeText(".."));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_ / "sub"));

  ChangeDirectory(MakeText("C:"));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_ / "sub")) << "the bare drive only selects it";

  ChangeDirectory(MakeText("C:\\"));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), "C:\\");
  EXPECT_EQ(fs::current_path(), fs::path("/"));

  // A direct chdir bypasses ChangeDirectory, so CurrentDirectory has to notice by itself that its
  // kept text is stale.
  ASSERT_EQ(chdir(dir_.c_str()), 0);  // behind the installer's back
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_));
  EXPECT_EQ(LastIoResult(), 0);
}

// A directory whose name does not fit, or would read back as another one, is
// given a text that every operation refuses.
TEST_F(FilesTest, CurrentDirectoryWithoutAWholeNameNamesNothing) {
  // Names and separators take 242 characters, so a dir_ of 14 or more passes the limit of 255.
  const fs::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b');
  fs::create_directories(deep);
  const fs::path odd = dir_ / "back\\slash";
  fs::create_directories(odd);
  // With this directory present, taking the backslash for a separator would lead to a real place
  // instead of failing.
  fs::create_directories(dir_ / "back" / "slash");
  const fs::path latin1 = dir_ / "caf\xe9";      // not UTF-8
  const fs::path outside = dir_ / "s\xc3\xa3o";  // a tilde the page lacks
  fs::create_directories(latin1);
  fs::create_directories(outside);
  for (const fs::path& place : {deep, odd, latin1, outside}) {
    SCOPED_TRACE(place.string());
    ASSERT_EQ(chdir(place.c_str()), 0);
    Text current;
    CurrentDirectory(current);
    ASSERT_GT(current.length, 0);
    // The closing 0 marks the text as unusable; ChangeDirectory must then refuse it and leave the
    // host directory alone.
    EXPECT_EQ(current.Last(), 0);
    ChangeDirectory(current);
    EXPECT_EQ(LastIoResult(), 3);
    EXPECT_EQ(fs::current_path(), place);
  }
}

TEST_F(FilesTest, StartingWhereNoDosNameLeadsStopsWith3) {
  if (DosPath(dir_).size() > 200) GTEST_SKIP() << "the temporary directory alone is too long";
  struct Case {
    fs::path place;
    int exitCode;
  };
  // Fills the path to exactly 255: if dir_ takes 30 characters, the separator takes 1 and the name
  // 224.
  const fs::path longest = dir_ / std::string(255 - DosPath(dir_).size() - 1, 'a');
  const Case cases[] = {
      {dir_, kChildReturned},
      {longest, kChildReturned},  // 255 characters in all
      {longest / "b", 3},
      {dir_ / std::string(120, 'a') / std::string(140, 'b'), 3},
      {dir_ / "caf\xe9", 3},
      {dir_ / "s\xc3\xa3o", 3},
      {dir_ / "cr\xc3\xa8me", kChildReturned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.string());
    fs::create_directories(c.place);
    // A child keeps the chdir, the IoChecking setting and the exit on an error out of the test
    // process.
    const ChildResult child = RunInChild([&] {
      if (chdir(c.place.c_str()) != 0) _exit(90);
      IoChecking = true;
      StartFiles();
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, c.exitCode);
    if (c.exitCode == 3) {
      EXPECT_EQ(child.output.rfind("Runtime error 003 at ", 0), 0u) << child.output;
    }
  }
}

}  // namespace
