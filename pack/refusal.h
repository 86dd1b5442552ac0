// A build that zevpack turns down: the message says what is wrong and what to do.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A build names every source it turns down in one run, on a terminal as far as a screen shows.
constexpr size_t kRefusalsShown = 20;

class Refusals {
 public:
  explicit Refusals(size_t shown = kRefusalsShown) : most_(shown) {}
  void Add(std::string problem);
  bool Empty() const { return count_ == 0; }
  // One Refusal with every problem, the first line saying how many there are.
  void ThrowIfAny() const;

 private:
  size_t most_;
  std::vector<std::string> shown_;
  size_t count_ = 0;
};
