// Makes a stub template out of the linked stub: the bytes its program headers load
// and nothing after them, without section headers. The image then ends where the
// last loaded segment does, which is where the running stub looks for its block.
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "zevpack-make-template: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: zevpack-make-template LINKED-STUB TEMPLATE");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // A DOS program is linked as its template: the MZ header declares the image,
  // which must be the whole file.
  if (bytes.size() >= 6 && bytes[0] == 'M' && bytes[1] == 'Z') {
    const unsigned lastPage = bytes[2] | bytes[3] << 8;
    const unsigned pages = bytes[4] | bytes[5] << 8;
    const uint64_t declared = uint64_t{pages} * 512 - (lastPage == 0 ? 0 : 512 - lastPage);
    if (declared != bytes.size()) return Fail(std::string(argv[1]) + ": the MZ header declares another size");
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return Fail(std::string("cannot write ") + argv[2]);
    return 0;
  }
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return Fail(std::string(argv[1]) + " is no ELF file");
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr))
    return Fail(std::string(argv[1]) + " is no 64-bit little-endian ELF executable");
  const uint64_t tableEnd = header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (tableEnd > bytes.size()) return Fail(std::string(argv[1]) + " is cut inside its program headers");

  uint64_t end = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  if (end == 0 || end > bytes.size() || end < tableEnd)
    return Fail(std::string(argv[1]) + " has no loaded segments that hold its headers");

  bytes.resize(end);
  header.e_shoff = 0;
  header.e_shnum = 0;
  header.e_shstrndx = 0;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
