#include "pack/package_model.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include "pack/ansi_logo.h"
#include "pack/archive_encoder.h"
#include "pack/data_block.h"
#include "pack/default_logo.h"
#include "pack/dos_names.h"
#include "pack/info_program.h"
#include "pack/names.h"
#include "pack/refusal.h"

namespace fs = std::filesystem;

namespace {

// A real number as short as it reads: 4, 0.25, 0.0384615.
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

struct Item {
  PlannedEntry entry;    // its name as stored: the whole path for a directory
  std::string host;      // the host's name of its last component, in UTF-8
  std::string stored;    // that component as stored, before a word stream renames it
  std::string scope;     // stored name of the directory it lands in, empty at the top level
  int64_t fileSize = 0;
};

std::string Where(const std::string& scope) {
  return scope.empty() ? "the top level of the package" : "directory " + Quoted(HostName(scope));
}

std::string FromSource(const fs::path& source) { return " (from " + Quoted(source.string()) + ")"; }

struct HostFile {
  enum Type { Missing, File, Directory, Link, Special } type = Missing;
  int64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

HostFile Inspect(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw Refusal("cannot look at " + Quoted(path.string()) + ": " + std::strerror(errno));
  }
  HostFile file{HostFile::Special, 0, st.st_dev, st.st_ino};
  if (S_ISLNK(st.st_mode)) file.type = HostFile::Link;
  if (S_ISREG(st.st_mode)) file = {HostFile::File, static_cast<int64_t>(st.st_size), st.st_dev, st.st_ino};
  if (S_ISDIR(st.st_mode)) file.type = HostFile::Directory;
  return file;
}

// Without trailing "/", which would make the host follow a link to a directory.
std::string Trimmed(const std::string& source) {
  std::string trimmed = source;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

// Walks the sources into items, noting every refused one and going on with the rest.
class Collector {
 public:
  explicit Collector(const BuildRequest& request) : request_(request) {
    if (request.directory && Inspect(*request.directory).type != HostFile::Directory)
      throw Refusal("-C " + Quoted(*request.directory) + " is not a directory; give the directory the sources are in");
    if (request.output) {
      output_ = fs::weakly_canonical(fs::absolute(*request.output));
      HostFile existing = Inspect(output_);
      if (existing.type == HostFile::File) existingOutput_ = existing;
    }
  }

  std::vector<Item> Collect() {
    std::vector<Item> files;
    std::vector<std::pair<fs::path, Item>> directories;  // host path, entry
    for (const std::string& given : request_.sources) {
      std::string source = Trimmed(given);
      fs::path path = request_.directory && fs::path(source).is_relative() ? *request_.directory / fs::path(source)
                                                                          : fs::path(source);
      // "DIR/." packs what DIR holds at the top level, as tar packs "." after -C.
      bool contents = fs::path(source).filename() == ".";
      std::string relative = contents ? fs::path(source).parent_path().string() : source;
      if (Excluded(relative)) continue;
      HostFile file = Inspect(path);
      if (file.type == HostFile::Missing) {
        refusals_.Add("source " + Quoted(given) + (path.string() == given ? "" : " (" + Quoted(path.string()) + ")") +
                      " does not exist; check the path");
        continue;
      }
      if (!Acceptable(file, path)) continue;
      if (contents && file.type == HostFile::Directory) {
        RefuseOutputInside(path, relative);
        std::vector<std::string> subdirectories;
        ScanFiles(path, relative, "", files, subdirectories);
        for (const std::string& name : subdirectories) AddDirectory(path / name, Join(relative, name), name, directories);
        continue;
      }
      std::string name = fs::path(source).filename().string();
      if (file.type == HostFile::Directory) {
        RefuseOutputInside(path, relative);
        AddDirectory(path, relative, name, directories);
        continue;
      }
      std::optional<std::string> stored = StoredComponent(name, path);
      if (!stored) continue;
      files.push_back(FileItem(name, *stored, "", path, file));
    }
    // A directory entry moves where the files after it land, so top-level files go first.
    std::vector<Item> items = files;
    for (auto& [path, directory] : directories) ScanDirectory(path, directory, items);
    return items;
  }

  Refusals& refusals() { return refusals_; }

 private:
  static std::string Join(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
  }

  // As tar's --exclude: a pattern matches the path as given or any part of it
  // that starts after a "/", and "*" matches "/" too.
  bool Excluded(const std::string& relative) const {
    for (const std::string& pattern : request_.excludes) {
      size_t at = 0;
      while (true) {
        if (::fnmatch(pattern.c_str(), relative.c_str() + at, 0) == 0) return true;
        size_t slash = relative.find('/', at);
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
    }
    return false;
  }

  bool Acceptable(const HostFile& file, const fs::path& path) {
    if (file.type == HostFile::Link) {
      refusals_.Add(Quoted(path.string()) +
                    " is a symbolic link; zevpack never follows links: give the file or directory it points to");
      return false;
    }
    if (file.type == HostFile::Special) {
      refusals_.Add(Quoted(path.string()) +
                    " is not a regular file or directory (a FIFO, socket or device); leave it out");
      return false;
    }
    if (existingOutput_ && file.type == HostFile::File && file.device == existingOutput_->device &&
        file.inode == existingOutput_->inode) {
      refusals_.Add(Quoted(path.string()) + " is the installer being written (-o " + Quoted(*request_.output) +
                    "); leave it out, --exclude it, or write the installer elsewhere");
      return false;
    }
    return true;
  }

  // An installer not yet written into a source directory would be packed by the next build.
  void RefuseOutputInside(const fs::path& directory, const std::string& relative) {
    if (!request_.output || existingOutput_) return;
    std::error_code error;
    fs::path canonical = fs::canonical(directory, error);
    if (error) return;
    fs::path inside = output_.lexically_relative(canonical);
    if (inside.empty() || *inside.begin() == "..") return;
    if (Excluded(Join(relative, inside.string()))) return;
    refusals_.Add("the installer " + Quoted(*request_.output) + " would be written inside the source " +
                  Quoted(directory.string()) + ", so the next build would pack it; write it elsewhere or --exclude it");
  }

  // The name as stored, or nothing when it is refused.
  std::optional<std::string> StoredComponent(const std::string& name, const fs::path& source) {
    std::string stored;
    std::optional<std::string> problem = StoreName(name, stored);
    if (!problem) problem = NameProblem(stored);
    if (!problem) return stored;
    refusals_.Add(Quoted(name) + FromSource(source) + ": " + *problem);
    return std::nullopt;
  }

  static Item FileItem(const std::string& host, const std::string& stored, const std::string& scope,
                       const fs::path& path, const HostFile& file) {
    Item item;
    item.entry.name = stored;
    item.entry.source = path;
    item.host = host;
    item.stored = stored;
    item.scope = scope;
    item.fileSize = file.size;
    return item;
  }

  void AddDirectory(const fs::path& path, const std::string& relative, const std::string& name,
                    std::vector<std::pair<fs::path, Item>>& directories) {
    std::optional<std::string> stored = StoredComponent(name, path);
    if (!stored) return;
    Item directory;
    directory.entry.name = *stored;
    directory.entry.kind = kDirectoryEntry;
    directory.entry.source = path;
    directory.host = name;
    directory.stored = *stored;
    relatives_[path] = relative;
    directories.emplace_back(path, directory);
  }

  // The files of one directory into items, its sub-directories' names into subdirectories.
  void ScanFiles(const fs::path& path, const std::string& relative, const std::string& scope,
                 std::vector<Item>& items, std::vector<std::string>& subdirectories) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
      names.push_back(it->path().filename().string());
    if (error) {
      refusals_.Add("cannot read directory " + Quoted(path.string()) + ": " + error.message());
      return;
    }
    // Byte order, so the installer does not depend on the order the host lists them in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      fs::path child = path / name;
      if (Excluded(Join(relative, name))) continue;
      HostFile file = Inspect(child);
      if (file.type == HostFile::Missing) {
        refusals_.Add(Quoted(child.string()) + " vanished while the package was being read; build again");
        continue;
      }
      if (!Acceptable(file, child)) continue;
      if (file.type == HostFile::Directory) {
        subdirectories.push_back(name);
        continue;
      }
      std::optional<std::string> stored = StoredComponent(name, child);
      if (stored) items.push_back(FileItem(name, *stored, scope, child, file));
    }
  }

  void ScanDirectory(const fs::path& path, Item directory, std::vector<Item>& items) {
    const std::string entryName = directory.entry.name;
    if (entryName.size() > static_cast<size_t>(kMaxNameLength)) {
      refusals_.Add("the directory entry " + Quoted(HostName(entryName)) + FromSource(path) + " has " +
                    std::to_string(entryName.size()) + " characters, at most " + std::to_string(kMaxNameLength) +
                    " fit; shorten its path in the package");
      return;
    }
    items.push_back(directory);
    const std::string relative = relatives_[path];
    std::vector<std::string> subdirectories;
    ScanFiles(path, relative, entryName, items, subdirectories);
    for (const std::string& name : subdirectories) {
      fs::path child = path / name;
      std::optional<std::string> stored = StoredComponent(name, child);
      if (!stored) continue;
      // Sub-directories are named in their parent's scope, for the case check.
      Item sub;
      sub.entry.name = entryName + "\\" + *stored;
      sub.entry.kind = kDirectoryEntry;
      sub.entry.source = child;
      sub.host = name;
      sub.stored = *stored;
      sub.scope = entryName;
      relatives_[child] = Join(relative, name);
      ScanDirectory(child, sub, items);
    }
  }

  const BuildRequest& request_;
  fs::path output_;
  std::optional<HostFile> existingOutput_;
  std::map<fs::path, std::string> relatives_;  // a directory's path as the excludes see it
  Refusals refusals_;
};

std::string WordStreamKey(const Item& item) {
  return item.scope.empty() ? item.stored : item.scope + "\\" + item.stored;
}

void ApplyWordStreams(std::vector<Item>& items, const std::vector<std::string>& wordStreams, Refusals& refusals) {
  for (std::string wanted : wordStreams) {
    std::replace(wanted.begin(), wanted.end(), '/', '\\');
    std::string stored;
    Item* match = nullptr;
    if (!StoreName(wanted, stored))
      for (Item& item : items)
        if (item.entry.kind == kFileEntry && WordStreamKey(item) == stored) match = &item;
    if (match == nullptr) {
      refusals.Add("--word-stream " + Quoted(wanted) +
                   " names no file of the package; give the name the package stores, such as SETUP.C for a "
                   "top-level file or DIR\\SETUP.C for one in a directory");
      continue;
    }
    if (match->stored.back() != 'C') {
      refusals.Add("--word-stream " + Quoted(wanted) + FromSource(match->entry.source) +
                   ": the installer turns a word stream back into a file whose name ends in \"C\", so only "
                   "such names can be stored as word streams");
      continue;
    }
    if (match->entry.wordStream) continue;
    match->entry.wordStream = true;
    match->entry.name.back() = '_';
  }
}

void RefuseStrayWordStreamNames(const std::vector<Item>& items, Refusals& refusals) {
  for (const Item& item : items)
    if (item.entry.kind == kFileEntry && !item.entry.wordStream && item.stored.back() == '_')
      refusals.Add(Quoted(item.host) + FromSource(item.entry.source) +
                   ": the installer takes a file name ending in \"_\" for a word stream and would convert it; "
                   "rename the file");
}

void RefuseCaseClashes(const std::vector<Item>& items, Refusals& refusals) {
  struct Holder {
    std::string stored;
    std::string host;
    const Item* item;
  };
  std::map<std::pair<std::string, std::string>, Holder> taken;
  auto take = [&](const Item& item, const std::string& stored, const std::string& host) {
    auto key = std::make_pair(item.scope, FoldCase(stored));
    auto [it, fresh] = taken.try_emplace(key, Holder{stored, host, &item});
    if (fresh) return;
    const Holder& other = it->second;
    std::string sources = " (from " + Quoted(other.item->entry.source.string()) + " and " +
                          Quoted(item.entry.source.string()) + ")";
    if (other.stored == stored)
      refusals.Add(Quoted(host) + " comes twice in " + Where(item.scope) + sources + "; rename one of them");
    else
      refusals.Add(Quoted(other.host) + " and " + Quoted(host) + " in " + Where(item.scope) +
                   " differ only in case" + sources + "; the installer would write both to one file: rename one of them");
  };
  for (const Item& item : items) {
    if (item.entry.kind == kDirectoryEntry) {
      take(item, item.stored, item.host);
      continue;
    }
    take(item, item.entry.name, item.entry.wordStream ? HostName(item.entry.name) : item.host);
    // A word stream also takes the name it is converted to.
    if (item.entry.wordStream) take(item, item.stored, item.host);
  }
}

std::array<uint8_t, kLogoImageBytes> ReadLogo(const std::string& path) {
  return LoadLogoFile(path, "--logo " + Quoted(path));
}

// DOS writes only short names, of FAT's characters, that name no device, in
// capitals; with --short-names a name that is too long or holds what DOS does not
// write gets a short form instead. Directories are renamed before what they hold.
void MakeDosNames(std::vector<Item>& items, bool makeShort, std::vector<ShortenedName>& shortened, Refusals& refusals) {
  auto component = [](const Item& item) { return item.entry.kind == kDirectoryEntry ? item.stored : item.entry.name; };
  std::map<std::string, std::map<std::string, std::string>> shortForms;  // by the directory's stored name
  if (makeShort) {
    std::map<std::string, std::vector<std::string>> members;
    for (const Item& item : items) members[item.scope].push_back(component(item));
    for (const auto& [scope, names] : members) shortForms[scope] = ShortNames(names);
  }
  std::map<std::string, std::string> renamed;    // a directory's stored name, then as DOS gets it
  std::map<std::string, std::string> hostPaths;  // a directory's new name, then its host path
  for (Item& item : items) {
    const std::string scope = item.scope.empty() ? "" : renamed[item.scope];
    std::string name = component(item);
    const auto& forms = shortForms[item.scope];
    const auto shortForm = forms.find(name);
    const std::string hostPath = (scope.empty() ? "" : hostPaths[scope] + "/") + item.host;
    if (shortForm != forms.end() && item.entry.wordStream) {
      refusals.Add(Quoted(item.host) + FromSource(item.entry.source) +
                   ": a word stream needs a DOS name of its own, ending in \"C\", which the installer makes of "
                   "its \"_\"; rename it");
      continue;
    }
    if (shortForm != forms.end()) {
      item.entry.longName = name;
      name = shortForm->second;
      shortened.push_back({hostPath, HostName(scope.empty() ? name : scope + "\\" + name)});
    }
    name = FoldCase(name);
    const bool directory = item.entry.kind == kDirectoryEntry;
    if (directory) {
      const std::string path = scope.empty() ? name : scope + "\\" + name;
      renamed[item.entry.name] = path;
      hostPaths[path] = hostPath;
      item.entry.name = path;
    } else {
      item.entry.name = name;
    }
    // A directory's parents are items of their own, so only its last component is judged here.
    const size_t pathLength = directory || scope.empty() ? item.entry.name.size() : scope.size() + 1 + name.size();
    std::optional<std::string> problem = DosNameProblem(name);
    if (!problem) problem = DosPathProblem(pathLength);
    if (problem) refusals.Add(Quoted(item.host) + FromSource(item.entry.source) + ": " + *problem);
  }
}

// zevpack's own ZEV-INFO.EXE goes last among the top-level files, where one from the sources would be.
void AddInfoProgram(const BuildRequest& request, std::span<const StubTemplate> infoPrograms, std::vector<Item>& items,
                    Refusals& refusals) {
  const std::string option = "--info-text " + Quoted(*request.infoText);
  for (const Item& item : items)
    if (item.scope.empty() && item.entry.kind != kDirectoryEntry && FoldCase(item.stored) == kInfoProgramName) {
      refusals.Add(option + " puts in a ZEV-INFO.EXE of zevpack's own, and " + Quoted(item.entry.source.string()) +
                   " is one too; leave out one of them");
      return;
    }
  Item item;
  item.entry.name = item.stored = item.host = kInfoProgramName;
  item.entry.source = *request.infoText;
  try {
    item.entry.contents = InfoProgramWithText(request.target, *request.infoText, infoPrograms);
  } catch (const Refusal& refusal) {
    refusals.Add(refusal.what());
    return;
  }
  item.fileSize = static_cast<int64_t>(item.entry.contents.size());
  const auto firstDirectory =
      std::find_if(items.begin(), items.end(), [](const Item& i) { return i.entry.kind == kDirectoryEntry; });
  items.insert(firstDirectory, item);
}

// The installer runs a top-level ZEV-INFO.EXE once it has unpacked: one it cannot
// run is refused for DOS, where it would hang the machine, and warned of for Linux.
void CheckInfoProgram(const BuildRequest& request, const std::vector<Item>& items, Refusals& refusals,
                      std::vector<std::string>& warnings) {
  for (const Item& item : items) {
    if (!item.scope.empty() || item.entry.kind == kDirectoryEntry || !item.entry.contents.empty() ||
        FoldCase(item.stored) != kInfoProgramName)
      continue;
    std::vector<uint8_t> first(4);
    std::ifstream in(item.entry.source, std::ios::binary);
    in.read(reinterpret_cast<char*>(first.data()), static_cast<std::streamsize>(first.size()));
    first.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const std::optional<std::string> mismatch = InfoProgramMismatch(request.target, first);
    if (!mismatch) continue;
    const std::string message = Quoted(item.host) + FromSource(item.entry.source) + ": " + *mismatch;
    if (request.target == "dos")
      refusals.Add(message);
    else
      warnings.push_back(message);
  }
}

}  // namespace

