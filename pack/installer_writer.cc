/*
 * Turns a package plan into an installer file. WriteInstaller puts the template image, a
 * provisional data block and the archive into a temporary file, then overwrites the block's header
 * once the archive's CRC and stored size are known. File contents pass from AppendEntry through
 * ArchiveSink, which hands large pieces to a callback that updates the CRC and feeds the encoder,
 * and the encoder's output goes to WriteAll. The order matters: the sink is flushed before the
 * encoder finishes, and the encoder finishes before its size is read. Failures are thrown, and
 * WriteBeside then removes the temporary file.
 */
#include "pack/installer_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "pack/archive_encoder.h"
#include "pack/data_block.h"
#include "pack/dos_names.h"
#include "pack/names.h"
#include "platform/crc32.h"

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The count must be at most N, for the text is copied uncut and its length kept in one byte.
template <int N>
void SetText(ShortText<N>& text, const void* chars, size_t count) {
  text.length = static_cast<uint8_t>(count);
  // Clears the whole field first, so the bytes behind a short text are zeros and the same plan
  // gives the same block.
  std::memset(text.chars, 0, N);
  std::memcpy(text.chars, chars, count);
}

// Gathers the archive into large pieces for the CRC and the encoder (which writes
// a stored archive as it comes), since a real tree is mostly small files; its
// buffers are allocated once for the whole build.
class ArchiveSink {
 public:
  static constexpr size_t kBytes = 1 << 20;
  using Wrote = std::function<void(const uint8_t*, int64_t)>;

  explicit ArchiveSink(Wrote wrote) : wrote_(std::move(wrote)) {}

  // Free room of at least minimum bytes, handing on what is gathered when there is less.
  std::span<uint8_t> Room(size_t minimum) {
    // A flush frees the whole buffer, so minimum may be at most kBytes. The span returned points
    // into that buffer and is good only until the next Room or Flush, which may reuse it.
    if (kBytes - used_ < minimum) Flush();
    return {buffer_.get() + used_, kBytes - used_};
  }
  // The first count bytes of the room now belong to the archive.
  void Filled(size_t count) { used_ += count; }
  // Must also be called after the last entry, or what is still gathered never reaches the archive.
  void Flush() {
    if (used_ > 0) wrote_(buffer_.get(), static_cast<int64_t>(used_));
    used_ = 0;
  }
  // Where a word stream's bytes are read before each becomes a word.
  uint8_t* Scratch() {
    // Half of kBytes is enough, as each byte read becomes two in the buffer. It is allocated only
    // when a first word stream comes.
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kBytes / 2);
    return scratch_.get();
  }

 private:
  Wrote wrote_;
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBytes);
  size_t used_ = 0;
  std::unique_ptr<uint8_t[]> scratch_;
};

