#include "pack/installer_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pack/data_block.h"
#include "pack/names.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

size_t TemplateBlock(const StubTemplate& stub) {
  std::vector<size_t> found = FindSignatures(stub.image);
  std::string which = "the stub template for " + std::to_string(stub.capacity) + " entries";
  if (found.size() != 1)
    throw std::runtime_error(which + " holds " + std::to_string(found.size()) +
                             " data block signatures instead of one; zevpack is damaged");
  size_t at = found[0];
  uint64_t bytes = BlockBytesFor(static_cast<uint64_t>(stub.capacity));
  if (at + bytes > stub.image.size()) throw std::runtime_error(which + " is cut short; zevpack is damaged");
  auto header = LoadRecord<BuildDataHeader>(stub.image, at);
  if (header.entryCapacity != static_cast<uint32_t>(stub.capacity) || header.blockBytes != bytes)
    throw std::runtime_error(which + " has a data block of another shape; zevpack is damaged");
  return at;
}

template <int N>
void SetText(ShortText<N>& text, const void* chars, size_t count) {
  text.length = static_cast<uint8_t>(count);
  std::memset(text.chars, 0, N);
  std::memcpy(text.chars, chars, count);
}

// Copies one entry's file into the archive, as bytes or as a word stream.
void AppendEntry(int out, const PlannedEntry& entry, const std::string& outPath,
                 const std::function<void(int64_t)>& wrote) {
  std::string source = entry.source.string();
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) Fail("cannot read " + Quoted(source));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  int64_t expected = entry.wordStream ? entry.size / 2 : entry.size;
  struct stat st {};
  if (fstat(in, &st) != 0) Fail("cannot read " + Quoted(source));
  if (!S_ISREG(st.st_mode) || st.st_size != expected)
    throw std::runtime_error(Quoted(source) + " changed while the installer was being written; build again");

  constexpr size_t kBlock = 1 << 20;
  std::vector<uint8_t> buffer(kBlock);
  std::vector<uint8_t> words(entry.wordStream ? 2 * kBlock : 0);
  int64_t copied = 0;
  while (true) {
    ssize_t got = ::read(in, buffer.data(), kBlock);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read " + Quoted(source));
    }
    if (got == 0) break;
    copied += got;
    if (copied > expected) break;
    if (entry.wordStream) {
      for (ssize_t i = 0; i < got; ++i) {
        words[2 * i] = buffer[i];
        words[2 * i + 1] = 0;
      }
      WriteAll(out, words.data(), 2 * static_cast<size_t>(got), outPath);
      wrote(2 * got);
    } else {
      WriteAll(out, buffer.data(), static_cast<size_t>(got), outPath);
      wrote(got);
    }
  }
  if (copied != expected)
    throw std::runtime_error(Quoted(source) + " changed while the installer was being written; build again");
}

}  // namespace

std::vector<uint8_t> FilledImage(const PackagePlan& plan) {
  std::vector<uint8_t> image(plan.stub.image.begin(), plan.stub.image.end());
  size_t at = TemplateBlock(plan.stub);
  auto header = LoadRecord<BuildDataHeader>(image, at);
  header.StubImageSize = static_cast<int32_t>(image.size());
  header.EntryCount = static_cast<int32_t>(plan.entries.size());
  header.CellsPerEntry = static_cast<double>(plan.cellsPerEntry);
  SetText(header.release.ReleaserName, plan.storedReleaser.data(), plan.storedReleaser.size());
  SetText(header.release.ReleaseTime, plan.moment.time.data(), plan.moment.time.size());
  SetText(header.release.ReleaseDate, plan.moment.date.data(), plan.moment.date.size());
  std::memcpy(header.LogoImage, plan.logo.data(), kLogoImageBytes);
  StoreRecord(std::span<uint8_t>(image), at, header);

  size_t table = at + sizeof(BuildDataHeader);
  std::memset(image.data() + table, 0, static_cast<size_t>(plan.stub.capacity) * sizeof(PackageEntry));
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const PlannedEntry& planned = plan.entries[i];
    PackageEntry entry{};
    SetText(entry.Name, planned.name.data(), planned.name.size());
    entry.Offset = static_cast<int32_t>(planned.offset);
    entry.Size = static_cast<int32_t>(planned.size);
    entry.Kind = planned.kind;
    StoreRecord(std::span<uint8_t>(image), table + i * sizeof(PackageEntry), entry);
  }
  return image;
}

void WriteAll(int fd, const uint8_t* data, size_t count, const std::string& path) {
  while (count > 0) {
    ssize_t done = ::write(fd, data, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write " + Quoted(path));
    }
    data += done;
    count -= static_cast<size_t>(done);
  }
}

void WriteBeside(const fs::path& output, unsigned mode, const std::function<void(int fd, const std::string& outPath)>& fill) {
  fs::path directory = output.parent_path();
  if (directory.empty()) directory = ".";
  const std::string outPath = output.string();
  std::string temporary = (directory / ("." + output.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail("cannot create a file beside " + Quoted(outPath));
  try {
    fill(fd, outPath);
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) Fail("cannot write " + Quoted(outPath));
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) Fail("cannot write " + Quoted(outPath));
    if (::rename(temporary.c_str(), outPath.c_str()) != 0) Fail("cannot write " + Quoted(outPath));
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

void WriteInstaller(const PackagePlan& plan, const fs::path& output, const WriteProgress& progress) {
  std::vector<uint8_t> image = FilledImage(plan);
  WriteBeside(output, 0755, [&](int fd, const std::string& outPath) {
    WriteAll(fd, image.data(), image.size(), outPath);
    const int64_t total = static_cast<int64_t>(image.size()) + plan.archiveSize;
    int64_t written = static_cast<int64_t>(image.size());
    auto wrote = [&](int64_t bytes) {
      written += bytes;
      if (progress) progress(written, total);
    };
    if (progress) progress(written, total);
    for (const PlannedEntry& entry : plan.entries)
      if (entry.kind == kFileEntry) AppendEntry(fd, entry, outPath, wrote);
  });
}