std::vector<PlannedEntry> CollectEntries(const BuildRequest& request, std::vector<ShortenedName>* shortened,
                                         std::span<const StubTemplate> infoPrograms,
                                         std::vector<std::string>* warnings) {
  Collector collector(request);
  std::vector<Item> items = collector.Collect();
  Refusals& refusals = collector.refusals();
  if (request.infoText) AddInfoProgram(request, infoPrograms, items, refusals);
  std::vector<std::string> infoWarnings;
  CheckInfoProgram(request, items, refusals, infoWarnings);
  if (warnings) warnings->insert(warnings->end(), infoWarnings.begin(), infoWarnings.end());
  ApplyWordStreams(items, request.wordStreams, refusals);
  RefuseStrayWordStreamNames(items, refusals);
  RefuseCaseClashes(items, refusals);
  std::vector<ShortenedName> madeShort;
  if (request.target == "dos") MakeDosNames(items, request.shortNames, madeShort, refusals);
  for (const Item& item : items)
    if (item.entry.wordStream ? item.fileSize > kLargestInstaller / 2 : item.fileSize > kLargestInstaller)
      refusals.Add(Quoted(item.host) + FromSource(item.entry.source) + " would take " +
                   std::to_string(item.entry.wordStream ? 2 * item.fileSize : item.fileSize) +
                   " bytes in the archive; an entry holds at most " + std::to_string(kLargestInstaller));
  refusals.ThrowIfAny();
  if (shortened) *shortened = madeShort;

  std::vector<PlannedEntry> entries;
  for (Item& item : items) {
    item.entry.size = item.entry.wordStream ? 2 * item.fileSize : item.fileSize;
    entries.push_back(item.entry);
  }
  return entries;
}

