// zevpack: builds installers and looks into them.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include "pack/ansi_logo.h"
#include "pack/extract.h"
#include "pack/installer_reader.h"
#include "pack/installer_writer.h"
#include "pack/listing.h"
#include "pack/package_model.h"
#include "pack/names.h"
#include "pack/preview.h"
#include "pack/progress_line.h"
#include "pack/refusal.h"
#include "pack/stub_template.h"
#include "pack/verify.h"

namespace {

constexpr int kUsageError = 2;

constexpr const char* kExitCodes =
    "Exit codes: 0 when done; 1 when the work failed, was refused or found a rule broken\n"
    "(the message says which and what to do); 2 when the command line is wrong.";

// A logo that leaves the installer's cells unlike the default one still builds,
// since the artwork is the author's; a hint says where to look.
void HintAtLogo(const std::string& logo, const std::string& output) {
  VerifyReport report = VerifyInstaller(output);
  std::vector<std::string> cells;
  for (const Finding& finding : report.findings)
    if (finding.rule == "logo") cells.push_back(finding.message);
  if (cells.empty()) return;
  std::cerr << "zevpack: hint: the logo " << Quoted(logo) << " differs from what the installer expects in "
            << cells.size() << (cells.size() == 1 ? " place" : " places") << ", first: " << cells.front()
            << ".\nRun \"zevpack verify " << PrintableName(output) << "\" for all of them and \"zevpack preview "
            << PrintableName(output) << " -o done.png --stage done\" to see the installer's drawing on it.\n";
}

int Build(BuildRequest request, const std::string& output) {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) request.sourceDateEpoch = epoch;
  request.now = std::time(nullptr);
  PackagePlan plan = PlanPackage(request, EmbeddedTemplates());
  ProgressLine progress("writing " + PrintableName(output), 2, ::isatty(2) == 1);
  WriteInstaller(plan, output, [&](int64_t done, int64_t total) { progress.Update(done, total); });
  progress.Clear();
  if (request.logoPath) HintAtLogo(*request.logoPath, output);
  return 0;
}

int List(const std::string& installer, bool json) {
  InstallerData data = ReadInstaller(installer);
  if (json)
    std::cout << ListJson(data).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  else
    std::cout << ListTable(data);
  return 0;
}

int Preview(const std::string& input, const std::string& output, const std::string& stageName) {
  std::optional<PreviewStage> stage = PreviewStageNamed(stageName);
  WritePreviewPng(PreviewScreen(input, *stage), output);
  return 0;
}

// Text findings are printed as they are found; JSON once the check is done.
int Verify(const std::string& installer, const std::optional<std::string>& logo, bool json, bool strict) {
  FindingSink print;
  if (!json) print = [](const Finding& finding) { std::cout << FindingText(finding); };
  VerifyReport report = logo ? VerifyLogo(LoadLogoFile(*logo, "--logo " + Quoted(*logo)), print)
                             : VerifyInstaller(installer, EmbeddedTemplates(), print);
  if (json)
    std::cout << VerifyJson(report, strict).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  else
    std::cout << VerifySummary(logo ? *logo : installer, report);
  return (strict ? report.PassedStrictly() : report.Passed()) ? 0 : 1;
}

