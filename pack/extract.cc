#include "pack/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "pack/archive_decoder.h"
#include "pack/data_block.h"
#include "pack/dos_names.h"
#include "pack/file_io.h"
#include "pack/installer_reader.h"
#include "pack/names.h"
#include "pack/signal_cleanup.h"
#include "platform/dos_names.h"
#include "unpack/word_stream.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadAhead = 1 << 20;
// Bytes written at a time: larger writes make the page cache take larger pages,
// which a machine may have to clear first, and were slower and far less steady.
constexpr size_t kWriteBlock = 1 << 16;
constexpr size_t kWordBlock = 1 << 16;  // bytes of a word stream decoded at a time
// New files up to this size are made with the signals held for a run of them.
constexpr int32_t kSmallFile = 1 << 16;
constexpr int kHeldRun = 64;

// What ends the extraction; the message says what is wrong.
struct Stop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Reason() { return std::strerror(errno); }

bool HasLetter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Names resolve as the installer resolves them: the exact name when it exists,
// else the first name in byte order that differs from it only in case, else the
// name as written. What a directory holds is read once and then kept up to date
// with what this extraction adds, so a directory of many entries is not read
// again for each of them.
class CaseResolver {
 public:
  using Key = std::pair<dev_t, ino_t>;

  // absent, when given, tells whether the name chosen is not there, as far as
  // a look or the directory read knows.
  std::string Resolve(int dirFd, const std::string& asked, bool* absent = nullptr) {
    if (absent != nullptr) *absent = false;
    // A directory read already answers for a name it lacks in every case: what
    // came since is met by the O_EXCL that makes the file.
    Names* known = Known(dirFd);
    if (known != nullptr && HasLetter(asked) && !known->contains(FoldCase(asked))) {
      if (absent != nullptr) *absent = true;
      return asked;
    }
    struct stat st {};
    if (::fstatat(dirFd, asked.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return asked;
    if (errno != ENOENT) throw Stop("cannot look at " + Quoted(asked) + ": " + Reason());
    if (absent != nullptr) *absent = true;
    if (!HasLetter(asked)) return asked;
    Names& names = NamesOf(dirFd);
    auto found = names.find(FoldCase(asked));
    if (found == names.end()) return asked;
    std::set<std::string>& variants = found->second;
    for (auto it = variants.begin(); it != variants.end();) {
      if (::fstatat(dirFd, it->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (absent != nullptr) *absent = false;
        return *it;
      }
      it = variants.erase(it);  // gone since the directory was read
    }
    return asked;
  }

  void Added(int dirFd, const std::string& name) {
    if (Names* names = Known(dirFd)) (*names)[FoldCase(name)].insert(name);
  }

  void Removed(int dirFd, const std::string& name) {
    if (Names* names = Known(dirFd)) {
      auto found = names->find(FoldCase(name));
      if (found != names->end()) found->second.erase(name);
    }
  }

  // dirFd is the directory being filled from now on: its identity is kept
  // instead of asked for at every name.
  void Entered(int dirFd) {
    enteredFd_ = -1;
    entered_ = KeyOf(dirFd);
    enteredFd_ = dirFd;
  }

 private:
  using Names = std::map<std::string, std::set<std::string>>;

  Key KeyOf(int dirFd) const {
    if (dirFd == enteredFd_) return entered_;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) throw Stop("cannot look at a directory being filled: " + Reason());
    return {st.st_dev, st.st_ino};
  }

  Names* Known(int dirFd) {
    auto found = directories_.find(KeyOf(dirFd));
    return found == directories_.end() ? nullptr : &found->second;
  }

  Names& NamesOf(int dirFd) {
    Key key = KeyOf(dirFd);
    auto found = directories_.find(key);
    if (found != directories_.end()) return found->second;
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Stop("cannot read a directory being filled: " + Reason());
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      throw Stop("cannot read a directory being filled: " + Reason());
    }
    Names names;
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names[FoldCase(name)].insert(name);
    }
    ::closedir(dir);
    return directories_.emplace(key, std::move(names)).first->second;
  }

  std::map<Key, Names> directories_;
  int enteredFd_ = -1;
  Key entered_{};
};

// What stands at a name where a file is to be written.
struct Slot {
  bool exists = false;
  bool regular = false;
  mode_t mode = 0;  // of an existing regular file, which keeps it
};

class Extractor {
 public:
  Extractor(const fs::path& installer, const fs::path& directory, std::span<const StubTemplate> templates,
            ExtractReport& report)
      : installer_(installer), directory_(directory), templates_(templates), report_(report) {}

