// The rules an entry name must keep so that the installer writes the file it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

constexpr int kMaxNameLength = 79;

// A host name (UTF-8) in code page 437, as the installer stores it, into stored;
// otherwise what is wrong with it. A character that the page draws at a control
// code is refused too: the installer would write the control code, not the glyph.
std::optional<std::string> StoreName(std::string_view hostName, std::string& stored);

// A stored name as the installer hands it to the host: UTF-8, every code below
// 128 as itself and every other code as the character the page draws for it.
std::string HostName(std::string_view storedName);

// Names compare as DOS compares them: ASCII letters without case.
std::string FoldCase(std::string_view name);

// What is wrong with one stored name component (code page 437, where a byte is a
// character), or nothing when the installer can write it.
std::optional<std::string> NameProblem(std::string_view name);

// What is wrong with an entry name, for the installer's way of using it: a file
// entry's name is a bare name in the current directory, a directory entry's a
// path of components joined by "\" below the destination. Nothing when the
// installer would write exactly where the name says, inside the destination.
std::optional<std::string> EntryNameProblem(std::string_view name, bool directory);

// Whether the installer refuses the name at start-up as one that would lead out
// of the destination (run-time error 3): a part that is empty, "." or "..", or
// holds "/" or ":" (and a file's name "\\"). EntryNameProblem refuses every such
// name too.
bool LeadsOutside(std::string_view name, bool directory);

// The name with every control character and undecodable byte written as \xNN,
// so a hostile name cannot drive the terminal it is printed on.
std::string PrintableName(std::string_view name);

// Quoted and made printable, for messages.
std::string Quoted(std::string_view name);
