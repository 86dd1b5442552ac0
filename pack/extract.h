// Unpacks an installer's entries into a directory as the installer itself would
// leave them, without its screens: for unattended use, and on installers that
// may be damaged or hostile.
//
// What it keeps from the installer: the archive is read strictly in table
// order; a directory entry names a directory below the destination, created
// when missing; a file entry lands in the latest directory entry's directory; a
// name ending in "_" is a word stream, stored under the name ending in "C";
// an existing regular file is rewritten and keeps its mode, a link at a file's
// name is replaced and its target never touched; each name resolves without
// case as the installer resolves it (the exact name, else the first variant in
// byte order that differs only in case, else the name as written).
//
// Where it is stricter: every name is checked before anything is written, and
// a name that could lead out of the destination refuses the whole package;
// nothing is entered or written through a link; a file that replaces one is
// written beside its name and renamed into place, so what stood there is whole
// until the new one is; a new file is made under its own name with O_EXCL, and a
// failure removes it while it is partial, as SIGINT, SIGTERM or SIGHUP does (a
// small one is finished before such a signal takes effect).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pack/stub_template.h"

struct ExtractReport {
  std::vector<std::string> warnings;
  std::vector<std::string> problems;  // any: the package was refused or stopped
  int entriesDone = 0;
  bool Succeeded() const { return problems.empty(); }
};

// directory is created when missing (its parent must exist). What the installer
// refuses before it unpacks (a damaged archive, a file over 2 GiB) writes nothing.
ExtractReport ExtractInstaller(const std::filesystem::path& installer, const std::filesystem::path& directory,
                               std::span<const StubTemplate> templates);
inline ExtractReport ExtractInstaller(const std::filesystem::path& installer, const std::filesystem::path& directory) {
  return ExtractInstaller(installer, directory, EmbeddedTemplates());
}