namespace {

// The largest step with entryCount x step <= 25 as the stub multiplies it, not only on paper.
double LargestCellsPerEntry(int64_t entryCount) {
  double cells = static_cast<double>(kProgressBarCells) / static_cast<double>(entryCount);
  while (static_cast<double>(entryCount) * cells > kProgressBarCells) cells = std::nextafter(cells, 0.0);
  return cells;
}

}  // namespace

double DefaultCellsPerEntry(int64_t entryCount) {
  if (entryCount <= 0) return kProgressBarCells;
  if (entryCount <= kProgressBarCells) return static_cast<double>(kProgressBarCells / entryCount);
  return LargestCellsPerEntry(entryCount);
}

PackagePlan PlanPackage(const BuildRequest& request, const std::vector<StubTemplate>& templates,
                        std::span<const StubTemplate> infoPrograms) {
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

  if (request.shortNames && request.target != "dos")
    throw Refusal("--short-names makes DOS short names, and the target is " + request.target + "; add --target dos");
  plan.entries = CollectEntries(request, &plan.shortenedNames, infoPrograms, &plan.warnings);
  int64_t count = static_cast<int64_t>(plan.entries.size());
  if (count > static_cast<int64_t>(kMaxEntryCount))
    throw Refusal("the package has " + std::to_string(count) + " entries, and an installer holds at most " +
                  std::to_string(kMaxEntryCount) + "; split it into several packages");

  if (request.cellsPerEntry) {
    double cells = *request.cellsPerEntry;
    if (!(cells >= 0 && cells <= kProgressBarCells))
      throw Refusal("--cells-per-entry takes a number from 0 to " + std::to_string(kProgressBarCells));
    if (static_cast<double>(count) * cells > kProgressBarCells)
      throw Refusal("--cells-per-entry " + NumberText(cells) + " with " + std::to_string(count) + " entries needs " +
                    NumberText(static_cast<double>(count) * cells) + " progress cells, but the bar has " +
                    std::to_string(kProgressBarCells) + "; give at most " + NumberText(LargestCellsPerEntry(count)));
    if (static_cast<double>(count) * cells < 1)
      plan.warnings.push_back("--cells-per-entry " + NumberText(cells) + " with " + std::to_string(count) +
                              (count == 1 ? " entry" : " entries") +
                              " draws no progress cell before the end, so the bar stands still while the "
                              "installer unpacks; leave the option out for a bar that moves");
    plan.cellsPerEntry = cells;
  } else {
    plan.cellsPerEntry = DefaultCellsPerEntry(count);
  }

  int64_t offset = 0;
  for (PlannedEntry& entry : plan.entries) {
    if (entry.kind != kFileEntry) continue;
    entry.offset = offset;
    offset += entry.size;
  }
  plan.archiveSize = offset;
  if (plan.archiveSize == 0)
    throw Refusal(
        "the package holds no file bytes, so the installer would end at once without installing anything; add "
        "a file that is not empty");

  const auto stub = std::find_if(templates.begin(), templates.end(),
                                 [&](const StubTemplate& t) { return t.target == request.target; });
  if (stub == templates.end()) throw Refusal("zevpack holds no stub template for the target " + Quoted(request.target));
  plan.stub = *stub;
  if (request.compression == "deflate") {
    plan.codec = kDeflateCodec;
    plan.windowBits = kDeflateWindowBits;
  } else if (request.compression == "none") {
    plan.codec = kStoredCodec;
    plan.windowBits = 0;
  } else {
    throw Refusal("--compress takes deflate or none, not " + Quoted(request.compression));
  }
  int64_t total = static_cast<int64_t>(plan.stub.image.size() + BlockBytesFor(static_cast<uint64_t>(count))) +
                  plan.archiveSize;
  if (total > kLargestInstaller)
    throw Refusal("the installer would be " + std::to_string(total) + " bytes (" +
                  std::to_string(plan.archiveSize) + " of archive); it reads itself with signed 32-bit "
                  "sizes, so it can be at most " + std::to_string(kLargestInstaller) +
                  " bytes: split the package");
  return plan;
}
