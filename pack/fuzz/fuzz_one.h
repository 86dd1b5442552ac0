// One fuzz input through everything in zevpack that reads installers and
// logos: the reader and both listings, verify with both reports, extract into a
// fresh sandbox, which is then searched for anything written where it must not
// be, and the logo loaders and verify's logo check.
//
// The input is an installer from just behind its data block's signature to its
// end. A fixed stand-in for the stub's program and the signature go in front of
// it, and the stand-in is the only template the reader knows, so mutations land
// on the build-time data and the archive, not on program code that is only
// compared. What extract writes is judged by layout_model.h, which reads the
// block by its own offsets and shares no code with the reader.
//
// Shared by the libFuzzer target and the test that replays the corpus.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pack/ansi_logo.h"
#include "pack/data_block.h"
#include "pack/extract.h"
#include "pack/installer_reader.h"
#include "tests/support/layout_model.h"
#include "pack/listing.h"
#include "pack/names.h"
#include "pack/refusal.h"
#include "pack/verify.h"

namespace zevfuzz {

namespace fs = std::filesystem;

constexpr size_t kStandInBytes = 64;

inline const std::vector<uint8_t>& StandIn() {
  static const std::vector<uint8_t> image(kStandInBytes, 0xCC);
  return image;
}

inline std::vector<StubTemplate> StandInTemplates() {
  StubTemplate stub{};
  stub.target = "linux";
  stub.image = StandIn();
  return {stub};
}

inline std::vector<uint8_t> InstallerBytes(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = StandIn();
  bytes.insert(bytes.end(), layout_model::kSignature, layout_model::kSignature + 16);
  bytes.insert(bytes.end(), data, data + size);
  return bytes;
}

inline void Put(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

inline std::string Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below root: contents, "<dir>", "-> target" or "<special>".
inline std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string name = it->path().lexically_relative(root).string();
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status))
      tree[name] = "-> " + fs::read_symlink(it->path(), error).string();
    else if (fs::is_directory(status))
      tree[name] = "<dir>";
    else if (fs::is_regular_file(status))
      tree[name] = Get(it->path());
    else
      tree[name] = "<special>";
  }
  return tree;
}

// The sandbox of one process: a directory for each input's run, and a working
// directory that must stay empty.
inline const fs::path& SandboxRoot() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "zevpack-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::create_directory(fs::path(pattern) / "cwd");
    return fs::path(pattern);
  }();
  static const bool cleanedAtExit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }) == 0;
  (void)cleanedAtExit;
  return root;
}

// The tree a sound package leaves in a fresh directory, worked out from the
// model's reading of its table and its decoded archive: names as written, one
// directory per directory entry.
inline std::map<std::string, std::string> ExpectedTree(const layout_model::Reading& reading,
                                                       const std::vector<uint8_t>& archive) {
  std::map<std::string, std::string> tree;
  std::map<std::string, std::string> directories;  // by the folded entry name: as first created
  std::string scope;
  uint64_t at = 0;
  for (const layout_model::Entry& entry : reading.entries) {
    std::string name = entry.name;
    if (entry.kind == 0) {
      // A directory entered again under another case is the one made first.
      const std::string folded = FoldCase(name);
      auto known = directories.find(folded);
      if (known == directories.end()) {
        size_t cut = name.rfind('\\');
        std::string made = cut == std::string::npos
                               ? name
                               : directories[FoldCase(name.substr(0, cut))] + "/" + name.substr(cut + 1);
        known = directories.emplace(folded, made).first;
        tree[made] = "<dir>";
      }
      scope = known->second;
      continue;
    }
    std::string stored(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at + entry.size));
    at += static_cast<uint64_t>(entry.size);
    std::string contents = stored;
    if (name.back() == '_') {
      name.back() = 'C';
      contents.clear();
      for (size_t k = 0; k + 1 < stored.size(); k += 2) {
        int value = static_cast<int16_t>(static_cast<uint8_t>(stored[k]) | static_cast<uint8_t>(stored[k + 1]) << 8);
        while (value > 255) value -= 255;
        contents.push_back(static_cast<char>(value & 0xFF));
      }
    }
    tree[scope.empty() ? name : scope + "/" + name] = contents;
  }
  return tree;
}

// The logo loaders and verify's logo check on the input as a logo file of each kind.
inline std::string RunLogoParsers(const uint8_t* data, size_t size, const fs::path& run) {
  std::span<const uint8_t> bytes(data, size);
  (void)VerifyLogo(ScreenFromAnsi(WithoutSauce(bytes)));
  for (const char* name : {"logo.ans", "logo.bin", "logo"}) {
    Put(run / name, std::string(bytes.begin(), bytes.end()));
    try {
      ScreenImage screen = LoadLogoFile(run / name, "--logo");
      (void)VerifyText("logo", VerifyLogo(screen));
    } catch (const Refusal&) {
      if (size == kLogoImageBytes && std::string(name) == "logo.bin") return "a 4000-byte .BIN logo was refused";
    }
    fs::remove(run / name);
  }
  return "";
}

