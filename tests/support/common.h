// Helpers shared by the tests: a temporary directory, texts, host files in DOS
// form, and a forked child for runs that end the program.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/text.h"

namespace test_support {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end unless the test
// failed (then its path is printed, to look at what was left). Its path is
// canonical, so that it reads the same as the names the program finds for it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // Short: the end-to-end tests type paths in it that must fit the prompt's field.
    std::string pattern = (fs::temp_directory_path() / "zev-tmp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = fs::canonical(pattern);
    // Traversable by the unprivileged user of some tests.
    chmod(path_.c_str(), 0755);
  }
  ~TemporaryDirectory() {
    if (testing::Test::HasFailure()) {
      std::cout << "kept for inspection: " << path_ << "\n";
      return;
    }
    std::error_code ignored;
    // A test may leave directories without write permission.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink() && it->is_directory())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // A sub-directory, created with its parents, that the unprivileged user may enter.
  fs::path Make(const std::string& name) const {
    fs::path dir = path_ / name;
    fs::create_directories(dir);
    chmod(dir.c_str(), 0755);
    return dir;
  }

 private:
  fs::path path_;
};

inline Text MakeText(const std::string& s) {
  Text t;
  Assign(t, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  return t;
}

template <int N>
std::string TextString(const ShortText<N>& t) {
  return std::string(reinterpret_cast<const char*>(t.chars), t.length);
}

// The installer's name for a host path: drive C: is the host's root.
inline std::string DosPath(const fs::path& hostPath) {
  std::string s = "C:" + hostPath.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Writes the whole file, with the directories it lies in.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Host files, as the installer's tests call them beside the names the installer
// gives them. One that is not there reads as empty: such a test may ask whether a
// file came to be.
inline void WriteHostFile(const fs::path& path, const std::string& bytes) { WriteFile(path, bytes); }
inline std::string ReadHostFile(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) ? ReadFile(path) : std::string();
}

struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string output;  // what the child wrote to standard output
};

// The exit code a child gives when its body returns instead of ending the program.
constexpr int kChildReturned = 199;

// Runs body in a forked child with its standard output captured; the child exits
// with what body returns, or kChildReturned for a body that returns nothing but was
// expected to end the program. The alarm turns an operation that blocks into a
// failed test instead of a hung one.
template <typename Body>
ChildResult RunInChild(Body body) {
  fflush(stdout);
  fflush(stderr);
  int fds[2];
  ChildResult result;
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    alarm(10);
    int code = kChildReturned;
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
      body();
    } else {
      code = body();
    }
    fflush(stdout);
    _exit(code);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Bytes that differ from file to file and from offset to offset, so a copy from
// the wrong place or a lost block shows.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace test_support
