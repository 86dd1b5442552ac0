// Files for end-to-end tests: the shared temporary directory and whole-file reads
// and writes, and the unprivileged user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/test_support.h"

namespace e2e {

namespace fs = std::filesystem;

using test_support::TemporaryDirectory;

using test_support::DosPath;
using test_support::Pattern;
using test_support::ReadFile;
using test_support::WriteFile;

// A user and group with no rights to speak of, for runs where root would be let
// through; empty when the tests do not run as root (then the test's own user
// already is unprivileged).
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();
// Hands the path to that user (when there is one), so that it may write there.
void GiveToUnprivilegedUser(const fs::path& path);

}  // namespace e2e