// Copies one entry's file into the archive, as bytes or as a word stream.
void AppendEntry(const PlannedEntry& entry, ArchiveSink& sink) {
  // Contents held in memory are copied as they are, in pieces when the room is smaller than the
  // rest. An entry with empty contents is read from its source file instead.
  if (!entry.contents.empty()) {
    for (size_t at = 0; at < entry.contents.size();) {
      std::span<uint8_t> room = sink.Room(1);
      const size_t count = std::min(room.size(), entry.contents.size() - at);
      std::memcpy(room.data(), entry.contents.data() + at, count);
      sink.Filled(count);
      at += count;
    }
    return;
  }
  const std::string& source = entry.source;
  // With O_NOFOLLOW the open fails when the path's last part is a symbolic link, unless the plan
  // allows going through it.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | (entry.throughLink ? 0 : O_NOFOLLOW));
  if (in < 0) Fail("cannot read " + Quoted(source));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  // The planned size of a word stream counts the widened bytes: an entry of 10 comes from a file
  // of 5.
  const int64_t expected = entry.wordStream ? entry.size / 2 : entry.size;
  struct stat st {};
  if (fstat(in, &st) != 0) Fail("cannot read " + Quoted(source));
  auto changed = [&] {
    return std::runtime_error(Quoted(source) + " changed while the installer was being written; build again");
  };
  // The entry table with its sizes and offsets is already written, so a file of another length
  // would shift all data after it.
  if (!S_ISREG(st.st_mode) || st.st_size != expected) throw changed();

  int64_t left = expected;
  while (true) {
    // Asking for two bytes keeps the capacity of a word stream at 1 or more; a read of zero bytes
    // would look like the end of the file.
    std::span<uint8_t> room = sink.Room(entry.wordStream ? 2 : 1);
    size_t capacity = entry.wordStream ? room.size() / 2 : room.size();
    // A byte more than is due: a short read then shows the file's end without another read.
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), left + 1));
    uint8_t* into = entry.wordStream ? sink.Scratch() : room.data();
    ssize_t got = ::read(in, into, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read " + Quoted(source));
    }
    if (got == 0) break;
    // The extra byte arrived, so the file has grown since fstat.
    if (got > left) throw changed();
    if (entry.wordStream) {
      for (ssize_t i = 0; i < got; ++i) {
        // Each byte becomes a 16-bit word, low byte first: 0x41 is stored as 41 00.
        room[static_cast<size_t>(2 * i)] = into[i];
        room[static_cast<size_t>(2 * i + 1)] = 0;
      }
      sink.Filled(2 * static_cast<size_t>(got));
    } else {
      sink.Filled(static_cast<size_t>(got));
    }
    left -= got;
    // With 100 bytes left, 101 are asked for, and getting 100 proves the end. If the room held
    // just 100, the read was full, and one more read must return 0.
    if (left == 0 && static_cast<size_t>(got) < wanted) break;
  }
  if (left != 0) throw changed();
}

}  // namespace

std::vector<uint8_t> DataBlock(const PackagePlan& plan, uint32_t archiveCrc, uint64_t storedArchiveSize) {
  const uint64_t bytes = BlockBytesFor(plan.entries.size());
  // Both sizes of the archive, unpacked and stored, must fit behind the image and the block in a
  // signed 32-bit length. The casts below rely on this check.
  if (plan.entries.size() > kMaxEntryCount || plan.stub.image.size() + bytes + plan.archiveSize > INT32_MAX ||
      plan.stub.image.size() + bytes + storedArchiveSize > INT32_MAX)
    throw std::runtime_error("the package does not fit one installer");
  std::vector<uint8_t> block(bytes, 0);
  BuildDataHeader header{};
  std::memcpy(header.signature, kBuildDataSignature, sizeof header.signature);
  header.blockBytes = static_cast<uint32_t>(bytes);
  header.StubImageSize = static_cast<int32_t>(plan.stub.image.size() + bytes);
  header.EntryCount = static_cast<uint32_t>(plan.entries.size());
  header.CellsPerEntry = static_cast<double>(plan.cellsPerEntry);
  header.ArchiveSize = static_cast<uint32_t>(plan.archiveSize);
  header.ArchiveCrc = archiveCrc;
  header.StoredArchiveSize = static_cast<uint32_t>(storedArchiveSize);
  header.Codec = plan.codec;
  header.WindowBits = plan.windowBits;
  SetText(header.release.ReleaserName, plan.storedReleaser.data(), plan.storedReleaser.size());
  SetText(header.release.ReleaseTime, plan.moment.time.data(), plan.moment.time.size());
  SetText(header.release.ReleaseDate, plan.moment.date.data(), plan.moment.date.size());
  std::memcpy(header.LogoImage, plan.logo.data(), kLogoImageBytes);
  StoreRecord(std::span<uint8_t>(block), 0, header);

  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const PlannedEntry& planned = plan.entries[i];
    PackageEntry entry{};
    SetText(entry.Name, planned.name.data(), planned.name.size());
    if (!planned.longName.empty()) PutLongForm(entry, planned.longName);
    entry.Offset = static_cast<int32_t>(planned.offset);
    entry.Size = static_cast<int32_t>(planned.size);
    entry.Kind = planned.kind;
    StoreRecord(std::span<uint8_t>(block), sizeof(BuildDataHeader) + i * sizeof(PackageEntry), entry);
  }
  // Comes last, since the seal covers what is stored in the block and a later change would make it
  // wrong.
  SealBlock(block);
  return block;
}