  void Run() {
    file_.emplace(installer_);
    data_ = ReadInstaller(*file_, templates_);
    if (!NamesAreSafe()) return;
    WarnOfOddEntries();
    // The installer checks its table and its archive whole before it unpacks a byte.
    if (std::optional<BlockFault> fault = BlockProblem(data_))
      throw Stop((fault->entry > 0 ? EntryText(fault->entry) + ": " : std::string()) + fault->message +
                 "; nothing was written");
    if (std::optional<ArchiveFault> fault = ArchiveProblem(*file_, data_))
      throw Stop(fault->message + "; nothing was written");
    const uint64_t start = static_cast<uint64_t>(data_.header.StubImageSize);
    if (EndsAtItsArchive(*file_, data_)) {
      report_.warnings.push_back("the archive is empty: the installer ends at once, so nothing was written");
      return;
    }
    // A stored archive is read straight from the file (and copied inside the kernel
    // where it can); a deflate stream through the installer's own inflater.
    position_ = start;
    end_ = start + data_.header.ArchiveSize;
    if (data_.header.Codec == kDeflateCodec)
      archive_.emplace(*file_, LayoutOf(data_), true);
    else
      ahead_.resize(kReadAhead);
    decoded_.resize(kWordBlock / 2 + 1);
    OpenDestination();
    for (int i = 1; i <= static_cast<int>(data_.entries.size()); ++i) {
      const PackageEntry& entry = data_.entries[static_cast<size_t>(i - 1)];
      if (entry.Kind == kDirectoryEntry)
        EnterDirectory(i);
      else
        WriteFile(i);
      report_.entriesDone = i;
    }
    ReleaseSignals();
    const uint64_t after = file_->Size() - start - data_.header.StoredArchiveSize;
    if (after > 0)
      report_.warnings.push_back(after == 1 ? "1 byte follows the archive; the installer ignores it"
                                            : std::to_string(after) + " bytes follow the archive; the installer ignores them");
  }

 private:
  // DOS writes every name in capitals.
  std::string NameOf(int entry) const {
    const std::string stored = StoredText(data_.entries[static_cast<size_t>(entry - 1)].Name);
    return data_.target == "dos" ? FoldCase(stored) : stored;
  }
  std::string EntryText(int entry) const {
    return "entry " + std::to_string(entry) + " " + Quoted(HostName(NameOf(entry)));
  }
  std::string Where(const std::string& host) const {
    return Quoted(currentPath_.empty() ? host : currentPath_ + "/" + host);
  }

  // Every name before anything is written, so a hostile package leaves nothing.
  bool NamesAreSafe() {
    bool safe = true;
    std::string scope;  // where files land: the latest directory entry
    for (int i = 1; i <= static_cast<int>(data_.entries.size()); ++i) {
      const PackageEntry& entry = data_.entries[static_cast<size_t>(i - 1)];
      const bool directory = entry.Kind == kDirectoryEntry;
      std::optional<std::string> wrong = EntryNameProblem(NameOf(i), directory);
      // A DOS installer stops at what DOS refuses, or writes another name than the table's.
      if (!wrong && data_.target == "dos") wrong = DosEntryProblem(NameOf(i), directory, directory ? "" : scope);
      if (directory) scope = NameOf(i);
      if (wrong) {
        report_.problems.push_back(EntryText(i) + ": " + *wrong);
        safe = false;
      }
    }
    if (!safe)
      report_.problems.push_back("nothing was written: every name must be safe to write inside " +
                                 Quoted(directory_.string()) + " before any is");
    return safe;
  }

  void WarnOfOddEntries() {
    for (int i = 1; i <= static_cast<int>(data_.entries.size()); ++i) {
      const PackageEntry& entry = data_.entries[static_cast<size_t>(i - 1)];
      const bool executable = entry.Kind == kExecutableEntry && data_.target == "linux";
      if (entry.Kind != kFileEntry && entry.Kind != kDirectoryEntry && !executable)
        report_.warnings.push_back(EntryText(i) + " has kind " + std::to_string(entry.Kind) +
                                   ", neither file nor directory; written as a file, as the installer does");
      if (entry.Kind != kDirectoryEntry && entry.Size < 0)
        report_.warnings.push_back(EntryText(i) + " has size " + std::to_string(entry.Size) +
                                   "; written as an empty file, as the installer does");
    }
  }

