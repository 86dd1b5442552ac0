// The rules an entry name must keep so that the installer writes the file it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

constexpr int kMaxNameLength = 79;

// Names compare as DOS compares them: ASCII letters without case.
std::string FoldCase(std::string_view name);

// What is wrong with one name component, or nothing when it can be stored.
std::optional<std::string> NameProblem(std::string_view name);

// What is wrong with an entry name, for the installer's way of using it: a file
// entry's name is a bare name in the current directory, a directory entry's a
// path of components joined by "\" below the destination. Nothing when the
// installer would write exactly where the name says, inside the destination.
std::optional<std::string> EntryNameProblem(std::string_view name, bool directory);

// The name with every control character and undecodable byte written as \xNN,
// so a hostile name cannot drive the terminal it is printed on.
std::string PrintableName(std::string_view name);

// Quoted and made printable, for messages.
std::string Quoted(std::string_view name);
