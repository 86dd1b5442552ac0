/*
 * Turns byte counts into a one-line percentage and redraws it in place with a carriage return and
 * an erase-to-end sequence. Update remembers the last percentage drawn, and Clear, which the
 * destructor also runs, writes only when a line is showing.
 */
#include "pack/progress_line.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

void WriteQuietly(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A progress line that cannot be shown is not worth failing a build for.
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

}  // namespace

std::string ProgressText(const std::string& label, int64_t done, int64_t total) {
  // A zero total counts as finished, which also avoids dividing by it.
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  constexpr int64_t kMiB = 1 << 20;
  return "zevpack: " + label + ": " + std::to_string(percent) + "% (" + std::to_string(done / kMiB) + "/" +
         std::to_string((total + kMiB - 1) / kMiB) + " MiB)";
}

ProgressLine::ProgressLine(std::string label, int fd, bool shown) : label_(std::move(label)), fd_(fd), shown_(shown) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Update(int64_t done, int64_t total) {
  if (!shown_ || total <= kProgressThreshold) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  WriteQuietly(fd_, "\r" + ProgressText(label_, done, total) + "\x1b[K");
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  WriteQuietly(fd_, "\r\x1b[K");
  drawn_ = false;
  // Forgetting the percentage lets the next Update draw again even at the same value.
  lastPercent_ = -1;
}
