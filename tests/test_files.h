// Files for end-to-end tests: whole-file reads and writes, and the unprivileged
// user.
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

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);
using test_support::Pattern;

// A user and group with no rights to speak of, for runs where root would be let
// through; empty when the tests do not run as root (then the test's own user
// already is unprivileged).
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();
// Hands the path to that user (when there is one), so that it may write there.
void GiveToUnprivilegedUser(const fs::path& path);

}  // namespace e2e
