// One line on standard error that follows a long write, for someone watching a
// terminal: "zevpack: writing FILE: 45% (120/260 MiB)", redrawn in place and
// erased at the end, so scripts and logs see none of it.
#pragma once

#include <cstdint>
#include <string>

// Writes smaller than this finish before anyone would look.
constexpr int64_t kProgressThreshold = 8LL << 20;

std::string ProgressText(const std::string& label, int64_t done, int64_t total);

class ProgressLine {
 public:
  // shown: whether fd is a terminal that someone watches (isatty, in zevpack).
  ProgressLine(std::string label, int fd, bool shown);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line when the percentage changed; nothing for small totals.
  void Update(int64_t done, int64_t total);
  // Erases the line, if one is drawn.
  void Clear();

 private:
  std::string label_;
  int fd_;
  bool shown_;
  bool drawn_ = false;
  int lastPercent_ = -1;
};
