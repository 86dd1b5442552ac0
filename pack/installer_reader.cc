/*
 * Reads a finished installer back into its header and entry table. FindProgramPart matches the
 * file's start against the known program parts, and the length of the match tells where the data
 * block begins. ReadInstaller then reads the header, has HeaderProblem check it, and only after
 * that makes room for the entries it counts. BlockProblem is a separate step that ReadInstaller
 * does not run: it checks the checksum, the order of the files in the archive and their names.
 * What prevents reading is thrown as DamagedInstaller, while the checks return their findings.
 */
#include "pack/installer_reader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/data_block.h"
#include "pack/names.h"
#include "platform/crc32.h"

namespace {

std::string Number(uint64_t n) { return std::to_string(n); }

// The signature's first fifteen characters, which every format shares.
constexpr size_t kSignatureStem = sizeof kBuildDataSignature - 1;

// Where an ELF or MZ program's image ends, as its own headers declare it.
std::optional<uint64_t> DeclaredImageEnd(const InstallerFile& file) {
  // The ELF header's 64 bytes are read for either format, so a shorter file has no declared end,
  // even if it begins with "MZ".
  Elf64_Ehdr elf;
  if (!file.Read(0, &elf, sizeof elf)) return std::nullopt;
  // An MZ header gives the image's length as 512-byte pages and the bytes used in the last one, 0
  // meaning a full page. With 3 pages and 100 bytes in the last, the end is 1536 - 412 = 1124.
  if (elf.e_ident[0] == 'M' && elf.e_ident[1] == 'Z') {
    const unsigned lastPage = elf.e_ident[2] | elf.e_ident[3] << 8;
    const unsigned pages = elf.e_ident[4] | elf.e_ident[5] << 8;
    if (pages == 0) return std::nullopt;
    return uint64_t{pages} * 512 - (lastPage == 0 ? 0 : 512 - lastPage % 512);
  }
  if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_ident[EI_CLASS] != ELFCLASS64 ||
      elf.e_phentsize != sizeof(Elf64_Phdr) || elf.e_phnum > 64)
    return std::nullopt;
  // The image ends with the segment that reaches furthest, wherever it stands in the table. If no
  // segment is loadable, end stays 0 and the result is nothing.
  uint64_t end = 0;
  for (unsigned i = 0; i < elf.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!file.Read(elf.e_phoff + i * uint64_t{sizeof segment}, &segment, sizeof segment)) return std::nullopt;
    // Offset and length are each held to the file's size, so that their sum cannot wrap around.
    // The sum may still lie beyond the file; a read there just comes back short.
    if (segment.p_type == PT_LOAD && segment.p_offset <= file.Size() && segment.p_filesz <= file.Size())
      end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  if (end == 0) return std::nullopt;
  return end;
}

std::string Targets(std::span<const StubTemplate> templates) {
  std::string names;
  for (const StubTemplate& t : templates) names += (names.empty() ? "" : ", ") + TemplateTarget(t);
  return names;
}

}  // namespace

std::string TemplateTarget(const StubTemplate& stub) { return stub.target; }

InstallerFile::InstallerFile(const std::filesystem::path& path) : name_(Quoted(path.string())) {
  // O_NONBLOCK: a FIFO given by mistake must not hang the open.
  fd_ = Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd_.Get() < 0) throw DamagedInstaller("cannot open " + name_ + ": " + std::strerror(errno));
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the file examined is the one that will be
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw DamagedInstaller(name_ + " is not a regular file, so not an installer");
  // Taken once. Should the file shrink later, Size() keeps the old value and Read returns false.
  size_ = static_cast<uint64_t>(st.st_size);
}

// False means that fewer than count bytes were there, which callers take as the end of the file; a
// failed read throws instead. The sign is tested before the cast, which would turn a negative
// result into a huge count.
bool InstallerFile::Read(uint64_t offset, void* out, size_t count) const {
  int64_t got = ReadAt(fd_.Get(), offset, out, count);
  if (got < 0) throw DamagedInstaller("cannot read " + name_ + ": " + std::strerror(errno));
  return static_cast<size_t>(got) == count;
}

std::optional<ProgramPart> FindProgramPart(const InstallerFile& file, std::span<const StubTemplate> templates) {
  size_t longest = 0;
  for (const StubTemplate& t : templates) longest = std::max(longest, t.image.size());
  // A file shorter than the longest image is read as far as it goes, so that the shorter images
  // can still match.
  std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(longest, file.Size())));
  if (!file.Read(0, start.data(), start.size())) return std::nullopt;
  std::optional<ProgramPart> found;
  for (const StubTemplate& t : templates) {
    // An empty image would match every file.
    if (t.image.empty() || t.image.size() > start.size()) continue;
    if (!std::equal(t.image.begin(), t.image.end(), start.begin())) continue;
    // Where one image is the beginning of another, both match; the longer one wins, or the block
    // would be looked for inside the program.
    if (!found || t.image.size() > found->size) found = ProgramPart{TemplateTarget(t), t.image.size()};
  }
  return found;
}

