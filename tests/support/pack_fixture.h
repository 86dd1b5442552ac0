// Small fixtures shared by zevpack's tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pack/data_block.h"
#include "pack/stub_template.h"
#include "tests/support/common.h"
#include "unpack/package_layout.h"

namespace fs = std::filesystem;

using test_support::TemporaryDirectory;

using test_support::ReadFile;
using test_support::WriteFile;

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A file of that size that takes no disk space.
inline void MakeSparseFile(const fs::path& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
}

// A template as zevpack sees it: program bytes, with no block of their own.
inline std::vector<uint8_t> FakeTemplate(size_t bytes = 137) { return std::vector<uint8_t>(bytes, 0x90); }

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program with extra or removed environment variables; output is captured.
inline RunResult RunProgram(const std::vector<std::string>& argv,
                            const std::map<std::string, std::optional<std::string>>& environment = {},
                            const fs::path& workDirectory = {}) {
  TemporaryDirectory capture;
  fs::path outPath = capture / "out", errPath = capture / "err";
  pid_t child = fork();
  if (child == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : environment) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    if (!workDirectory.empty() && ::chdir(workDirectory.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  ::waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// The block of a built installer, read straight from its bytes: behind the
// embedded template it begins with, else the first block that places itself
// (for installers made on other templates).
inline BuildDataHeader HeaderOf(const std::vector<uint8_t>& installer, size_t* offset = nullptr) {
  for (const StubTemplate& t : EmbeddedTemplates())
    if (installer.size() >= t.image.size() + sizeof(BuildDataHeader) &&
        std::equal(t.image.begin(), t.image.end(), installer.begin())) {
      if (offset) *offset = t.image.size();
      return LoadRecord<BuildDataHeader>(installer, t.image.size());
    }
  for (size_t at : FindSignatures(installer)) {
    if (at + sizeof(BuildDataHeader) > installer.size()) break;
    BuildDataHeader header = LoadRecord<BuildDataHeader>(installer, at);
    if (!PlacesItself(header, at)) continue;
    if (offset) *offset = at;
    return header;
  }
  std::abort();
}

inline PackageEntry EntryOf(const std::vector<uint8_t>& installer, int number) {
  size_t offset = 0;
  HeaderOf(installer, &offset);
  return LoadRecord<PackageEntry>(installer,
                                  offset + sizeof(BuildDataHeader) + (number - 1) * sizeof(PackageEntry));
}
