// What an installer will hold, worked out from the sources and options before
// anything is written. Every refusal of a build happens here.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/release.h"
#include "pack/stub_template.h"
#include "unpack/package_layout.h"

// The installer keeps offsets, sizes and its own file length in signed 32 bits.
constexpr int64_t kLargestInstaller = 2147483647;

struct BuildRequest {
  std::vector<std::string> sources;
  std::vector<std::string> wordStreams;
  std::vector<std::string> excludes;  // shell patterns on the source paths as given
  std::optional<std::string> directory;  // -C: relative sources are taken from there
  std::optional<std::string> output;  // the installer, never packed into itself
  std::optional<std::string> logoPath;
  std::optional<std::string> releaser;
  std::optional<std::string> date;
  std::optional<std::string> time;
  std::optional<double> cellsPerEntry;
  std::optional<std::string> sourceDateEpoch;
  std::time_t now = 0;
  std::string target = "linux";  // the template the installer starts with
  bool dereference = false;      // -L: pack what symbolic links point to
  bool everyRefusal = false;     // name every refused source, not only the first kRefusalsShown
  std::string compression = "deflate";  // or "none": the archive as it is
  bool shortNames = false;       // DOS: a short form for every name that is not one
  std::optional<std::string> infoText;  // a text zevpack's own ZEV-INFO.EXE shows
};

// A name --short-names made short, as host path and as the installer writes it.
struct ShortenedName {
  std::string longPath;
  std::string shortPath;
};

// One per entry, held for the whole build: the small fields share one word.
struct PlannedEntry {
  std::string name;  // as stored, in code page 437: a word stream's ends in "_"
  int64_t size = 0;  // bytes in the archive, two per byte of a word stream's file
  int64_t offset = 0;
  std::string source;  // the host file or directory it comes from (a path object per entry costs much more)
  uint8_t kind = kFileEntry;
  bool wordStream = false;
  std::string longName;           // the long last component a short name was made from, stored
  std::vector<uint8_t> contents;  // made by zevpack: written instead of a source file
  bool throughLink = false;  // source is a symbolic link, followed on purpose
};

struct PackagePlan {
  std::vector<PlannedEntry> entries;
  double cellsPerEntry = 0;
  std::array<uint8_t, kReleaserLength> storedReleaser{};
  ReleaseMoment moment;
  std::array<uint8_t, kLogoImageBytes> logo{};
  StubTemplate stub{};
  int64_t archiveSize = 0;  // decoded, as the installer's copy of it holds it
  uint8_t codec = kDeflateCodec;
  uint8_t windowBits = 0;  // deflate's history window is 2^windowBits bytes; 0 when stored
  std::vector<std::string> warnings;  // the build goes on, but the author should know
  std::vector<ShortenedName> shortenedNames;
};

// The default progress step: the largest whole number of cells that the bar holds
// for every entry, or the bar shared out evenly when that is not even one.
double DefaultCellsPerEntry(int64_t entryCount);

// The entries of the sources, in installer order, with their names checked. One
// Refusal names every source that is turned down (up to kRefusalsShown of them
// unless everyRefusal). The names --short-names made short go into shortened and
// what the author should know into warnings, when given; --info-text's program
// comes from infoPrograms.
std::vector<PlannedEntry> CollectEntries(const BuildRequest& request, std::vector<ShortenedName>* shortened = nullptr,
                                         std::span<const StubTemplate> infoPrograms = {},
                                         std::vector<std::string>* warnings = nullptr);

// The whole plan, on the template of the request's target.
PackagePlan PlanPackage(const BuildRequest& request, const std::vector<StubTemplate>& templates,
                        std::span<const StubTemplate> infoPrograms = {});
