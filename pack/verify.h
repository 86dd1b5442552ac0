// Checks any file against the rules that tie an installer's build-time data to
// its program part and its archive, and a logo against the cells the installer
// draws on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "pack/ansi_logo.h"
#include "pack/stub_template.h"

struct Finding {
  bool problem = true;  // false: a warning, which does not fail the check
  std::string rule;     // in words, such as "rule 3, archive length"
  int entry = 0;        // 1-based; 0 when no single entry is concerned
  std::string message;
};

struct VerifyReport {
  std::vector<Finding> findings;  // at most a few per rule, then one that counts the rest
  int64_t problems = 0;           // all of them, those left out too
  int64_t warnings = 0;
  bool Passed() const { return problems == 0; }
  bool PassedStrictly() const { return problems == 0 && warnings == 0; }
};

// Called with each finding as soon as it is made, so output can follow the check.
using FindingSink = std::function<void(const Finding&)>;

VerifyReport VerifyInstaller(const std::filesystem::path& installer, std::span<const StubTemplate> templates,
                             const FindingSink& sink = {});
inline VerifyReport VerifyInstaller(const std::filesystem::path& installer) {
  return VerifyInstaller(installer, EmbeddedTemplates());
}

// The logo's reserved cells only, before any installer is built with it.
VerifyReport VerifyLogo(const ScreenImage& logo, const FindingSink& sink = {});

// One line per finding, and one that sums them up.
std::string FindingText(const Finding& finding);
std::string VerifySummary(const std::string& installerName, const VerifyReport& report);
inline std::string VerifyText(const std::string& installerName, const VerifyReport& report) {
  std::string text;
  for (const Finding& f : report.findings) text += FindingText(f);
  return text + VerifySummary(installerName, report);
}
// "passed" as the exit code has it: with strict, warnings fail too.
nlohmann::ordered_json VerifyJson(const VerifyReport& report, bool strict = false);
