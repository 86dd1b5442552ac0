// What DOS adds to the package's name rules: short names on FAT, no device, and
// paths that fit the current directory DOS keeps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/package_layout.h"

// DOS keeps a directory path of 64 characters with its drive; the destination is
// the user's, so a package leaves room for "C:\", one 8.3 directory and a "\".
constexpr int kDosPathLength = 64;
constexpr int kDosPackagePathLength = kDosPathLength - 16;

// The characters above 127 that every DOS we run on writes as they are: the
// others DOSBox refuses (error 3) or DOS's upper-casing turns into another.
bool DosKeepsCharacter(unsigned char c);

// What keeps one name component (code page 437) from being a DOS file name, or
// nothing when DOS writes the file it names. Lower-case letters are fine: DOS
// writes them in capitals.
std::optional<std::string> DosNameProblem(std::string_view component);

// Whether a name would be a DOS name but for its length, dots or characters, so
// that a short form of it can stand in; a device name is not.
bool NeedsShortName(std::string_view component);

// What keeps an entry (its stored name; a file's directory is the latest directory
// entry's) from installing on DOS, or nothing.
std::optional<std::string> DosEntryProblem(std::string_view name, bool directory, std::string_view directoryOfFile);

// What is wrong with an entry's path of this length within a DOS package, or nothing.
std::optional<std::string> DosPathProblem(size_t length);

// Short forms for the names of one directory that need them, long name to short:
// six characters or fewer of the name, "~", a number, and up to three of its
// extension, numbered in byte order of the long names so that none clashes with
// another or with a name of the directory that is already short.
std::map<std::string, std::string> ShortNames(const std::vector<std::string>& names);

// The long name a short one was made from goes into the room of the entry's name
// field behind the name, after a NUL, as much of it as fits: the installer reads
// only the name's own length.
void PutLongForm(PackageEntry& entry, std::string_view longComponent);

// The long form an entry's name field carries behind its name, or nothing.
std::optional<std::string> LongFormOf(const PackageEntry& entry);
