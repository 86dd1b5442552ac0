// JSON as zevpack prints it for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Indented, with every control character escaped, DEL and the C1 codes too
// (which the JSON library passes through): a name read from a hostile installer
// cannot drive the terminal the output lands on.
std::string JsonText(const nlohmann::ordered_json& value);