int Extract(const std::string& installer, const std::string& directory) {
  ExtractReport report = ExtractInstaller(installer, directory);
  for (const std::string& warning : report.warnings) std::cerr << "zevpack: warning: " << warning << "\n";
  for (const std::string& problem : report.problems) std::cerr << "zevpack: " << problem << "\n";
  return report.Succeeded() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zevpack builds self-extracting installers for text-mode terminals.", "zevpack"};
  app.set_version_flag("--version", "zevpack " ZEVPACK_VERSION);
  app.require_subcommand(1);
  app.footer(std::string("Examples:\n"
                         "  zevpack build -o SETUP --releaser ann README.TXT ZEV-INFO.EXE docs\n"
                         "  zevpack list SETUP\n"
                         "  zevpack preview SETUP -o prompt.png --stage prompt\n\n"
                         "Run \"zevpack COMMAND --help\" for the options of a command, \"man zevpack\" for more.\n\n") +
             kExitCodes);

  BuildRequest request;
  std::string output;
  CLI::App* build = app.add_subcommand("build", "Pack files and directories into an installer.");
  build->add_option("-o,--output", output, "The installer to write (replaced only when the build succeeds)")
      ->required();
  build->add_option("--logo", request.logoPath,
                    "The screen behind the prompts: a 4000-byte 80x25 text screen (.BIN) or ANSI art (.ANS) "
                    "(default: zevpack's own logo)");
  build->add_option("--releaser", request.releaser, "Who releases the package, at most 10 characters");
  build->add_option("--date", request.date, "Release date DD-MM-YY (default: now, or SOURCE_DATE_EPOCH in UTC)");
  build->add_option("--time", request.time, "Release time HH:MM (default: now, or SOURCE_DATE_EPOCH in UTC)");
  build->add_option("--cells-per-entry", request.cellsPerEntry,
                    "Progress cells drawn per entry; entries x N must stay within 25 (default: the largest such N)")
      ->check(CLI::NonNegativeNumber);
  build->add_option("--word-stream", request.wordStreams,
                    "Store the file of this package name (ending in C, such as DIR\\SETUP.C) as a word stream; "
                    "repeatable")
      ->allow_extra_args(false);
  build->add_option("SOURCE", request.sources,
                    "Files and directories, in order; files land at the top level, directories keep their tree")
      ->required();
  build->footer(std::string("Examples:\n"
                            "  zevpack build -o SETUP README.TXT SETUP.DOC ZEV-INFO.EXE\n"
                            "  zevpack build -o SETUP --logo art.ans --releaser ann --date 17-05-98 --time 09:40 \\\n"
                            "      ZEV-INFO.EXE docs\n"
                            "  zevpack build -o SETUP --word-stream SETUP.C SETUP.C ZEV-INFO.EXE\n\n"
                            "Files land at the top of the destination in the order given, then each directory\n"
                            "with its files and its sub-directories. A refused build writes nothing.\n\n") +
                kExitCodes);

  std::string installer;
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "Show the release information and entries of an installer.");
  list->add_flag("--json", json, "Print one JSON object, for scripts");
  list->add_option("INSTALLER", installer, "The installer to read")->required();
  list->footer(std::string("Examples:\n"
                           "  zevpack list SETUP\n"
                           "  zevpack list --json SETUP | jq '.entries[].name'\n\n") +
               kExitCodes);

  std::string previewInput, previewOutput, stage = "logo";
  CLI::App* preview =
      app.add_subcommand("preview", "Draw an installer's screen at one stage into a PNG picture.");
  preview->add_option("-o,--output", previewOutput, "The PNG file to write")->required();
  preview->add_option("--stage", stage, "logo, prompt, release, unpacking or done (default: logo)")
      ->check(CLI::IsMember({"logo", "prompt", "release", "unpacking", "done"}));
  preview
      ->add_option("INPUT", previewInput,
                   "An installer, or a logo file (.BIN or .ANS) for the logo and prompt stages")
      ->required();
  preview->footer(std::string("Examples:\n"
                              "  zevpack preview SETUP -o logo.png\n"
                              "  zevpack preview SETUP -o done.png --stage done\n"
                              "  zevpack preview art.ans -o art.png --stage prompt\n\n"
                              "The stages: logo (the logo alone), prompt (waiting for the destination),\n"
                              "release (releaser, date and time), unpacking (half of the entries done),\n"
                              "done (waiting for the last key). The unpacking and done stages unpack the\n"
                              "archive into a temporary directory under TMPDIR and remove it afterwards.\n\n") +
                  kExitCodes);

  std::string verified;
  std::optional<std::string> verifiedLogo;
  bool verifyJson = false, strict = false;
  CLI::App* verify =
      app.add_subcommand("verify", "Check an installer, or any file, against the rules of the package layout.");
  verify->add_flag("--json", verifyJson, "Print one JSON object, for scripts");
  verify->add_flag("--strict", strict, "Fail on warnings too, as on problems (for CI)");
  CLI::Option* verifiedOption = verify->add_option("INSTALLER", verified, "The file to check");
  verify
      ->add_option("--logo", verifiedLogo,
                   "Check only this logo (.BIN or .ANS) against the installer's cells, before any installer exists")
      ->option_text("FILE")
      ->excludes(verifiedOption);
  verify->footer(std::string("Examples:\n"
                             "  zevpack verify SETUP\n"
                             "  zevpack verify --strict --json SETUP\n"
                             "  zevpack verify --logo art.ans\n\n"
                             "Problems break a rule the installer relies on; warnings point at what works\n"
                             "but is likely a mistake. \"zevpack preview art.ans -o art.png\" draws a logo\n"
                             "before any installer exists.\n\n") +
                 kExitCodes);

  std::string extracted, extractDir;
  CLI::App* extract = app.add_subcommand(
      "extract", "Unpack an installer into a directory as the installer would, without its screens.");
  extract->add_option("INSTALLER", extracted, "The installer to unpack")->required();
  extract->add_option("DIR", extractDir, "Where its files go; created when missing")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::string command = "zevpack";
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->parsed()) command += " " + sub->get_name();
    std::cerr << "zevpack: " << e.what() << "\nRun \"" << command << " --help\" to see how it is used.\n";
    return kUsageError;
  }

  try {
    if (build->parsed()) return Build(request, output);
    if (list->parsed()) return List(installer, json);
    if (verify->parsed()) {
      if (!verifiedLogo && verified.empty()) {
        std::cerr << "zevpack: verify needs an INSTALLER, or --logo FILE\nRun \"zevpack verify --help\" to see how "
                     "it is used.\n";
        return kUsageError;
      }
      return Verify(verified, verifiedLogo, verifyJson, strict);
    }
    if (extract->parsed()) return Extract(extracted, extractDir);
    if (preview->parsed()) return Preview(previewInput, previewOutput, stage);
  } catch (const std::exception& e) {
    std::cerr << "zevpack: " << e.what() << "\n";
    return 1;
  }
  return kUsageError;
}
