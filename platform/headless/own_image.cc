/*
 * Answers for the program's file and image size from two variables that are replaced together.
 */
#include "platform/headless/own_image.h"

#include "platform/files.h"
#include "platform/own_image.h"

namespace {

char ownPath[256] = "/proc/self/exe";
int32_t ownImageSize = 0;

}  // namespace

void HeadlessSetOwnFile(const char* path, int32_t imageSize) {
  int i = 0;
  // A path longer than 255 characters is cut to leave room for the 0.
  for (; path[i] != 0 && i < static_cast<int>(sizeof ownPath) - 1; ++i) ownPath[i] = path[i];
  ownPath[i] = 0;
  ownImageSize = imageSize;
}

void OwnPath(Text& path) { Assign(path, ownPath); }

int32_t OwnImageSize() { return ownImageSize; }