// Nothing is returned in two cases: the bytes are no signature of a data block, or they are that
// of the format read here. A caller that must tell these apart has to compare the signature
// itself.
std::optional<std::string> OtherFormatOf(const char (&signature)[16]) {
  if (std::memcmp(signature, kBuildDataSignature, kSignatureStem) != 0) return std::nullopt;
  const char format = signature[kSignatureStem];
  if (format == kBuildDataSignature[kSignatureStem]) return std::nullopt;
  if (format == '2')
    return std::string("was made by zevpack 0.1 (format 2 of the data block), and this zevpack reads format 3 only: "
                       "build the package again with this zevpack, or read this file with zevpack 0.1");
  // The format byte comes from the file and may be any value, hence PrintableName.
  return "has a data block of format " + PrintableName(std::string_view(&format, 1)) +
         ", and this zevpack reads format 3 only";
}

// For a file whose program part is unknown: the end is taken from the program's own headers, and a
// signature is looked for there.
std::optional<std::string> OtherFormat(const InstallerFile& file) {
  const std::optional<uint64_t> end = DeclaredImageEnd(file);
  char signature[16];
  if (!end || !file.Read(*end, signature, sizeof signature)) return std::nullopt;
  return OtherFormatOf(signature);
}

// The order matters: without the signature the other fields mean nothing, and blockEnd can be
// relied on only once the block's length fits the entry count.
std::optional<std::string> HeaderProblem(const BuildDataHeader& h, uint64_t blockOffset, uint64_t fileSize) {
  if (std::memcmp(h.signature, kBuildDataSignature, sizeof h.signature) != 0)
    return "no data block begins where its program part ends, at byte " + Number(blockOffset);
  const uint64_t blockBytes = BlockBytesFor(h.EntryCount);
  if (h.blockBytes != blockBytes)
    return "its data block claims " + Number(h.blockBytes) + " bytes, but a header and " + Number(h.EntryCount) +
           (h.EntryCount == 1 ? " entry take " : " entries take ") + Number(blockBytes);
  const uint64_t blockEnd = blockOffset + blockBytes;
  // The sign is tested first, since a negative size would become a huge unsigned number in the
  // cast.
  if (h.StubImageSize < 0 || static_cast<uint64_t>(h.StubImageSize) != blockEnd)
    return "StubImageSize is " + std::to_string(h.StubImageSize) + ", but its program part and data block end at byte " +
           Number(blockEnd);
  // This also limits the table to what the file can hold, before ReadInstaller makes room for its
  // entries.
  if (blockEnd > fileSize)
    return "the file ends inside its entry table, at byte " + Number(fileSize) + " of " + Number(blockEnd);
  // Both sizes are tested because a deflated archive has two, its length in the file and its
  // length unpacked. The sums are made in 64 bits and cannot wrap.
  for (auto [field, size] : {std::pair{"ArchiveSize", h.ArchiveSize}, {"StoredArchiveSize", h.StoredArchiveSize}})
    if (blockEnd + size > kLargestInstallerFile)
      return std::string("StubImageSize and ") + field + " add up to " + Number(blockEnd + size) + ", more than the " +
             Number(kLargestInstallerFile) + " bytes an installer can have";
  if (h.Codec == kStoredCodec) {
    if (h.StoredArchiveSize != h.ArchiveSize)
      return "its archive is stored as it is, but StoredArchiveSize " + Number(h.StoredArchiveSize) +
             " differs from ArchiveSize " + Number(h.ArchiveSize);
    if (h.WindowBits != 0) return "its archive is stored as it is, but WindowBits is " + Number(h.WindowBits) + ", not 0";
  } else if (h.Codec == kDeflateCodec) {
    // The number is the power of two of the deflate window: 8 stands for 256 bytes and 15 for
    // 32768.
    if (h.WindowBits < 8 || h.WindowBits > 15)
      return "its archive is deflated with WindowBits " + Number(h.WindowBits) + ", not one of 8 to 15";
  } else {
    return "its Codec is " + Number(h.Codec) + ", neither 0 (stored) nor 1 (deflate)";
  }
  return std::nullopt;
}

