#include "pack/package_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include "pack/ansi_logo.h"
#include "pack/data_block.h"
#include "pack/default_logo.h"
#include "pack/names.h"
#include "pack/refusal.h"

namespace fs = std::filesystem;

namespace {

struct Item {
  PlannedEntry entry;
  std::string original;  // the host's name, before a word stream renames it
  std::string scope;     // entry name of the directory it lands in, empty at the top level
  int64_t fileSize = 0;
};

std::string Where(const std::string& scope) {
  return scope.empty() ? "the top level of the package" : "directory " + Quoted(scope);
}

std::string FromSource(const fs::path& source) { return " (from " + Quoted(source.string()) + ")"; }

struct HostFile {
  enum Type { Missing, File, Directory, Link, Special } type = Missing;
  int64_t size = 0;
};

HostFile Inspect(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw Refusal("cannot look at " + Quoted(path.string()) + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return {HostFile::Link, 0};
  if (S_ISREG(st.st_mode)) return {HostFile::File, static_cast<int64_t>(st.st_size)};
  if (S_ISDIR(st.st_mode)) return {HostFile::Directory, 0};
  return {HostFile::Special, 0};
}

void RefuseOddType(const HostFile& file, const fs::path& path) {
  if (file.type == HostFile::Link)
    throw Refusal(Quoted(path.string()) +
                  " is a symbolic link; zevpack never follows links: give the file or directory it points to");
  if (file.type == HostFile::Special)
    throw Refusal(Quoted(path.string()) +
                  " is not a regular file or directory (a FIFO, socket or device); leave it out");
}

void CheckName(const std::string& name, const fs::path& source) {
  if (auto problem = NameProblem(name)) throw Refusal(Quoted(name) + FromSource(source) + ": " + *problem);
}

// Without trailing "/", which would make the host follow a link to a directory.
std::string Trimmed(const std::string& source) {
  std::string trimmed = source;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

void ScanDirectory(const fs::path& path, const std::string& entryName, std::vector<Item>& items) {
  if (entryName.size() > static_cast<size_t>(kMaxNameLength))
    throw Refusal("the directory entry " + Quoted(entryName) + FromSource(path) + " has " +
                  std::to_string(entryName.size()) + " characters, at most " + std::to_string(kMaxNameLength) +
                  " fit; shorten its path in the package");
  Item directory;
  directory.entry.name = entryName;
  directory.entry.kind = kDirectoryEntry;
  directory.entry.source = path;
  directory.original = entryName;
  items.push_back(directory);

  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) throw Refusal("cannot read directory " + Quoted(path.string()) + ": " + error.message());
  // Byte order, so the installer does not depend on the order the host lists them in.
  std::sort(names.begin(), names.end());

  std::vector<std::string> subdirectories;
  for (const std::string& name : names) {
    fs::path child = path / name;
    HostFile file = Inspect(child);
    if (file.type == HostFile::Missing)
      throw Refusal(Quoted(child.string()) + " vanished while the package was being read; build again");
    RefuseOddType(file, child);
    CheckName(name, child);
    if (file.type == HostFile::Directory) {
      subdirectories.push_back(name);
      continue;
    }
    Item item;
    item.entry.name = name;
    item.entry.source = child;
    item.original = name;
    item.scope = entryName;
    item.fileSize = file.size;
    items.push_back(item);
  }
  for (const std::string& name : subdirectories) {
    // Sub-directories are named in their parent's scope, for the case check.
    size_t first = items.size();
    ScanDirectory(path / name, entryName + "\\" + name, items);
    items[first].scope = entryName;
    items[first].original = name;
  }
}

std::string WordStreamKey(const Item& item) {
  return item.scope.empty() ? item.original : item.scope + "\\" + item.original;
}

void ApplyWordStreams(std::vector<Item>& items, const std::vector<std::string>& wordStreams) {
  for (std::string wanted : wordStreams) {
    std::replace(wanted.begin(), wanted.end(), '/', '\\');
    Item* match = nullptr;
    for (Item& item : items)
      if (item.entry.kind == kFileEntry && WordStreamKey(item) == wanted) match = &item;
    if (match == nullptr)
      throw Refusal("--word-stream " + Quoted(wanted) +
                    " names no file of the package; give the name the package stores, such as SETUP.C for a "
                    "top-level file or DIR\\SETUP.C for one in a directory");
    if (match->original.back() != 'C')
      throw Refusal("--word-stream " + Quoted(wanted) + FromSource(match->entry.source) +
                    ": the installer turns a word stream back into a file whose name ends in \"C\", so only "
                    "such names can be stored as word streams");
    if (match->entry.wordStream) continue;
    match->entry.wordStream = true;
    match->entry.name.back() = '_';
  }
}

void RefuseStrayWordStreamNames(const std::vector<Item>& items) {
  for (const Item& item : items)
    if (item.entry.kind == kFileEntry && !item.entry.wordStream && item.original.back() == '_')
      throw Refusal(Quoted(item.original) + FromSource(item.entry.source) +
                    ": the installer takes a file name ending in \"_\" for a word stream and would convert it; "
                    "rename the file");
}

void RefuseCaseClashes(const std::vector<Item>& items) {
  struct Holder {
    std::string name;
    const Item* item;
  };
  std::map<std::pair<std::string, std::string>, Holder> taken;
  auto take = [&](const Item& item, const std::string& name) {
    auto key = std::make_pair(item.scope, FoldCase(name));
    auto [it, fresh] = taken.try_emplace(key, Holder{name, &item});
    if (fresh) return;
    const Holder& other = it->second;
    std::string sources = " (from " + Quoted(other.item->entry.source.string()) + " and " +
                          Quoted(item.entry.source.string()) + ")";
    if (other.name == name)
      throw Refusal(Quoted(name) + " comes twice in " + Where(item.scope) + sources + "; rename one of them");
    throw Refusal(Quoted(other.name) + " and " + Quoted(name) + " in " + Where(item.scope) +
                  " differ only in case" + sources +
                  "; the installer would write both to one file: rename one of them");
  };
  for (const Item& item : items) {
    take(item, item.entry.kind == kDirectoryEntry ? item.original : item.entry.name);
    // A word stream also takes the name it is converted to.
    if (item.entry.wordStream) take(item, item.original);
  }
}

std::array<uint8_t, kLogoImageBytes> ReadLogo(const std::string& path) {
  return LoadLogoFile(path, "--logo " + Quoted(path));
}

}  // namespace

std::vector<PlannedEntry> CollectEntries(const std::vector<std::string>& sources,
                                         const std::vector<std::string>& wordStreams) {
  std::vector<Item> files;
  std::vector<std::pair<std::string, std::string>> directories;  // source, name
  for (const std::string& given : sources) {
    std::string source = Trimmed(given);
    HostFile file = Inspect(source);
    if (file.type == HostFile::Missing)
      throw Refusal("source " + Quoted(given) + " does not exist; check the path");
    RefuseOddType(file, source);
    // "." and ".." stay as they are and are refused.
    std::string name = fs::path(source).filename().string();
    CheckName(name, source);
    if (file.type == HostFile::Directory) {
      directories.emplace_back(source, name);
      continue;
    }
    Item item;
    item.entry.name = name;
    item.entry.source = source;
    item.original = name;
    item.fileSize = file.size;
    files.push_back(item);
  }
  // A directory entry moves where the files after it land, so top-level files go first.
  std::vector<Item> items = files;
  for (const auto& [source, name] : directories) ScanDirectory(source, name, items);

  ApplyWordStreams(items, wordStreams);
  RefuseStrayWordStreamNames(items);
  RefuseCaseClashes(items);

  std::vector<PlannedEntry> entries;
  for (Item& item : items) {
    item.entry.size = item.entry.wordStream ? 2 * item.fileSize : item.fileSize;
    entries.push_back(item.entry);
  }
  return entries;
}

PackagePlan PlanPackage(const BuildRequest& request, const std::vector<StubTemplate>& templates) {
  if (templates.empty()) throw std::runtime_error("zevpack holds no stub template");
  PackagePlan plan;
  if (request.logoPath)
    plan.logo = ReadLogo(*request.logoPath);
  else
    std::copy(kDefaultLogoImage, kDefaultLogoImage + kLogoImageBytes, plan.logo.begin());
  plan.storedReleaser = StoredReleaserName(request.releaser.value_or(""));
  if (request.date) plan.moment.date = CheckedDate(*request.date);
  if (request.time) plan.moment.time = CheckedTime(*request.time);
  if (!request.date || !request.time) {
    ReleaseMoment fallback = DefaultMoment(request.sourceDateEpoch, request.now);
    if (!request.date) plan.moment.date = fallback.date;
    if (!request.time) plan.moment.time = fallback.time;
  }

  plan.entries = CollectEntries(request.sources, request.wordStreams);
  int64_t count = static_cast<int64_t>(plan.entries.size());
  if (count > static_cast<int64_t>(kMaxEntryCount))
    throw Refusal("the package has " + std::to_string(count) + " entries, and an installer holds at most " +
                  std::to_string(kMaxEntryCount) + "; split it into several packages");

  if (request.cellsPerEntry) {
    int cells = *request.cellsPerEntry;
    if (cells < 0) throw Refusal("--cells-per-entry must be 0 or more");
    if (count * cells > kProgressBarCells)
      throw Refusal("--cells-per-entry " + std::to_string(cells) + " with " + std::to_string(count) +
                    " entries needs " + std::to_string(count * cells) + " progress cells, but the bar has " +
                    std::to_string(kProgressBarCells) + "; give at most " +
                    std::to_string(kProgressBarCells / count));
    plan.cellsPerEntry = cells;
  } else {
    plan.cellsPerEntry = static_cast<int>(kProgressBarCells / count);
  }

  int64_t offset = 0;
  for (PlannedEntry& entry : plan.entries) {
    if (entry.kind != kFileEntry) continue;
    if (entry.size > kLargestInstaller)
      throw Refusal(Quoted(entry.name) + FromSource(entry.source) + " would take " + std::to_string(entry.size) +
                    " bytes in the archive; an entry holds at most " + std::to_string(kLargestInstaller));
    entry.offset = offset;
    offset += entry.size;
  }
  plan.archiveSize = offset;
  if (plan.archiveSize == 0)
    throw Refusal(
        "the package holds no file bytes, so the installer would end at once without installing anything; add "
        "a file that is not empty");

  plan.stub = templates.front();
  int64_t total = static_cast<int64_t>(plan.stub.image.size() + BlockBytesFor(static_cast<uint64_t>(count))) +
                  plan.archiveSize;
  if (total > kLargestInstaller)
    throw Refusal("the installer would be " + std::to_string(total) + " bytes (" +
                  std::to_string(plan.archiveSize) + " of archive); it reads itself with signed 32-bit "
                  "sizes, so it can be at most " + std::to_string(kLargestInstaller) +
                  " bytes: split the package");
  return plan;
}
