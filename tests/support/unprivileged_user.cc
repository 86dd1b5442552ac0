#include "tests/support/unprivileged_user.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

namespace e2e {

namespace {

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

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

fs::path ReachableByAnyUser(const fs::path& program) {
  // Removed when the test process ends, whatever the tests' outcome.
  struct Staging {
    fs::path dir;
    std::map<fs::path, fs::path> copies;
    std::mutex mutex;  // sessions start from several threads
    ~Staging() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  };
  static Staging staging;
  std::lock_guard lock(staging.mutex);
  if (staging.dir.empty()) {
    std::string pattern = TempBase() + "/zev-staged-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    staging.dir = pattern;
    chmod(staging.dir.c_str(), 0755);
  }
  auto known = staging.copies.find(program);
  if (known != staging.copies.end()) return known->second;
  fs::path copy = staging.dir / (std::to_string(staging.copies.size()) + "-" + program.filename().string());
  // Copied by another process: a descriptor open for writing here would be
  // inherited by any session forked meanwhile, and the copy could then not be run
  // (ETXTBSY).
  const char* argv[] = {"cp", program.c_str(), copy.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("cannot start cp");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp " + program.string());
  chmod(copy.c_str(), 0755);
  staging.copies.emplace(program, copy);
  return copy;
}

}  // namespace e2e