InstallerData ReadInstaller(const InstallerFile& file, std::span<const StubTemplate> templates) {
  const std::string& name = file.Name();
  std::optional<ProgramPart> part = FindProgramPart(file, templates);
  // The other formats are tried before the general message, so that an installer of another
  // zevpack is named as such and not called unknown.
  if (!part) {
    if (std::optional<std::string> other = OtherFormat(file)) throw DamagedInstaller(name + " " + *other);
  }
  if (!part)
    throw DamagedInstaller(name + " is not an installer of this zevpack: unknown program part (the file does not "
                                  "begin with zevpack's own for " + Targets(templates) +
                           "), so where it would find its package cannot be told");
  InstallerData data;
  data.target = part->target;
  data.fileSize = file.Size();
  data.blockOffset = part->size;
  if (!file.Read(data.blockOffset, &data.header, sizeof data.header))
    throw DamagedInstaller(name + " is damaged: the file ends inside its data block's header, at byte " +
                           Number(file.Size()));
  // Must come before HeaderProblem, which would report any foreign signature as a missing data
  // block.
  if (std::optional<std::string> other = OtherFormatOf(data.header.signature)) throw DamagedInstaller(name + " " + *other);
  if (std::optional<std::string> problem = HeaderProblem(data.header, data.blockOffset, file.Size()))
    throw DamagedInstaller(name + " is damaged: " + *problem);

  const size_t count = data.header.EntryCount;
  data.entries.resize(count);
  // HeaderProblem has found the table to lie within the size taken at opening, so a short read
  // here means that the file has changed since.
  if (!file.Read(data.blockOffset + sizeof(BuildDataHeader), data.entries.data(), count * sizeof(PackageEntry)))
    throw DamagedInstaller(name + " became shorter while it was read");
  // The length is stored beside the text and could point past the field, so it is checked before
  // anything reads a name by it.
  for (size_t i = 0; i < count; ++i)
    if (data.entries[i].Name.length > kMaxNameLength)
      throw DamagedInstaller(name + " is damaged: the name of entry " + Number(i + 1) + " is longer than its field");
  return data;
}

// The opened file is a temporary and gone on return; a caller that goes on to read the archive
// opens it itself and uses the other overload.
InstallerData ReadInstaller(const std::filesystem::path& path, std::span<const StubTemplate> templates) {
  return ReadInstaller(InstallerFile(path), templates);
}

// True when the archive is stored and nothing follows the data block: the file ends at the very
// byte where its archive would begin.
bool EndsAtItsArchive(const InstallerFile& file, const InstallerData& data) {
  return data.header.Codec == kStoredCodec && file.Size() == static_cast<uint64_t>(data.header.StubImageSize);
}

// Expects data from ReadInstaller, which has checked the lengths of the names. Only the first
// fault is returned; its number is the entry's, counted from 1, or 0 when the fault belongs to no
// single entry.
std::optional<BlockFault> BlockProblem(const InstallerData& data) {
  // The block is put together again from data, so the checksum covers the very header and entries
  // that the caller holds.
  std::vector<uint8_t> block(sizeof(BuildDataHeader));
  StoreRecord(std::span<uint8_t>(block), 0, data.header);
  const auto* table = reinterpret_cast<const uint8_t*>(data.entries.data());
  block.insert(block.end(), table, table + data.entries.size() * sizeof(PackageEntry));
  const uint32_t crc = BlockCrcOf(block);
  if (crc != data.header.BlockCrc) {
    char text[96];
    std::snprintf(text, sizeof text, "the data block's CRC-32 is %08X, but its BlockCrc says %08X", crc,
                  data.header.BlockCrc);
    return BlockFault{"block CRC-32", 0,
                      std::string(text) + ": it is damaged, and the installer stops with run-time error 154"};
  }
  // The end of the files seen so far, where the next must begin. Sizes 14, 0 and 300 need offsets
  // 0, 14 and 14 and leave 314. Directories are passed over, whatever their Offset and Size say.
  uint64_t filled = 0;
  for (size_t i = 0; i < data.entries.size(); ++i) {
    const PackageEntry& e = data.entries[i];
    if (e.Kind == kDirectoryEntry) continue;
    std::string wrong;
    if (e.Offset < 0 || static_cast<uint64_t>(e.Offset) != filled)
      wrong = "its Offset is " + std::to_string(e.Offset) + " where the files before it end at " + Number(filled);
    else if (e.Size < 0)
      wrong = "its Size is " + std::to_string(e.Size);
    else if (filled + static_cast<uint64_t>(e.Size) > data.header.ArchiveSize)
      wrong = "it ends at byte " + Number(filled + static_cast<uint64_t>(e.Size)) + " of an archive of " +
              Number(data.header.ArchiveSize);
    if (!wrong.empty())
      return BlockFault{"archive tiling", static_cast<int>(i + 1),
                        wrong + ": the file entries do not follow one another up to ArchiveSize, and the installer "
                                "stops with run-time error 100"};
    filled += static_cast<uint64_t>(e.Size);
  }
  // Bytes left over behind the last file belong to no entry, and no single one is to blame, hence
  // the 0.
  if (filled != data.header.ArchiveSize)
    return BlockFault{"archive tiling", 0,
                      "the file entries take " + Number(filled) + " bytes, but ArchiveSize is " +
                          Number(data.header.ArchiveSize) + ": the installer stops with run-time error 100"};
  // A loop of its own, so that a fault in the tiling of any file is reported before one in a name.
  for (size_t i = 0; i < data.entries.size(); ++i) {
    const PackageEntry& e = data.entries[i];
    if (LeadsOutside(StoredText(e.Name), e.Kind == kDirectoryEntry))
      return BlockFault{"entry names", static_cast<int>(i + 1),
                        "its name would lead out of the destination: the installer stops with run-time error 3"};
  }
  return std::nullopt;
}