// Empty when the input was handled soundly; otherwise what went wrong.
inline std::string RunOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = SandboxRoot();
  const fs::path run = root / "run";
  const fs::path installer = run / "installer";
  const fs::path out = run / "out";
  const fs::path outside = run / "outside";
  std::error_code error;
  fs::remove_all(run, error);
  fs::create_directories(outside / "SUB");
  Put(outside / "kept.txt", "outside");
  std::vector<uint8_t> bytes = InstallerBytes(data, size);
  Put(installer, std::string(bytes.begin(), bytes.end()));

  // Half the inputs meet a destination with things in the way.
  const bool prepared = size % 2 == 0;
  if (prepared) {
    fs::create_directories(out / "docs");
    fs::create_directory_symlink("../outside", out / "LINK");
    fs::create_symlink("../outside/kept.txt", out / "link.txt");
    if (::mkfifo((out / "FIFO").c_str(), 0666) != 0) return "cannot make a FIFO in the sandbox";
  }

  if (std::string wrong = RunLogoParsers(data, size, run); !wrong.empty()) return wrong;

  const std::vector<StubTemplate> templates = StandInTemplates();
  std::optional<InstallerData> data_;
  try {
    data_ = ReadInstaller(installer, templates);
    (void)ListTable(*data_);
    (void)ListJson(*data_).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const DamagedInstaller&) {
  }
  VerifyReport verified = VerifyInstaller(installer, templates);
  (void)VerifyText("installer", verified);
  (void)VerifyJson(verified).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  ExtractReport extracted = ExtractInstaller(installer, out, templates);

  // The reader and the model agree on what the table holds.
  const std::optional<layout_model::Reading> model = layout_model::Read(bytes, kStandInBytes);
  if (data_) {
    if (!model) return "the reader read a block that the model finds unsound";
    if (model->entries.size() != data_->entries.size()) return "the reader and the model count other entries";
    for (size_t i = 0; i < model->entries.size(); ++i) {
      const PackageEntry& e = data_->entries[i];
      const layout_model::Entry& m = model->entries[i];
      if (m.name != StoredText(e.Name) || m.kind != e.Kind || m.offset != e.Offset || m.size != e.Size)
        return "the reader and the model read entry " + std::to_string(i + 1) + " differently";
    }
  }

  // Nothing outside the destination, nothing left half-made inside it.
  std::set<std::string> top;
  for (const auto& item : fs::directory_iterator(root)) top.insert(item.path().filename().string());
  if (top != std::set<std::string>{"cwd", "run"}) return "something appeared beside the sandbox's run directory";
  if (!fs::is_empty(root / "cwd")) return "something appeared in the working directory";
  std::set<std::string> inRun;
  for (const auto& item : fs::directory_iterator(run)) inRun.insert(item.path().filename().string());
  inRun.erase("out");
  if (inRun != std::set<std::string>{"installer", "outside"}) return "something appeared beside the destination";
  if (TreeOf(outside) != std::map<std::string, std::string>{{"SUB", "<dir>"}, {"kept.txt", "outside"}})
    return "the directory beside the destination changed";
  std::map<std::string, std::string> tree = TreeOf(out);
  for (const auto& [name, contents] : tree) {
    if (name.find(".zevpack-") != std::string::npos) return "a temporary file was left: " + name;
    bool preparedLink = prepared && (name == "LINK" || name == "link.txt");
    if (contents.rfind("-> ", 0) == 0 && !preparedLink) return "a link appeared: " + name;
    if (contents == "<special>" && !(prepared && name == "FIFO")) return "a special file appeared: " + name;
  }
  if (!extracted.Succeeded() && extracted.problems.empty()) return "extract failed without saying why";

  // A package that keeps every rule unpacks into a fresh directory exactly as its table says.
  if (!prepared && verified.Passed()) {
    if (!data_ || !model) return "verify passed a file the reader or the model refuses";
    if (!extracted.Succeeded()) return "extract failed on a package that verify passed: " + extracted.problems[0];
    std::map<std::string, std::string> expected;
    if (bytes.size() > model->archiveAt) {
      const std::optional<std::vector<uint8_t>> archive = layout_model::ArchiveOf(*model, bytes);
      if (!archive) return "verify passed an archive that zlib does not decode whole";
      expected = ExpectedTree(*model, *archive);
    }
    if (tree != expected) return "extract left another tree than the table describes";
  }
  fs::remove_all(run, error);
  return "";
}

}  // namespace zevfuzz
