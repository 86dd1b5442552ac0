// What the unit tests of the files platform share: each runs in a fresh temporary
// directory of its own, on the headless machine.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/headless/console.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "tests/support/common.h"

namespace files_test {

namespace fs = std::filesystem;

using test_support::ChildResult;
using test_support::DosPath;
using test_support::kChildReturned;
using test_support::MakeText;
using test_support::Pattern;
using test_support::ReadHostFile;
using test_support::RunInChild;
using test_support::TextString;
using test_support::WriteHostFile;

inline std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

inline FileVar Bound(const std::string& name) {
  FileVar f{};
  BindName(f, MakeText(name));
  return f;
}

inline std::string Hex4(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    IoChecking = false;
    SystemError = 0;
    LastIoResult();
    previous_ = fs::current_path();
    // Through the platform, so that what it remembers of the current directory is
    // of this one: a directory of an earlier test may have had the same inode.
    IoChecking = true;
    ChangeDirectory(test_support::MakeText(test_support::DosPath(dir_)));
    IoChecking = false;
    ASSERT_EQ(fs::current_path(), dir_);
  }

  void TearDown() override {
    IoChecking = true;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
  }

 private:
  test_support::TemporaryDirectory current_;

 protected:
  const fs::path dir_ = current_.path();
  fs::path previous_;
};

}  // namespace files_test
