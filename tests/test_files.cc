#include "tests/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace e2e {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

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
