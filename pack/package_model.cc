#include "pack/package_model.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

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
  int64_t scope = -1;    // index of the directory item it lands in; -1 at the top level
  int64_t fileSize = 0;
};

// The stored name of the directory the item lands in, empty at the top level.
std::string ScopeName(const std::vector<Item>& items, const Item& item) {
  return item.scope < 0 ? std::string() : items[static_cast<size_t>(item.scope)].entry.name;
}

std::string Where(const std::vector<Item>& items, const Item& item) {
  return item.scope < 0 ? "the top level of the package" : "directory " + Quoted(HostName(ScopeName(items, item)));
}

std::string FromSource(const std::string& source) { return " (from " + Quoted(source) + ")"; }

struct HostFile {
  enum Type { Missing, File, Directory, Link, DanglingLink, LinkLoop, Special } type = Missing;
  int64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool executable = false;   // any execute bit
  bool throughLink = false;  // reached by following a symbolic link
};

// With follow, what a symbolic link points to, as cp -L and tar -h take it.
HostFile Inspect(const fs::path& path, bool follow = false) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw Refusal("cannot look at " + Quoted(path.string()) + ": " + std::strerror(errno));
  }
  const bool link = S_ISLNK(st.st_mode);
  if (link && follow && stat(path.c_str(), &st) != 0) {
    if (errno == ELOOP) return {HostFile::LinkLoop};
    if (errno == ENOENT || errno == ENOTDIR) return {HostFile::DanglingLink};
    throw Refusal("cannot look at " + Quoted(path.string()) + ": " + std::strerror(errno));
  }
  HostFile file{HostFile::Special, 0, st.st_dev, st.st_ino};
  file.throughLink = link && follow;
  if (S_ISLNK(st.st_mode)) file.type = HostFile::Link;
  if (S_ISREG(st.st_mode)) {
    file.type = HostFile::File;
    file.size = static_cast<int64_t>(st.st_size);
    file.executable = (st.st_mode & 0111) != 0;
  }
  if (S_ISDIR(st.st_mode)) file.type = HostFile::Directory;
  return file;
}

