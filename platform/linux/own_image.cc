#include "platform/own_image.h"

#include <elf.h>
#include <stdint.h>
#include <sys/auxv.h>

#include "platform/files.h"

// The magic link names the running image even when it was moved or deleted,
// and keeps long or oddly named paths out of the way.
void OwnPath(Text& path) { Assign(path, "/proc/self/exe"); }

// The template is cut to what its program headers load, so the end of the last
// loaded segment in the file is the image's size; the kernel maps nothing after it.
int32_t OwnImageSize() {
  const auto* headers = reinterpret_cast<const Elf64_Phdr*>(getauxval(AT_PHDR));
  const unsigned long count = getauxval(AT_PHNUM);
  if (headers == nullptr) return -1;
  uint64_t end = 0;
  for (unsigned long i = 0; i < count; ++i)
    if (headers[i].p_type == PT_LOAD && headers[i].p_offset + headers[i].p_filesz > end)
      end = headers[i].p_offset + headers[i].p_filesz;
  return end > INT32_MAX ? -1 : static_cast<int32_t>(end);
}
