#include "pack/installer_reader.h"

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
  if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw DamagedInstaller(name_ + " is not a regular file, so not an installer");
  size_ = static_cast<uint64_t>(st.st_size);
}

bool InstallerFile::Read(uint64_t offset, void* out, size_t count) const {
  int64_t got = ReadAt(fd_.Get(), offset, out, count);
  if (got < 0) throw DamagedInstaller("cannot read " + name_ + ": " + std::strerror(errno));
  return static_cast<size_t>(got) == count;
}

std::optional<ProgramPart> FindProgramPart(const InstallerFile& file, std::span<const StubTemplate> templates) {
  size_t longest = 0;
  for (const StubTemplate& t : templates) longest = std::max(longest, t.image.size());
  std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(longest, file.Size())));
  if (!file.Read(0, start.data(), start.size())) return std::nullopt;
  std::optional<ProgramPart> found;
  for (const StubTemplate& t : templates) {
    if (t.image.empty() || t.image.size() > start.size()) continue;
    if (!std::equal(t.image.begin(), t.image.end(), start.begin())) continue;
    if (!found || t.image.size() > found->size) found = ProgramPart{TemplateTarget(t), t.image.size()};
  }
  return found;
}

std::optional<std::string> HeaderProblem(const BuildDataHeader& h, uint64_t blockOffset, uint64_t fileSize) {
  if (std::memcmp(h.signature, kBuildDataSignature, sizeof h.signature) != 0)
    return "no data block begins where its program part ends, at byte " + Number(blockOffset);
  const uint64_t blockBytes = BlockBytesFor(h.EntryCount);
  if (h.blockBytes != blockBytes)
    return "its data block claims " + Number(h.blockBytes) + " bytes, but a header and " + Number(h.EntryCount) +
           (h.EntryCount == 1 ? " entry take " : " entries take ") + Number(blockBytes);
  const uint64_t blockEnd = blockOffset + blockBytes;
  if (h.StubImageSize < 0 || static_cast<uint64_t>(h.StubImageSize) != blockEnd)
    return "StubImageSize is " + std::to_string(h.StubImageSize) + ", but its program part and data block end at byte " +
           Number(blockEnd);
  if (blockEnd > fileSize)
    return "the file ends inside its entry table, at byte " + Number(fileSize) + " of " + Number(blockEnd);
  if (blockEnd + h.ArchiveSize > kLargestInstallerFile)
    return "StubImageSize and ArchiveSize add up to " + Number(blockEnd + h.ArchiveSize) + ", more than the " +
           Number(kLargestInstallerFile) + " bytes an installer can have";
  return std::nullopt;
}

InstallerData ReadInstaller(const InstallerFile& file, std::span<const StubTemplate> templates) {
  const std::string& name = file.Name();
  std::optional<ProgramPart> part = FindProgramPart(file, templates);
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
  if (std::optional<std::string> problem = HeaderProblem(data.header, data.blockOffset, file.Size()))
    throw DamagedInstaller(name + " is damaged: " + *problem);

  const size_t count = data.header.EntryCount;
  data.entries.resize(count);
  if (!file.Read(data.blockOffset + sizeof(BuildDataHeader), data.entries.data(), count * sizeof(PackageEntry)))
    throw DamagedInstaller(name + " became shorter while it was read");
  for (size_t i = 0; i < count; ++i)
    if (data.entries[i].Name.length > kMaxNameLength)
      throw DamagedInstaller(name + " is damaged: the name of entry " + Number(i + 1) + " is longer than its field");
  return data;
}

InstallerData ReadInstaller(const std::filesystem::path& path, std::span<const StubTemplate> templates) {
  return ReadInstaller(InstallerFile(path), templates);
}

std::optional<ArchiveFault> ArchiveProblem(const InstallerFile& file, const InstallerData& data) {
  const BuildDataHeader& h = data.header;
  if (file.Size() > kLargestInstallerFile)
    return ArchiveFault{"file size", "the file has " + Number(file.Size()) + " bytes, more than the " + Number(kLargestInstallerFile) +
           " an installer can measure of itself: the installer stops with run-time error 5"};
  const uint64_t start = static_cast<uint64_t>(h.StubImageSize);
  const uint64_t present = file.Size() - start;
  // A file that ends where its archive begins is the empty package, which the installer ends at once.
  if (present == 0) return std::nullopt;
  if (present < h.ArchiveSize)
    return ArchiveFault{"archive length", "the archive has " + Number(present) + " bytes, but its data block says " + Number(h.ArchiveSize) +
           ": it is cut short, and the installer stops with run-time error 100"};
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t crc = 0;
  for (uint64_t done = 0; done < h.ArchiveSize;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), h.ArchiveSize - done));
    if (!file.Read(start + done, buffer.data(), want))
      throw DamagedInstaller(file.Name() + " became shorter while it was read");
    crc = UpdateCrc32(crc, buffer.data(), static_cast<uint32_t>(want));
    done += want;
  }
  if (crc != h.ArchiveCrc) {
    char text[80];
    std::snprintf(text, sizeof text, "the archive's CRC-32 is %08X, but its data block says %08X", crc, h.ArchiveCrc);
    return ArchiveFault{"archive CRC-32", std::string(text) + ": it is damaged, and the installer stops with run-time error 154"};
  }
  return std::nullopt;
}
