/*
 * Uses the fixed ids 65534 under root; otherwise there is no such user and handing over a path
 * does nothing. A failed chown throws.
 */
#include "tests/test_files.h"

#include <unistd.h>

#include <stdexcept>

namespace e2e {

std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  return std::make_pair(uid_t{65534}, gid_t{65534});
}

void GiveToUnprivilegedUser(const fs::path& path) {
  auto user = UnprivilegedUser();
  if (!user) return;
  if (chown(path.c_str(), user->first, user->second) != 0)
    throw std::runtime_error("chown " + path.string());
}

}  // namespace e2e
