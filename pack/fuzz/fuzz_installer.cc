// libFuzzer target: see fuzz_one.h for what one input is and what is checked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pack/fuzz/fuzz_one.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Relative names written by mistake would land here, where they are seen.
  if (::chdir((zevfuzz::SandboxRoot() / "cwd").c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string wrong = zevfuzz::RunOneInput(data, size);
  if (!wrong.empty()) {
    std::fprintf(stderr, "zevpack fuzz: %s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
