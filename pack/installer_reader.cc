#include "pack/installer_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "pack/data_block.h"
#include "pack/names.h"

namespace {

// The largest table a block may claim, so a hostile header cannot ask for gigabytes.
constexpr uint64_t kMostEntries = 1 << 20;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kOverlap = sizeof kBuildDataSignature - 1;

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw DamagedInstaller("cannot open " + Quoted(path_) + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
      throw DamagedInstaller(Quoted(path_) + " is not a regular file, so not an installer");
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  uint64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }

  std::vector<uint8_t> Read(uint64_t at, uint64_t count) const {
    std::vector<uint8_t> bytes(count);
    uint64_t done = 0;
    while (done < count) {
      ssize_t got = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw DamagedInstaller("cannot read " + Quoted(path_) + ": " + std::strerror(errno));
      if (got == 0) throw DamagedInstaller(Quoted(path_) + " became shorter while it was read");
      done += static_cast<uint64_t>(got);
    }
    return bytes;
  }

  // The first signature in [from, to) that does not start inside [skipFrom, skipTo).
  std::optional<uint64_t> FindSignature(uint64_t from, uint64_t to, uint64_t skipFrom = 0,
                                        uint64_t skipTo = 0) const {
    uint64_t at = from;
    while (at < to) {
      uint64_t count = std::min<uint64_t>(kChunk + kOverlap, to - at);
      std::vector<uint8_t> bytes = Read(at, count);
      for (size_t found : FindSignatures(bytes)) {
        uint64_t where = at + found;
        if (where >= skipFrom && where < skipTo) continue;
        return where;
      }
      if (at + count >= to) break;
      at += kChunk;
    }
    return std::nullopt;
  }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

InstallerData ReadInstaller(const std::filesystem::path& path) {
  InputFile file(path);
  const std::string name = Quoted(file.Path());
  InstallerData data;
  data.fileSize = file.Size();

  std::optional<uint64_t> found = file.FindSignature(0, file.Size());
  if (!found) throw DamagedInstaller(name + " is not an installer: it holds no build data block");
  data.blockOffset = *found;
  if (data.blockOffset + sizeof(BuildDataHeader) > file.Size())
    throw DamagedInstaller(name + " is damaged: it ends inside its build data block");
  std::vector<uint8_t> headerBytes = file.Read(data.blockOffset, sizeof(BuildDataHeader));
  data.header = LoadRecord<BuildDataHeader>(headerBytes, 0);
  const BuildDataHeader& h = data.header;

  if (h.entryCapacity == 0 || h.entryCapacity > kMostEntries || h.blockBytes != BlockBytesFor(h.entryCapacity))
    throw DamagedInstaller(name + " is damaged: its build data block claims " + std::to_string(h.blockBytes) +
                           " bytes for " + std::to_string(h.entryCapacity) + " entries");
  uint64_t blockEnd = data.blockOffset + h.blockBytes;
  if (blockEnd > file.Size()) throw DamagedInstaller(name + " is damaged: it ends inside its entry table");
  if (h.StubImageSize < 0 || static_cast<uint64_t>(h.StubImageSize) < blockEnd ||
      static_cast<uint64_t>(h.StubImageSize) > file.Size())
    throw DamagedInstaller(name + " is damaged: its stub image size " + std::to_string(h.StubImageSize) +
                           " does not fit a file of " + std::to_string(file.Size()) + " bytes");
  if (file.FindSignature(data.blockOffset + 1, static_cast<uint64_t>(h.StubImageSize), data.blockOffset,
                         blockEnd))
    throw DamagedInstaller(name + " is damaged: its stub image holds more than one build data block");
  if (h.EntryCount < 0 || static_cast<uint64_t>(h.EntryCount) > h.entryCapacity)
    throw DamagedInstaller(name + " is damaged: it counts " + std::to_string(h.EntryCount) +
                           " entries in a table of " + std::to_string(h.entryCapacity));
  const ReleaseInfo& r = h.release;
  if (r.ReleaserName.length > 10 || r.ReleaseTime.length > 5 || r.ReleaseDate.length > 8)
    throw DamagedInstaller(name + " is damaged: its release information is longer than its fields");

  std::vector<uint8_t> table = file.Read(data.blockOffset + sizeof(BuildDataHeader),
                                         static_cast<uint64_t>(h.EntryCount) * sizeof(PackageEntry));
  for (int32_t i = 0; i < h.EntryCount; ++i) {
    auto entry = LoadRecord<PackageEntry>(table, static_cast<size_t>(i) * sizeof(PackageEntry));
    if (entry.Name.length > kMaxNameLength)
      throw DamagedInstaller(name + " is damaged: the name of entry " + std::to_string(i + 1) +
                             " is longer than its field");
    data.entries.push_back(entry);
  }
  return data;
}
