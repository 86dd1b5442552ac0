// The unprivileged user of the end-to-end tests and the programs it may run, with
// the shared temporary directory and whole-file reads and writes of every test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/common.h"

namespace e2e {

namespace fs = std::filesystem;

using test_support::DosPath;
using test_support::Pattern;
using test_support::ReadFile;
using test_support::TemporaryDirectory;
using test_support::WriteFile;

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