void WriteAll(int fd, const uint8_t* data, size_t count, const std::string& path) {
  while (count > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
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
  // A bare name such as "setup" has no parent path. The temporary file must share the output's
  // directory, because rename cannot cross file systems.
  if (directory.empty()) directory = ".";
  const std::string outPath = output.string();
  std::string temporary = (directory / ("." + output.filename().string() + ".XXXXXX")).string();
  // Replaces the X's in the string itself, so temporary afterwards holds the real name for the
  // rename or the unlink. The file starts out private to its owner, hence the fchmod below.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail("cannot create a file beside " + Quoted(outPath));
  try {
    fill(fd, outPath);
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) Fail("cannot write " + Quoted(outPath));
    int closed = ::close(fd);
    // Marks the descriptor as gone before the result is checked, so the handler does not close it
    // twice. Closing can still report a failed write, which must be known before the rename.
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
  // The archive's CRC and stored size are known only once it is written: the block
  // goes out first without them and its header is written again at the end.
  std::vector<uint8_t> block = DataBlock(plan, 0, plan.codec == kStoredCodec ? plan.archiveSize : 0);
  WriteBeside(output, 0755, [&](int fd, const std::string& outPath) {
    WriteAll(fd, plan.stub.image.data(), plan.stub.image.size(), outPath);
    WriteAll(fd, block.data(), block.size(), outPath);
    // What the archive may take at most. DataBlock has already refused a plan whose image and
    // block alone pass the limit, so this cannot go below zero.
    const uint64_t room = INT32_MAX - plan.stub.image.size() - block.size();
    ArchiveEncoder encoder(plan.codec, [&](const uint8_t* bytes, size_t count) {
      // Checked before each write, since the size of a deflated archive is not known beforehand
      // and can exceed the unpacked one.
      if (count > room - encoder.StoredBytes())
        throw std::runtime_error("the deflated archive grows past the " + std::to_string(INT32_MAX) +
                                 " bytes an installer can have; build it with --compress none");
      WriteAll(fd, bytes, count, outPath);
    });
    int64_t taken = 0;
    uint32_t crc = 0;
    auto wrote = [&](const uint8_t* bytes, int64_t count) {
      // Taken before encoding, so ArchiveCrc is that of the unpacked archive whichever codec is
      // used.
      crc = UpdateCrc32(crc, bytes, static_cast<uint32_t>(count));
      encoder.Add(bytes, static_cast<size_t>(count));
      taken += count;
      if (progress) progress(taken, plan.archiveSize);
    };
    if (progress) progress(taken, plan.archiveSize);
    ArchiveSink sink(wrote);
    // The plan's order has to agree with the offsets in the table, as the data is simply laid end
    // to end. Directories add nothing.
    for (const PlannedEntry& entry : plan.entries)
      if (entry.kind != kDirectoryEntry) AppendEntry(entry, sink);
    sink.Flush();
    encoder.Finish();
    std::vector<uint8_t> header = DataBlock(plan, crc, encoder.StoredBytes());
    // The entry table depends on the plan alone and is the same in both blocks, so only the header
    // needs writing again.
    header.resize(sizeof(BuildDataHeader));
    const off_t at = static_cast<off_t>(plan.stub.image.size());
    if (::pwrite(fd, header.data(), header.size(), at) != static_cast<ssize_t>(header.size()))
      Fail("cannot write " + Quoted(outPath));
  });
}
