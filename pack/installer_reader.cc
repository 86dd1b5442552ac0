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

  // The first signature in the file whose header says its block begins there.
  std::optional<std::pair<uint64_t, BuildDataHeader>> FindBlock() const {
    for (uint64_t at = 0; at < size_; at += kChunk) {
      uint64_t count = std::min<uint64_t>(kChunk + kOverlap, size_ - at);
      std::vector<uint8_t> bytes = Read(at, count);
      for (size_t found : FindSignatures(bytes)) {
        uint64_t where = at + found;
        if (found >= kChunk || where + sizeof(BuildDataHeader) > size_) continue;
        auto header = LoadRecord<BuildDataHeader>(Read(where, sizeof(BuildDataHeader)), 0);
        if (PlacesItself(header, where)) return std::make_pair(where, header);
      }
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

  auto found = file.FindBlock();
  if (!found) throw DamagedInstaller(name + " is not an installer: it holds no build data block");
  data.blockOffset = found->first;
  data.header = found->second;
  const BuildDataHeader& h = data.header;

  if (h.blockBytes != BlockBytesFor(h.EntryCount))
    throw DamagedInstaller(name + " is damaged: its build data block claims " + std::to_string(h.blockBytes) +
                           " bytes for " + std::to_string(h.EntryCount) + " entries");
  if (static_cast<uint64_t>(h.StubImageSize) > file.Size())
    throw DamagedInstaller(name + " is damaged: it ends inside its entry table");
  const ReleaseInfo& r = h.release;
  if (r.ReleaserName.length > 10 || r.ReleaseTime.length > 5 || r.ReleaseDate.length > 8)
    throw DamagedInstaller(name + " is damaged: its release information is longer than its fields");

  std::vector<uint8_t> table = file.Read(data.blockOffset + sizeof(BuildDataHeader),
                                         static_cast<uint64_t>(h.EntryCount) * sizeof(PackageEntry));
  for (int32_t i = 0; i < int32_t{h.EntryCount}; ++i) {
    auto entry = LoadRecord<PackageEntry>(table, static_cast<size_t>(i) * sizeof(PackageEntry));
    if (entry.Name.length > kMaxNameLength)
      throw DamagedInstaller(name + " is damaged: the name of entry " + std::to_string(i + 1) +
                             " is longer than its field");
    data.entries.push_back(entry);
  }
  return data;
}