// Without trailing "/", which would make the host follow a link to a directory.
std::string Trimmed(const std::string& source) {
  std::string trimmed = source;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

// A directory on the way down, to tell a loop through symbolic links.
struct Ancestor {
  dev_t device;
  ino_t inode;
  std::string path;
};
using Ancestry = std::vector<Ancestor>;

// Where a directory entry's directory stands: its path as the excludes see it, and
// the directories above it (itself last).
struct DirectoryPlace {
  std::string relative;
  Ancestry ancestry;
};

// Walks the sources into items, noting every refused one and going on with the rest.
class Collector {
 public:
  explicit Collector(const BuildRequest& request)
      : request_(request), refusals_(request.everyRefusal ? SIZE_MAX : kRefusalsShown) {
    if (request.directory && Inspect(*request.directory).type != HostFile::Directory)
      throw Refusal("-C " + Quoted(*request.directory) + " is not a directory; give the directory the sources are in");
    if (request.output) {
      output_ = fs::weakly_canonical(fs::absolute(*request.output));
      HostFile existing = Inspect(output_);
      if (existing.type == HostFile::File) existingOutput_ = existing;
    }
  }

  std::vector<Item> Collect() {
    std::vector<Item> items;
    std::vector<std::pair<Item, DirectoryPlace>> directories;  // to scan once the top-level files are in
    // Each source once: the same file or directory under the same name, however the path is spelled.
    std::map<std::tuple<dev_t, ino_t, bool, std::string>, std::string> given;
    for (const std::string& source : request_.sources) {
      std::string trimmed = Trimmed(source);
      fs::path path = request_.directory && fs::path(trimmed).is_relative() ? *request_.directory / fs::path(trimmed)
                                                                            : fs::path(trimmed);
      // "DIR/." packs what DIR holds at the top level, as tar packs "." after -C.
      bool contents = fs::path(trimmed).filename() == ".";
      std::string relative = contents ? fs::path(trimmed).parent_path().string() : trimmed;
      if (Excluded(relative)) continue;
      HostFile file = Inspect(path, request_.dereference);
      if (file.type == HostFile::Missing) {
        refusals_.Add("source " + Quoted(source) + (path.string() == source ? "" : " (" + Quoted(path.string()) + ")") +
                      " does not exist; check the path");
        continue;
      }
      if (!Acceptable(file, path)) continue;
      auto [earlier, fresh] =
          given.try_emplace({file.device, file.inode, contents, fs::path(trimmed).filename().string()}, source);
      if (!fresh) {
        refusals_.Add("source " + Quoted(source) +
                      (earlier->second == source ? " is given twice" : " is " + Quoted(earlier->second) + " again") +
                      "; give it once");
        continue;
      }
      if (contents && file.type == HostFile::Directory) {
        RefuseOutputInside(path, relative);
        std::vector<std::pair<std::string, HostFile>> subdirectories;
        Ancestry ancestry{{file.device, file.inode, path.string()}};
        ScanFiles(path, relative, -1, ancestry, items, subdirectories);
        for (const auto& [name, sub] : subdirectories)
          AddDirectory(path / name, Join(relative, name), name, sub, ancestry, directories);
        continue;
      }
      std::string name = fs::path(trimmed).filename().string();
      if (file.type == HostFile::Directory) {
        RefuseOutputInside(path, relative);
        AddDirectory(path, relative, name, file, {}, directories);
        continue;
      }
      std::optional<std::string> stored = StoredComponent(name, path);
      if (!stored) continue;
      items.push_back(FileItem(name, *stored, -1, path, file));
    }
    // A directory entry moves where the files after it land, so top-level files go first.
    for (auto& [directory, place] : directories) ScanDirectory(std::move(directory), place, items);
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
    switch (file.type) {
      case HostFile::Link:
        refusals_.Add(Quoted(path.string()) +
                      " is a symbolic link; give -L (--dereference) to pack what it points to, or leave it out");
        return false;
      case HostFile::DanglingLink:
        refusals_.Add(Quoted(path.string()) + " is a symbolic link to nothing; mend the link, or leave it out");
        return false;
      case HostFile::LinkLoop:
        refusals_.Add(Quoted(path.string()) +
                      " is a symbolic link that leads back to itself; mend the link, or leave it out");
        return false;
      case HostFile::Special:
        refusals_.Add(Quoted(path.string()) +
                      " is not a regular file or directory (a FIFO, socket or device); leave it out");
        return false;
      default:
        break;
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

  Item FileItem(const std::string& host, const std::string& stored, int64_t scope, const fs::path& path,
                const HostFile& file) const {
    Item item;
    item.entry.name = stored;
    // DOS keeps no execute bits; its installer knows only kinds 0 and 1.
    item.entry.kind = file.executable && request_.target == "linux" ? kExecutableEntry : kFileEntry;
    item.entry.source = path.string();
    item.entry.throughLink = file.throughLink;
    item.host = host;
    item.stored = stored;
    item.scope = scope;
    item.fileSize = file.size;
    return item;
  }

  // ancestry: the directories above it, with nothing for a source directory.
  void AddDirectory(const fs::path& path, const std::string& relative, const std::string& name, const HostFile& file,
                    const Ancestry& ancestry, std::vector<std::pair<Item, DirectoryPlace>>& directories) {
    std::optional<std::string> stored = StoredComponent(name, path);
    if (!stored) return;
    Item directory;
    directory.entry.name = *stored;
    directory.entry.kind = kDirectoryEntry;
    directory.entry.source = path.string();
    directory.host = name;
    directory.stored = *stored;
    DirectoryPlace place{relative, ancestry};
    place.ancestry.push_back({file.device, file.inode, path.string()});
    directories.emplace_back(std::move(directory), std::move(place));
  }

  // The files of one directory into items, its sub-directories into subdirectories.
  void ScanFiles(const fs::path& path, const std::string& relative, int64_t scope, const Ancestry& ancestry,
                 std::vector<Item>& items, std::vector<std::pair<std::string, HostFile>>& subdirectories) {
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
      HostFile file = Inspect(child, request_.dereference);
      if (file.type == HostFile::Missing) {
        refusals_.Add(Quoted(child.string()) + " vanished while the package was being read; build again");
        continue;
      }
      if (!Acceptable(file, child)) continue;
      if (file.type == HostFile::Directory) {
        auto above = std::find_if(ancestry.begin(), ancestry.end(),
                                  [&](const Ancestor& a) { return a.device == file.device && a.inode == file.inode; });
        if (above != ancestry.end())
          refusals_.Add(Quoted(child.string()) + " leads back to " + Quoted(above->path) +
                        ", a loop of symbolic links; leave it out or --exclude it");
        else
          subdirectories.emplace_back(name, file);
        continue;
      }
      std::optional<std::string> stored = StoredComponent(name, child);
      if (stored) items.push_back(FileItem(name, *stored, scope, child, file));
    }
  }

  void ScanDirectory(Item directory, const DirectoryPlace& place, std::vector<Item>& items) {
    const fs::path path = directory.entry.source;
    const std::string entryName = directory.entry.name;
    if (entryName.size() > static_cast<size_t>(kMaxNameLength)) {
      refusals_.Add("the directory entry " + Quoted(HostName(entryName)) + FromSource(path) + " has " +
                    std::to_string(entryName.size()) + " characters, at most " + std::to_string(kMaxNameLength) +
                    " fit; shorten its path in the package");
      return;
    }
    const auto self = static_cast<int64_t>(items.size());
    items.push_back(std::move(directory));
    std::vector<std::pair<std::string, HostFile>> subdirectories;
    ScanFiles(path, place.relative, self, place.ancestry, items, subdirectories);
    for (const auto& [name, file] : subdirectories) {
      fs::path child = path / name;
      std::optional<std::string> stored = StoredComponent(name, child);
      if (!stored) continue;
      // Sub-directories are named in their parent's scope, for the case check.
      Item sub;
      sub.entry.name = entryName + "\\" + *stored;
      sub.entry.kind = kDirectoryEntry;
      sub.entry.source = child.string();
      sub.host = name;
      sub.stored = *stored;
      sub.scope = self;
      DirectoryPlace subPlace{Join(place.relative, name), place.ancestry};
      subPlace.ancestry.push_back({file.device, file.inode, child.string()});
      ScanDirectory(std::move(sub), subPlace, items);
    }
  }

  const BuildRequest& request_;
  fs::path output_;
  std::optional<HostFile> existingOutput_;
  Refusals refusals_;
};

std::string WordStreamKey(const std::vector<Item>& items, const Item& item) {
  return item.scope < 0 ? item.stored : ScopeName(items, item) + "\\" + item.stored;
}

void ApplyWordStreams(std::vector<Item>& items, const std::vector<std::string>& wordStreams, Refusals& refusals) {
  for (std::string wanted : wordStreams) {
    std::replace(wanted.begin(), wanted.end(), '/', '\\');
    std::string stored;
    Item* match = nullptr;
    if (!StoreName(wanted, stored))
      for (Item& item : items)
        if (item.entry.kind != kDirectoryEntry && WordStreamKey(items, item) == stored) match = &item;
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
    // The conversion makes a new file, with the mode of any file the installer makes.
    match->entry.kind = kFileEntry;
    match->entry.name.back() = '_';
  }
}

void RefuseStrayWordStreamNames(const std::vector<Item>& items, Refusals& refusals) {
  for (const Item& item : items)
    if (item.entry.kind != kDirectoryEntry && !item.entry.wordStream && item.stored.back() == '_')
      refusals.Add(Quoted(item.host) + FromSource(item.entry.source) +
                   ": the installer takes a file name ending in \"_\" for a word stream and would convert it; "
                   "rename the file");
}

void RefuseCaseClashes(const std::vector<Item>& items, Refusals& refusals) {
  // Which name of the item: a word stream takes its stored one and the one it is converted to.
  struct Holder {
    const Item* item;
    bool converted;
  };
  auto stored = [](const Holder& h) {
    return h.converted || h.item->entry.kind == kDirectoryEntry ? h.item->stored : h.item->entry.name;
  };
  auto host = [](const Holder& h) {
    return h.item->entry.wordStream && !h.converted ? HostName(h.item->entry.name) : h.item->host;
  };
  // Sorted by a hash of the name as the installer sees it: a few bytes per entry,
  // where a map of the names would hold a copy of each.
  struct Key {
    size_t hash;
    Holder holder;
  };
  auto keyOf = [&](const Holder& h) {
    const size_t folded = std::hash<std::string>{}(FoldCase(stored(h)));
    return Key{folded ^ (std::hash<int64_t>{}(h.item->scope) * 0x9E3779B97F4A7C15ull), h};
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const Item& item : items) {
    keys.push_back(keyOf({&item, false}));
    if (item.entry.wordStream) keys.push_back(keyOf({&item, true}));
  }
  // Equal hashes in item order, so the first of two names holds it.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.hash < b.hash; });
  std::vector<std::pair<Holder, Holder>> clashes;  // the later name, and the one that holds it
  for (size_t run = 0; run < keys.size();) {
    size_t end = run + 1;
    while (end < keys.size() && keys[end].hash == keys[run].hash) ++end;
    for (size_t k = run + 1; k < end; ++k)
      for (size_t earlier = run; earlier < k; ++earlier) {
        const Holder& a = keys[earlier].holder;
        const Holder& b = keys[k].holder;
        if (a.item->scope == b.item->scope && FoldCase(stored(a)) == FoldCase(stored(b))) {
          clashes.emplace_back(b, a);
          break;
        }
      }
    run = end;
  }
  std::stable_sort(clashes.begin(), clashes.end(),
                   [](const auto& a, const auto& b) { return a.first.item < b.first.item; });
  for (const auto& [holder, other] : clashes) {
    const Item& item = *holder.item;
    std::string sources = " (from " + Quoted(other.item->entry.source) + " and " + Quoted(item.entry.source) + ")";
    if (stored(other) == stored(holder))
      refusals.Add(Quoted(host(holder)) + " comes twice in " + Where(items, item) + sources + "; rename one of them");
    else
      refusals.Add(Quoted(host(other)) + " and " + Quoted(host(holder)) + " in " + Where(items, item) +
                   " differ only in case" + sources +
                   "; the installer would write both to one file: rename one of them");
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
  std::map<int64_t, std::map<std::string, std::string>> shortForms;  // by the directory's item
  if (makeShort) {
    std::map<int64_t, std::vector<std::string>> members;
    for (const Item& item : items) members[item.scope].push_back(component(item));
    for (const auto& [scope, names] : members) shortForms[scope] = ShortNames(names);
  }
  std::map<std::string, std::string> hostPaths;  // a directory's new name, then its host path
  for (Item& item : items) {
    // A directory is renamed before what it holds, so its item already has its DOS name.
    const std::string scope = item.scope < 0 ? "" : items[static_cast<size_t>(item.scope)].entry.name;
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
    if (item.scope < 0 && item.entry.kind != kDirectoryEntry && FoldCase(item.stored) == kInfoProgramName) {
      refusals.Add(option + " puts in a ZEV-INFO.EXE of zevpack's own, and " + Quoted(item.entry.source) +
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
  const int64_t at = firstDirectory - items.begin();
  items.insert(firstDirectory, item);
  // Items name their directory by its place, which the insertion moved on by one.
  for (Item& moved : items)
    if (moved.scope >= at) ++moved.scope;
}

// The installer runs a top-level ZEV-INFO.EXE once it has unpacked: one it cannot
// run is refused for DOS, where it would hang the machine, and warned of for Linux.
void CheckInfoProgram(const BuildRequest& request, const std::vector<Item>& items, Refusals& refusals,
                      std::vector<std::string>& warnings) {
  for (const Item& item : items) {
    if (item.scope >= 0 || item.entry.kind == kDirectoryEntry || !item.entry.contents.empty() ||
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
  entries.reserve(items.size());
  for (Item& item : items) {
    item.entry.size = item.entry.wordStream ? 2 * item.fileSize : item.fileSize;
    entries.push_back(std::move(item.entry));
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
    if (entry.kind == kDirectoryEntry) continue;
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