  void OpenDestination() {
    const std::string path = directory_.string();
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      throw Stop("cannot create " + Quoted(path) + ": " + Reason());
    // The destination given may be a link: that is the caller's choice.
    destination_ = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destination_.Get() < 0) throw Stop("cannot enter " + Quoted(path) + ": " + Reason());
    current_ = Descriptor(::fcntl(destination_.Get(), F_DUPFD_CLOEXEC, 0));
    if (current_.Get() < 0) throw Stop("cannot enter " + Quoted(path) + ": " + Reason());
    names_.Entered(current_.Get());
  }

  // From the destination, one component at a time, never through a link.
  void EnterDirectory(int entry) {
    ReleaseSignals();
    const std::string name = HostName(NameOf(entry));
    Descriptor at(::fcntl(destination_.Get(), F_DUPFD_CLOEXEC, 0));
    if (at.Get() < 0) throw Stop("cannot enter " + Quoted(directory_.string()) + ": " + Reason());
    std::string path;
    size_t start = 0;
    while (true) {
      const size_t cut = name.find('\\', start);
      const bool last = cut == std::string::npos;
      const std::string component = name.substr(start, last ? cut : cut - start);
      const std::string host = names_.Resolve(at.Get(), component);
      const std::string shown = Quoted(path.empty() ? host : path + "/" + host);
      struct stat st {};
      for (int attempt = 0;; ++attempt) {
        if (::fstatat(at.Get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) break;
        if (errno != ENOENT) throw Stop(EntryText(entry) + ": cannot look at " + shown + ": " + Reason());
        if (!last)
          throw Stop(EntryText(entry) + ": the directory " + shown +
                     " on its way does not exist; the installer stops there too");
        if (::mkdirat(at.Get(), host.c_str(), 0777) == 0) {
          names_.Added(at.Get(), host);
        } else if (errno != EEXIST || attempt > 3) {
          throw Stop(EntryText(entry) + ": cannot create " + shown + ": " + Reason());
        }
      }
      if (S_ISLNK(st.st_mode))
        throw Stop(EntryText(entry) + ": " + shown + " is a symbolic link; no directory is entered through a link");
      if (!S_ISDIR(st.st_mode))
        throw Stop(EntryText(entry) + ": " + shown + " exists and is not a directory; the installer stops there too");
      Descriptor next(::openat(at.Get(), host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.Get() < 0) throw Stop(EntryText(entry) + ": cannot enter " + shown + ": " + Reason());
      at = std::move(next);
      path = path.empty() ? host : path + "/" + host;
      if (last) break;
      start = cut + 1;
    }
    current_ = std::move(at);
    currentPath_ = path;
    names_.Entered(current_.Get());
  }

  // Refuses what the installer would never open; a regular file must be one the
  // installer could rewrite.
  Slot LookAt(int entry, const std::string& host) {
    Slot slot;
    struct stat st {};
    if (::fstatat(current_.Get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return slot;
      throw Stop(EntryText(entry) + ": cannot look at " + Where(host) + ": " + Reason());
    }
    slot.exists = true;
    if (S_ISLNK(st.st_mode)) return slot;  // replaced, its target untouched
    if (S_ISDIR(st.st_mode))
      throw Stop(EntryText(entry) + ": " + Where(host) + " is a directory, so no file can be written there");
    if (!S_ISREG(st.st_mode))
      throw Stop(EntryText(entry) + ": " + Where(host) + " is a FIFO, socket or device, which is never written to");
    Descriptor probe(::openat(current_.Get(), host.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (probe.Get() < 0)
      throw Stop(EntryText(entry) + ": " + Where(host) + " cannot be rewritten (" + Reason() +
                 "); the installer stops there too");
    if (::fstat(probe.Get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw Stop(EntryText(entry) + ": " + Where(host) + " changed while it was looked at");
    slot.regular = true;
    slot.mode = st.st_mode & 0777;
    return slot;
  }

  // A fresh file beside the final name, never one that exists.
  std::string CreateTemporary(int entry, const std::string& host, mode_t mode, Descriptor& file) {
    static std::minstd_rand random(static_cast<unsigned>(std::random_device{}()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "." + host + ".zevpack-" + std::to_string(random() % 1000000);
      file = Descriptor(::openat(current_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (file.Get() >= 0) return name;
      if (errno != EEXIST) break;
    }
    throw Stop(EntryText(entry) + ": cannot create a file beside " + Where(host) + ": " + Reason());
  }

  // The archive's next decoded bytes, at most most of them; empty where it ends.
  std::span<const uint8_t> Take(size_t most) {
    if (piece_.empty()) {
      if (archive_) {
        piece_ = archive_->Next();
      } else {
        // One large read serves many small files, and a large one in few calls.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(ahead_.size(), end_ - position_));
        const int64_t got = want == 0 ? 0 : ReadAt(file_->Get(), position_, ahead_.data(), want);
        if (got < 0) throw Stop("cannot read " + Quoted(installer_.string()) + ": " + Reason());
        position_ += static_cast<uint64_t>(got);
        piece_ = std::span<const uint8_t>(ahead_.data(), static_cast<size_t>(got));
      }
    }
    const std::span<const uint8_t> taken = piece_.first(std::min(most, piece_.size()));
    piece_ = piece_.subspan(taken.size());
    return taken;
  }

  void Write(int fd, const uint8_t* bytes, size_t count, int entry, const std::string& host) {
    if (int error = WriteAll(fd, bytes, count))
      throw Stop(EntryText(entry) + ": cannot write " + Where(host) + ": " + std::strerror(error));
  }

  // Copies the entry's bytes, or decodes its words, into file.
  void CopyContents(int entry, int fd, bool wordStream, const std::string& host) {
    const PackageEntry& e = data_.entries[static_cast<size_t>(entry - 1)];
    const uint64_t size = e.Size < 0 ? 0 : static_cast<uint64_t>(e.Size);
    uint64_t copied = 0;
    int carried = -1;  // a word's first byte, where a piece ended between its two
    while (copied < size) {
      const std::span<const uint8_t> piece =
          Take(static_cast<size_t>(std::min<uint64_t>(wordStream ? kWordBlock : kWriteBlock, size - copied)));
      if (piece.empty())
        throw Stop(EntryText(entry) + " is cut short: the archive ends after " + std::to_string(copied) + " of its " +
                   std::to_string(size) + " bytes. The entries before it are written; it and those after it are not");
      copied += piece.size();
      if (!wordStream) {
        Write(fd, piece.data(), piece.size(), entry, host);
        continue;
      }
      // A final odd byte belongs to no word and is dropped.
      size_t words = 0;
      size_t k = 0;
      if (carried >= 0) {
        decoded_[words++] = DecodeWord(static_cast<int16_t>(carried | piece[0] << 8));
        k = 1;
        carried = -1;
      }
      for (; k + 1 < piece.size(); k += 2)
        decoded_[words++] = DecodeWord(static_cast<int16_t>(piece[k] | piece[k + 1] << 8));
      if (k < piece.size()) carried = piece[k];
      Write(fd, decoded_.data(), words, entry, host);
    }
  }

  // As the installer converts it: the converted file never replaces one.
  void RenameWithoutReplacing(int entry, const std::string& from, const std::string& to) {
    const int dir = current_.Get();
    long result = ::syscall(SYS_renameat2, dir, from.c_str(), dir, to.c_str(), 1 /* RENAME_NOREPLACE */);
    if (result != 0 && errno == EINVAL) {
      // No such rename here: a hard link is refused just as well by an existing name.
      result = ::linkat(dir, from.c_str(), dir, to.c_str(), 0);
      if (result == 0) ::unlinkat(dir, from.c_str(), 0);
    }
    if (result == 0) return;
    if (errno == EEXIST)
      throw Stop(EntryText(entry) + ": its word stream's file " + Where(to) +
                 " exists already, and the installer's conversion stops at it too");
    throw Stop(EntryText(entry) + ": cannot write " + Where(to) + ": " + Reason());
  }

  // The mode the installer makes a file with, before the umask.
  mode_t ModeOf(int entry, const std::string& host) const {
    const bool executable =
        data_.entries[static_cast<size_t>(entry - 1)].Kind == kExecutableEntry && data_.target == "linux";
    return executable || RunsByExtension(host.data(), static_cast<int>(host.size())) ? 0777 : 0666;
  }

  // Small new files are made with the signals held for a run of them instead of
  // for each: one that comes meanwhile takes effect between two files, when no
  // file is partial.
  void HoldSignalsForSmallFile() {
    if (heldFor_ == kHeldRun) ReleaseSignals();
    if (!held_) held_.emplace();
    ++heldFor_;
  }
  void ReleaseSignals() {
    held_.reset();
    heldFor_ = 0;
  }

  // False when something stands at the name: then it goes the long way. A new
  // file is made under its own name, as the installer makes it: nothing stood
  // there to be kept whole, and a failure or a signal removes it as it would
  // remove a temporary file.
  bool WroteNew(int entry, const std::string& host, bool absent) {
    if (!absent) return false;
    const int dir = current_.Get();
    const mode_t mode = ModeOf(entry, host);
    const bool small = data_.entries[static_cast<size_t>(entry - 1)].Size <= kSmallFile;
    Descriptor file;
    std::optional<RemovedOnSignal> partial;
    {
      std::optional<SignalsHeld> held;
      if (small) {
        HoldSignalsForSmallFile();
      } else {
        ReleaseSignals();  // a long copy takes a signal as it comes
        held.emplace();
      }
      file = Descriptor(::openat(dir, host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (file.Get() < 0 && errno == EEXIST) return false;
      if (file.Get() < 0) throw Stop(EntryText(entry) + ": cannot create " + Where(host) + ": " + Reason());
      if (!small) partial.emplace(dir, host);
    }
    try {
      CopyContents(entry, file.Get(), false, host);
      if (::close(file.Release()) != 0)
        throw Stop(EntryText(entry) + ": cannot write " + Where(host) + ": " + Reason());
      if (partial) partial->Keep();
    } catch (...) {
      file.Reset();
      ::unlinkat(dir, host.c_str(), 0);
      throw;
    }
    names_.Added(dir, host);
    return true;
  }

  void WriteFile(int entry) {
    const std::string name = HostName(NameOf(entry));
    const bool wordStream = name.back() == '_';
    const int dir = current_.Get();
    // The name the installer writes first, and for a word stream erases after.
    bool absent = false;
    const std::string host = names_.Resolve(dir, name, &absent);
    if (!wordStream && WroteNew(entry, host, absent)) return;
    ReleaseSignals();
    const Slot slot = LookAt(entry, host);
    std::string target = host;
    mode_t mode = ModeOf(entry, host);
    if (wordStream) {
      target = names_.Resolve(dir, name.substr(0, name.size() - 1) + "C");
      mode = 0666;
    }

    Descriptor file;
    std::string temporary;
    std::optional<RemovedOnSignal> partial;
    {
      SignalsHeld held;
      temporary = CreateTemporary(entry, target, mode, file);
      partial.emplace(dir, temporary);
    }
    try {
      CopyContents(entry, file.Get(), wordStream, target);
      if (slot.regular && !wordStream && ::fchmod(file.Get(), slot.mode) != 0)
        throw Stop(EntryText(entry) + ": cannot set the mode of " + Where(target) + ": " + Reason());
      if (::close(file.Release()) != 0)
        throw Stop(EntryText(entry) + ": cannot write " + Where(target) + ": " + Reason());
      SignalsHeld held;
      if (wordStream) {
        RenameWithoutReplacing(entry, temporary, target);
      } else if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) {
        throw Stop(EntryText(entry) + ": cannot write " + Where(target) + ": " + Reason());
      }
      partial->Keep();
    } catch (...) {
      file.Reset();
      ::unlinkat(dir, temporary.c_str(), 0);
      throw;
    }
    names_.Added(dir, target);
    if (wordStream && slot.exists) {
      if (::unlinkat(dir, host.c_str(), 0) != 0 && errno != ENOENT)
        throw Stop(EntryText(entry) + ": cannot erase " + Where(host) + ": " + Reason());
      names_.Removed(dir, host);
    }
  }

  fs::path installer_;
  fs::path directory_;
  std::span<const StubTemplate> templates_;
  ExtractReport& report_;
  std::optional<InstallerFile> file_;
  InstallerData data_;
  uint64_t position_ = 0;  // in the file, of a stored archive
  uint64_t end_ = 0;
  std::optional<ArchiveDecoder> archive_;  // of a deflate stream
  std::span<const uint8_t> piece_;  // decoded and not yet taken
  Descriptor destination_;
  Descriptor current_;
  std::string currentPath_;  // the current directory below the destination, as the host names it
  CaseResolver names_;
  std::vector<uint8_t> ahead_;  // of a stored archive, read ahead
  std::vector<uint8_t> decoded_;
  std::optional<SignalsHeld> held_;
  int heldFor_ = 0;  // small files made since the signals were held
};

}  // namespace

ExtractReport ExtractInstaller(const fs::path& installer, const fs::path& directory,
                               std::span<const StubTemplate> templates) {
  ExtractReport report;
  try {
    Extractor(installer, directory, templates, report).Run();
  } catch (const std::exception& e) {
    report.problems.push_back(e.what());
  }
  return report;
}
