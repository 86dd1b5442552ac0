// zevpack: builds installers and looks into them.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "pack/installer_reader.h"
#include "pack/installer_writer.h"
#include "pack/listing.h"
#include "pack/package_model.h"
#include "pack/preview.h"
#include "pack/refusal.h"
#include "pack/stub_template.h"

namespace {

constexpr int kUsageError = 2;

int Build(BuildRequest request, const std::string& output) {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) request.sourceDateEpoch = epoch;
  request.now = std::time(nullptr);
  PackagePlan plan = PlanPackage(request, EmbeddedTemplates());
  WriteInstaller(plan, output);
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zevpack builds self-extracting installers for text-mode terminals.", "zevpack"};
  app.set_version_flag("--version", "zevpack " ZEVPACK_VERSION);
  app.require_subcommand(1);

  BuildRequest request;
  std::string output;
  CLI::App* build = app.add_subcommand("build", "Pack files and directories into an installer.");
  build->add_option("-o,--output", output, "The installer to write (replaced only when the build succeeds)")
      ->required();
  build->add_option("--logo", request.logoPath, "An 80x25 text screen of 4000 bytes (.BIN) shown behind the prompts");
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

  std::string installer;
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "Show the release information and entries of an installer.");
  list->add_flag("--json", json, "Print one JSON object, for scripts");
  list->add_option("INSTALLER", installer, "The installer to read")->required();

  std::string previewInput, previewOutput, stage = "logo";
  CLI::App* preview = app.add_subcommand("preview", "Draw an installer's screen at one stage into a PNG picture.");
  preview->add_option("-o,--output", previewOutput, "The PNG file to write")->required();
  preview->add_option("--stage", stage, "logo, prompt, release, unpacking or done (default: logo)")
      ->check(CLI::IsMember({"logo", "prompt", "release", "unpacking", "done"}));
  preview->add_option("INPUT", previewInput, "An installer, or a logo file (.BIN or .ANS) for the logo and prompt stages")
      ->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "zevpack: " << e.what() << "\nRun \"zevpack --help\" to see how zevpack is used.\n";
    return kUsageError;
  }

  try {
    if (build->parsed()) return Build(request, output);
    if (list->parsed()) return List(installer, json);
    if (preview->parsed()) return Preview(previewInput, previewOutput, stage);
  } catch (const std::exception& e) {
    std::cerr << "zevpack: " << e.what() << "\n";
    return 1;
  }
  return kUsageError;
}
