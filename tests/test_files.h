// Files for end-to-end tests: a temporary directory per test, whole-file reads and
// writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/test_support.h"

namespace e2e {

namespace fs = std::filesystem;

// A fresh directory, removed at the end unless the test failed (then its path is
// printed, to look at what the program left).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // A sub-directory, created with its parents.
  fs::path Make(const std::string& name) const;

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);
using test_support::Pattern;

// A user and group with no rights to speak of, for runs where root would be let
// through; empty when the tests do not run as root (then the test's own user
// already is unprivileged).
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();
// Hands the path to that user (when there is one), so that it may write there.
void GiveToUnprivilegedUser(const fs::path& path);
// A copy of the program in a directory every user may enter, made once per test
// process: a checkout under a directory only its owner may enter (as root's home
// is) keeps its build tree from anyone else.
fs::path ReachableByAnyUser(const fs::path& program);

}  // namespace e2e
