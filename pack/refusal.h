// A build that zevpack turns down: the message says what is wrong and what to do.
#pragma once

#include <stdexcept>

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};
