// The screen as a picture, by libansilove's renderer of binary text screens.
#include <ansilove.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pack/held_signals.h"
#include "pack/installer_writer.h"
#include "pack/names.h"
#include "pack/preview.h"

namespace fs = std::filesystem;

namespace {

// libansilove is loaded when a picture is drawn: linked in, it and the image
// libraries behind it took 11 ms of the start of every zevpack command.
struct Ansilove {
  decltype(&ansilove_init) init;
  decltype(&ansilove_clean) clean;
  decltype(&ansilove_binary) binary;
  decltype(&ansilove_error) error;
};

const Ansilove& LoadAnsilove() {
  static const Ansilove calls = [] {
    void* library = dlopen(ZEV_ANSILOVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    Ansilove found{};
    if (library != nullptr) {
      found.init = reinterpret_cast<decltype(found.init)>(dlsym(library, "ansilove_init"));
      found.clean = reinterpret_cast<decltype(found.clean)>(dlsym(library, "ansilove_clean"));
      found.binary = reinterpret_cast<decltype(found.binary)>(dlsym(library, "ansilove_binary"));
      found.error = reinterpret_cast<decltype(found.error)>(dlsym(library, "ansilove_error"));
    }
    return found;
  }();
  if (calls.init == nullptr || calls.clean == nullptr || calls.binary == nullptr || calls.error == nullptr)
    throw std::runtime_error("cannot draw the screen: " ZEV_ANSILOVE_SONAME
                             " is missing or incomplete (Debian's libansilove1)");
  return calls;
}

class Renderer {
 public:
  Renderer() : ansilove_(LoadAnsilove()) { ansilove_.init(&ctx_, &options_); }
  ~Renderer() {
    // The screen is ours, not a mapping of the library's.
    ctx_.buffer = static_cast<uint8_t*>(MAP_FAILED);
    ansilove_.clean(&ctx_);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  std::string Png(ScreenImage& cells) {
    ctx_.buffer = cells.data();
    ctx_.length = cells.size();
    options_.columns = 80;
    options_.bits = 9;  // the VGA text mode's 9-dot cells, 720x400 in all
    options_.font = ANSILOVE_FONT_CP437;
    options_.icecolors = false;
    if (ansilove_.binary(&ctx_, &options_) != 0)
      throw std::runtime_error(std::string("cannot draw the screen: ") + ansilove_.error(&ctx_));
    return std::string(reinterpret_cast<const char*>(ctx_.png.buffer), static_cast<size_t>(ctx_.png.length));
  }

 private:
  const Ansilove& ansilove_;
  ansilove_ctx ctx_{};
  ansilove_options options_{};
};

}  // namespace

void WritePreviewPng(const ScreenImage& screen, const fs::path& output) {
  // A still picture cannot blink; without iCE colours the renderer would draw a
  // blinking cell on black in dark grey, so the blink bit is dropped first.
  ScreenImage cells = screen;
  for (size_t i = 1; i < cells.size(); i += 2) cells[i] &= 0x7F;
  std::string png = Renderer().Png(cells);

  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A signal waits until the picture stands whole under its name.
  HeldSignals held;
  WriteBeside(output, 0666 & ~mask, [&](int fd, const std::string& outPath) {
    WriteAll(fd, reinterpret_cast<const uint8_t*>(png.data()), png.size(), outPath);
  });
}
