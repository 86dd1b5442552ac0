// What `zevpack list` shows of an installer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "pack/installer_reader.h"

// Aligned, for people; every name made printable.
std::string ListTable(const InstallerData& data);

// For scripts: names as stored, the releaser as the installer shows it.
nlohmann::ordered_json ListJson(const InstallerData& data);
