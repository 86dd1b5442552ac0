#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/support/common.h"

namespace {

namespace fs = std::filesystem;

using test_support::MakeText;
using test_support::TextString;

// What ExpandPath makes of a host directory: C:, backslashes, capitals.
std::string UpperDos(const fs::path& host) {
  std::string s = "C:" + host.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Substituted(std::string s, const std::string& key, const std::string& value) {
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
    s.replace(at, key.size(), value);
  return s;
}

// The current directory is <temporary>/work; {cwd} and {parent} in a case stand
// for it and its parent as ExpandPath writes them.
class ExpandPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directory(base_ / "work");
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }
  std::string Expand(const std::string& path) {
    Text out;
    ExpandPath(MakeText(path), out);
    return TextString(out);
  }

  fs::path previous_;
  test_support::TemporaryDirectory temporary_;
  const fs::path base_ = temporary_.path();
};

struct ExpandCase {
  bool atRoot;  // the current directory is the host's root instead of {cwd}
  const char* path;
  const char* expected;
};

TEST_F(ExpandPathTest, ExpandsAsTheAlgorithmSays) {
  const ExpandCase cases[] = {
      {false, "", "{cwd}\\"},
      {false, "d:\\a\\..\\b", "D:\\B"},
      {false, "c:\\..", "C:\\"},
      {false, "c:\\games\\", "C:\\GAMES\\"},
      {false, "C:\\Games", "C:\\GAMES"},
      {false, "games", "{cwd}\\GAMES"},
      {false, "games\\sub\\", "{cwd}\\GAMES\\SUB\\"},
      {false, ".", "{cwd}"},
      {false, ".\\a\\.\\b", "{cwd}\\A\\B"},
      {false, "..", "{parent}"},
      {false, "..\\other", "{parent}\\OTHER"},
      {false, "a\\..\\..\\x", "{parent}\\X"},
      {false, "a/b/c", "{cwd}\\A\\B\\C"},
      {false, "/a/b", "C:\\A\\B"},
      {false, "c:/a\\b/", "C:\\A\\B\\"},
      {false, "\\", "C:\\"},
      {false, "c:", "{cwd}\\"},
      {false, "c:pkg", "{cwd}\\PKG"},
      {false, "d:", "D:\\"},
      {false, "d:pkg", "D:\\PKG"},
      {false, "x:\\a\\..\\..", "X:\\"},
      {false, "c:\\a\\..\\..\\..\\b", "C:\\B"},
      {false, "C:\\a\\.", "C:\\A"},
      {false, "C:\\a\\.\\", "C:\\A\\"},
      {false, "C:\\a\\b\\..\\", "C:\\A\\"},
      {false, "c:\\caf\x82 au lait", "C:\\CAF\x82 AU LAIT"},
      {true, "", "C:\\"},
      {true, "pkg", "C:\\PKG"},
      {true, "..", "C:\\"},
      {true, "c:", "C:\\"},
  };
  const std::string cwd = UpperDos(base_ / "work");
  const std::string parent = UpperDos(base_);
  for (const ExpandCase& c : cases) {
    const fs::path here = c.atRoot ? fs::path("/") : base_ / "work";
    ASSERT_EQ(chdir(here.c_str()), 0);
    const std::string expected = Substituted(Substituted(c.expected, "{cwd}", cwd), "{parent}", parent);
    EXPECT_EQ(Expand(c.path), expected) << "path \"" << c.path << "\" in " << here;
  }
}

TEST_F(ExpandPathTest, KeepsAResultOf255CharactersWhole) {
  ASSERT_EQ(chdir("/"), 0);
  const std::string path = "C:\\" + std::string(252, 'A');
  EXPECT_EQ(Expand(path), path);
}

// A longer result shows what fits, with nothing hidden in it, and that text names
// nothing until the next expansion: the first Enter on a path too long is refused,
// and only the text the user then sees and confirms is taken.
TEST_F(ExpandPathTest, AResultThatDoesNotFitNamesNothingUntilConfirmed) {
  fs::path deep = base_ / "work";
  const std::string component(100, 'd');
  for (int i = 0; i < 2; ++i) deep /= component;
  fs::create_directories(deep);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  const std::string name(120, 'n');
  Text out;
  ExpandPath(MakeText(name), out);
  ASSERT_EQ(out.length, 255);
  const std::string full = UpperDos(deep) + "\\" + std::string(120, 'N');
  EXPECT_EQ(TextString(out), full.substr(0, 255));
  SearchRecord found;
  FindEntry(out, kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 3);
  IoChecking = false;
  MakeDirectory(out);
  EXPECT_EQ(LastIoResult(), 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 0);

  Text again;
  ExpandPath(out, again);
  EXPECT_TRUE(SameText(again, out));
  MakeDirectory(again);
  EXPECT_EQ(LastIoResult(), 0);
  const std::string kept = full.substr(0, 255).substr(UpperDos(deep).size() + 1);
  EXPECT_TRUE(fs::is_directory(deep / kept)) << kept;
  IoChecking = true;
}

TEST_F(ExpandPathTest, ACutResultNamesNothingWithoutItsTrailingSeparatorEither) {
  ASSERT_EQ(chdir("/"), 0);
  // Cut right behind a separator: the prompt drops that one "\".
  const std::string path = std::string(251, 'A') + "\\BCD";
  Text out;
  ExpandPath(MakeText(path), out);
  ASSERT_EQ(TextString(out), ("C:\\" + path).substr(0, 255));
  ASSERT_EQ(out.Last(), '\\');
  Text shorter = out;
  --shorter.length;
  EXPECT_TRUE(IsCutExpansion(out));
  EXPECT_TRUE(IsCutExpansion(shorter));
  --shorter.length;
  EXPECT_FALSE(IsCutExpansion(shorter));
}

// Going up from a current directory that has no whole name cannot land in another
// directory either.
TEST_F(ExpandPathTest, ACurrentDirectoryWithoutAWholeNameLeadsNowhere) {
  fs::path deep = base_ / "work";
  for (int i = 0; i < 2; ++i) deep /= std::string(100, 'd');
  deep /= std::string(60, 'e');
  fs::create_directories(deep);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  Text out;
  ExpandPath(MakeText(".."), out);
  for (int i = 0; i < out.length; ++i) ASSERT_NE(out.chars[i], 0) << "at " << i;
  SearchRecord found;
  FindEntry(out, kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 3) << TextString(out);
}

}  // namespace
