// zevpack: builds installers and looks into them.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

#include "pack/ansi_logo.h"
#include "pack/extract.h"
#include "pack/installer_reader.h"
#include "pack/installer_writer.h"
#include "pack/json_text.h"
#include "pack/listing.h"
#include "pack/package_model.h"
#include "pack/names.h"
#include "pack/preview.h"
#include "pack/progress_line.h"
#include "pack/refusal.h"
#include "pack/stub_template.h"
#include "pack/verify.h"

namespace {

// Stands in for the parser's own error codes, so scripts see one value for each kind of wrong
// command line.
constexpr int kUsageError = 2;

constexpr const char* kExitCodes =
    "Exit codes: 0 when done; 1 when the work failed, was refused or found a rule broken\n"
    "(the message says which and what to do); 2 when the command line is wrong.";

// A logo that leaves the installer's cells unlike the default one still builds,
// since the artwork is the author's; a hint says where to look.
void HintAtLogo(const std::string& logo, const std::string& output) {
  // Reads the finished installer back from disk, so it can run only after WriteInstaller has
  // returned.
  VerifyReport report = VerifyInstaller(output);
  std::vector<std::string> cells;
  for (const Finding& finding : report.findings)
    if (finding.rule == "logo") cells.push_back(finding.message);
  // Findings of other rules are dropped above without a word; this hint speaks of the logo alone.
  if (cells.empty()) return;
  std::cerr << "zevpack: hint: the logo " << Quoted(logo) << " differs from what the installer expects in "
            << cells.size() << (cells.size() == 1 ? " place" : " places") << ", first: " << cells.front()
            << ".\nRun \"zevpack verify " << PrintableName(output) << "\" for all of them and \"zevpack preview "
            << PrintableName(output) << " -o done.png --stage done\" to see the installer's drawing on it.\n";
}

// Takes the request by value because it fills in the clock, the epoch and the output before
// planning. An exception from planning or writing passes through to main, which prints it and
// returns 1.
int Build(BuildRequest request, const std::string& output, bool quiet) {
  // Both the variable and the current time go into the request, and the choice between them is
  // left to PlanPackage.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) request.sourceDateEpoch = epoch;
  request.now = std::time(nullptr);
  request.output = output;
  PackagePlan plan = PlanPackage(request, EmbeddedTemplates(), EmbeddedInfoPrograms());
  // Warnings come out before the writing starts, so they do not land in the middle of the progress
  // line.
  for (const std::string& warning : plan.warnings) std::cerr << "zevpack: warning: " << warning << "\n";
  ProgressLine progress("writing " + PrintableName(output), 2, ::isatty(2) == 1);
  WriteInstaller(plan, output, [&](int64_t done, int64_t total) { progress.Update(done, total); });
  // Takes the progress line away before the hint or the summary is printed.
  progress.Clear();
  // Findings about the logo only add a hint; they do not change the exit code of a build that
  // worked.
  if (request.logoPath) HintAtLogo(*request.logoPath, output);
  if (!quiet) {
    size_t entries = plan.entries.size();
    // The two sizes can differ either way: the installer adds the image and the block, while
    // deflate can make the archive smaller than archiveSize.
    std::cout << PrintableName(output) << ": " << entries << (entries == 1 ? " entry, " : " entries, ")
              << plan.archiveSize << " bytes of files, installer " << std::filesystem::file_size(output)
              << " bytes\n";
    for (const ShortenedName& name : plan.shortenedNames)
      std::cout << "  " << PrintableName(name.longPath) << " -> " << PrintableName(name.shortPath) << "\n";
  }
  return 0;
}

// Must hold the name of each subcommand that main adds. One missing here would be turned away by
// UnknownCommand before the parser sees it. The message at the end of that function spells the
// names out again.
constexpr const char* kCommands[] = {"build", "list", "verify", "extract", "preview"};

// Letters to change, add, drop or swap with a neighbour to make one word the other.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j letters of b, so the
  // last cell is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Against an empty word, each letter costs one step; this row and column are the base for the
  // loops below.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The three choices are to drop a letter of a, to add one of b, or to change one into the
      // other, which is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours in swapped order cost one step instead of two changes. For "biuld" and
      // "build", d[3][3] finds "iu" against "ui" and takes d[1][1] + 1 = 1, which stays the result
      // to the end.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The message for a first word that names no command, or nothing when it names one.
std::optional<std::string> UnknownCommand(const std::string& word) {
  // Options such as --help and an empty word are left to the parser.
  if (word.empty() || word[0] == '-') return std::nullopt;
  const char* nearest = nullptr;
  size_t best = 3;  // further than two steps is another word, not a slip
  for (const char* command : kCommands) {
    if (word == command) return std::nullopt;
    size_t distance = Distance(word, command);
    // Strictly less, so on a tie the command that comes first in kCommands is kept. "lsit" is one
    // swap from "list" and gets a suggestion; "pack" is more than two steps from each command and
    // gets the full list.
    if (distance < best) {
      best = distance;
      nearest = command;
    }
  }
  std::string message = "unknown command '" + PrintableName(word) + "'; ";
  if (nearest) return message + "did you mean '" + nearest + "'?";
  return message + "the commands are build, list, verify, extract and preview";
}

// A real number from 0 to the bar's cells, said in words when it is not one.
CLI::Validator CellsRange() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // from_chars does not depend on the locale and stops at the first character it cannot use,
        // so the end must be checked too: "4x" reads as 4 but is refused. The word "nan" parses,
        // yet fails value >= 0, and "inf" fails the upper bound.
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= kProgressBarCells)
          return "";
        // An empty string means accepted, anything else is the error message. The messages of
        // these validators start with "takes" because main looks for that word when it joins them
        // to the option's name.
        return "takes a number from 0 to " + std::to_string(kProgressBarCells) + ", such as 4 or 0.5, not \"" +
               text + "\"";
      },
      "");
}

CLI::Validator PngName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A name shorter than four characters leaves this empty and is refused, since substr must
        // not be given a start beyond the end.
        std::string end = text.size() >= 4 ? text.substr(text.size() - 4) : "";
        // The lambda takes unsigned char because tolower is undefined for negative values, which a
        // byte of a UTF-8 name can be as a plain char. The case is ignored, so PROMPT.PNG passes.
        std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
        if (end == ".png") return "";
        return "takes the name of the PNG picture to write, ending in .png, such as prompt.png; not \"" + text +
               "\"";
      },
      "");
}

int List(const std::string& installer, bool json) {
  InstallerData data = ReadInstaller(installer);
  // JsonText ends without a line break, so one is added; the table brings its own.
  if (json)
    std::cout << JsonText(ListJson(data)) << "\n";
  else
    std::cout << ListTable(data);
  return 0;
}

int Preview(const std::string& input, const std::string& output, const std::string& stageName) {
  // Used below without a test, because a name given with --stage has already passed
  // PreviewStageNamed in the option's check. A new caller has to keep to the names it knows.
  std::optional<PreviewStage> stage = PreviewStageNamed(stageName);
  WritePreviewPng(PreviewScreen(input, *stage), output);
  return 0;
}

// Text findings are printed as they are found; JSON once the check is done.
int Verify(const std::string& installer, const std::optional<std::string>& logo, bool json, bool strict) {
  // Stays empty for JSON, so no text line gets into the object that scripts parse.
  FindingSink print;
  if (!json) print = [](const Finding& finding) { std::cout << FindingText(finding); };
  // With --logo the installer name is empty and not used, as the parser refuses the two together.
  VerifyReport report = logo ? VerifyLogo(LoadLogoFile(*logo, "--logo " + Quoted(*logo)), print)
                             : VerifyInstaller(installer, EmbeddedTemplates(), print);
  if (json)
    std::cout << JsonText(VerifyJson(report, strict)) << "\n";
  else
    std::cout << VerifySummary(logo ? *logo : installer, report);
  // A broken rule gives 1, the same code as a failure to read the file; --strict lets warnings
  // count as well.
  return (strict ? report.PassedStrictly() : report.Passed()) ? 0 : 1;
}

int Extract(const std::string& installer, const std::string& directory) {
  // The report is printed once the unpacking has ended. Warnings leave the exit code alone, which
  // depends only on Succeeded; both go to standard error.
  ExtractReport report = ExtractInstaller(installer, directory);
  for (const std::string& warning : report.warnings) std::cerr << "zevpack: warning: " << warning << "\n";
  for (const std::string& problem : report.problems) std::cerr << "zevpack: " << problem << "\n";
  return report.Succeeded() ? 0 : 1;
}

}  // namespace

// Runs in three steps: describe the options, parse, then call the one command that was parsed.
// Options are bound to local variables by reference and filled during the parse, so those locals
// must stay in scope until the command runs.
int main(int argc, char** argv) {
  CLI::App app{"zevpack builds self-extracting installers for text-mode terminals.", "zevpack"};
  // Joined to the text before it at compile time, so the macro must be a string literal.
  app.set_version_flag("--version", "zevpack " ZEVPACK_VERSION);
  // Exactly one command is needed; none at all is a parse error and ends with code 2.
  app.require_subcommand(1);
  app.footer(std::string("Examples:\n"
                         "  zevpack build -o SETUP --releaser ann README.TXT ZEV-INFO.EXE docs\n"
                         "  zevpack list SETUP\n"
                         "  zevpack preview SETUP -o prompt.png --stage prompt\n\n"
                         "Run \"zevpack COMMAND --help\" for the options of a command, \"man zevpack\" for more.\n\n") +
             kExitCodes);

  // Filled only by the options of build; a field whose option is not given keeps the default from
  // BuildRequest.
  BuildRequest request;
  std::string output;
  bool quiet = false;
  CLI::App* build = app.add_subcommand("build", "Pack files and directories into an installer.");
  build->add_option("-o,--output", output, "The installer to write (replaced only when the build succeeds)")
      ->type_name("INSTALLER")
      ->required();
  // logoPath stays empty unless the option is given, and Build uses that to decide whether to
  // check for a hint.
  build->add_option("--logo", request.logoPath,
                    "The screen behind the prompts: a 4000-byte 80x25 text screen (.BIN) or ANSI art (.ANS) "
                    "(default: zevpack's own logo)")
      ->type_name("FILE");
  build->add_option("--releaser", request.releaser, "Who releases the package, at most 10 characters")
      ->type_name("NAME");
  build->add_option("--date", request.date, "Release date (default: now, or SOURCE_DATE_EPOCH in UTC)")
      ->type_name("DD-MM-YY");
  build->add_option("--time", request.time, "Release time (default: now, or SOURCE_DATE_EPOCH in UTC)")
      ->type_name("HH:MM");
  // The check covers N alone, because the number of entries is not known before planning. With 4
  // entries 6 fits (24 cells) but 7 does not (28); with 50 entries the default is 25 / 50 = 0.5.
  build->add_option("--cells-per-entry", request.cellsPerEntry,
                    "Progress cells drawn per entry, a number from 0 to 25 (fractions too); entries x N must "
                    "stay within 25 (default: the largest whole such N, or 25 / entries when that is below 1)")
      ->check(CellsRange())
      ->type_name("N");
  // An option bound to a list would by default swallow the words after it. With extra arguments
  // off, "--word-stream SETUP.C SETUP.C ZEV-INFO.EXE" takes one name and leaves two sources.
  build->add_option("--word-stream", request.wordStreams,
                    "Store the file of this package name (ending in C, such as DIR\\SETUP.C) as a word stream; "
                    "repeatable")
      ->type_name("NAME")
      ->allow_extra_args(false);
  // Takes one pattern each time for the same reason: in "--exclude '*.bak' ." the dot must remain
  // a source.
  build->add_option("--exclude", request.excludes,
                    "Leave out every source path that matches this shell pattern (as tar's --exclude, such as "
                    "'*.bak'); repeatable")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  build->add_option("-C,--directory", request.directory,
                    "Take relative sources from this directory, as tar -C does (the installer's name is not)")
      ->type_name("DIR");
  build->add_flag("-L,--dereference", request.dereference,
                  "Pack what symbolic links point to, as cp -L and tar -h do (default: refuse links)");
  // Kept apart from the request, since it is combined with the terminal test after the parse to
  // set everyRefusal.
  bool verbose = false;
  build->add_flag(
      "--verbose", verbose,
      "Name every refused source (on a terminal only the first " + std::to_string(kRefusalsShown) + " are named)");
  // The comparison is exact, so "Deflate" is refused as a usage error before any file is read.
  build->add_option("--compress", request.compression,
                    "How the archive is stored: deflate (one raw deflate stream, the default) or none (as it is)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text == "deflate" || text == "none") return "";
            return "takes deflate or none, not \"" + text + "\"";
          },
          ""))
      ->type_name("CODEC");
  build->add_flag("-q,--quiet", quiet, "Print no summary when done");
  build->add_option("--target", request.target, "The system the installer runs on: linux or dos (default: linux)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text == "linux" || text == "dos") return "";
            return "takes linux or dos, not \"" + text + "\"";
          },
          ""))
      ->type_name("TARGET");
  build->add_flag("--short-names", request.shortNames,
                  "With --target dos: give every name that is not a DOS name (8.3, of the characters DOS writes) "
                  "a short form such as LONGFI~1.TXT, printed in the summary");
  build
      ->add_option("--info-text", request.infoText,
                   "Put in a ZEV-INFO.EXE of zevpack's own for the target, which shows this text a screen at a "
                   "time once the files are installed")
      ->type_name("FILE");
  build->add_option("SOURCE", request.sources,
                    "Files and directories, in order; files land at the top level, directories keep their tree, "
                    "DIR/. packs what DIR holds at the top level")
      ->type_name("")
      ->required();
  build->footer(std::string("Examples:\n"
                            "  zevpack build -o SETUP README.TXT SETUP.DOC ZEV-INFO.EXE\n"
                            "  zevpack build -o SETUP --logo art.ans --releaser ann --date 17-05-98 --time 09:40 \\\n"
                            "      ZEV-INFO.EXE docs\n"
                            "  zevpack build -o SETUP -C dist --exclude '*.bak' .\n"
                            "  zevpack build -o SETUP -L --verbose bin doc\n"
                            "  zevpack build -o SETUP --word-stream SETUP.C SETUP.C ZEV-INFO.EXE\n\n"
                            "Files land at the top of the destination in the order given, then each directory\n"
                            "with its files and its sub-directories. A refused build writes nothing and names\n"
                            "every refused source. A file with an execute bit stays executable in a Linux\n"
                            "installer. When done, one line says how many entries and bytes went in,\n"
                            "then a line for each name that --short-names made short.\n\n") +
                kExitCodes);

  std::string installer;
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "Show the release information and entries of an installer.");
  list->add_flag("--json", json, "Print one JSON object, for scripts");
  list->add_option("INSTALLER", installer, "The installer to read")->type_name("")->required();
  list->footer(std::string("Examples:\n"
                           "  zevpack list SETUP\n"
                           "  zevpack list --json SETUP | jq '.entries[].name'\n\n") +
               kExitCodes);

  // Logo is the stage when the option is left out.
  std::string previewInput, previewOutput, stage = "logo";
  CLI::App* preview =
      app.add_subcommand("preview", "Draw an installer's screen at one stage into a PNG picture.");
  preview->add_option("-o,--output", previewOutput, "The PNG file to write")
      ->check(PngName())
      ->type_name("FILE.png")
      ->required();
  // Asks the same function that Preview uses, so the two cannot disagree on a name. The list in
  // the message is written by hand and has to follow it.
  preview->add_option("--stage", stage, "logo, prompt, release, unpacking or done (default: logo)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (PreviewStageNamed(text)) return "";
            return "takes logo, prompt, release, unpacking or done, not \"" + text + "\"";
          },
          ""))
      ->type_name("STAGE");
  preview
      ->add_option("INPUT", previewInput,
                   "An installer, or a logo file (.BIN or .ANS) for the logo and prompt stages")
      ->type_name("")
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
  // Optional, so that a missing --logo can be told from one that was given.
  std::optional<std::string> verifiedLogo;
  bool verifyJson = false, strict = false;
  CLI::App* verify =
      app.add_subcommand("verify", "Check an installer, or any file, against the rules of the package layout.");
  verify->add_flag("--json", verifyJson, "Print one JSON object, for scripts");
  verify->add_flag("--strict", strict, "Fail on warnings too, as on problems (for CI)");
  // Not marked as required, because --logo can take its place. The parser refuses both at once;
  // the case of neither is caught after the parse.
  CLI::Option* verifiedOption = verify->add_option("INSTALLER", verified, "The file to check")->type_name("");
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
  extract->add_option("INSTALLER", extracted, "The installer to unpack")->type_name("")->required();
  extract->add_option("DIR", extractDir, "Where its files go; created when missing")->type_name("")->required();
  extract->footer(std::string("Examples:\n"
                              "  zevpack extract SETUP unpacked\n\n"
                              "The files get the names and contents the installer gives them, and the\n"
                              "execute bits for names ending in .EXE, .COM or .BAT and for the executable\n"
                              "files of a Linux installer.\n\n") +
                  kExitCodes);

  // Looks at the first word before the parser does, so a slip such as "biuld" gets a suggestion
  // instead of the parser's general message.
  if (argc > 1)
    if (std::optional<std::string> unknown = UnknownCommand(argv[1])) {
      std::cerr << "zevpack: " << *unknown << "\nRun \"zevpack --help\" to see how it is used.\n";
      return kUsageError;
    }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser also reports --help and --version by throwing, with exit code 0; exit prints
    // their text and returns that code.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::string command = "zevpack";
    // The empty filter returns all subcommands, used or not, so parsed() picks the one the user
    // typed. An error in build then points to "zevpack build --help".
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->parsed()) command += " " + sub->get_name();
    std::string message = e.what();
    // Our validators say what the option takes: "--stage takes ...", not "--stage: takes ...".
    if (size_t colon = message.find(": takes "); colon != std::string::npos) message.erase(colon, 1);
    std::cerr << "zevpack: " << message << "\nRun \"" << command << " --help\" to see how it is used.\n";
    return kUsageError;
  }

  // A command reports failure by throwing, and each std::exception ends here as one message and
  // code 1. Parse errors were dealt with above and give 2.
  try {
    if (build->parsed()) {
      // A log or a pipe has room for every refusal; a screen only for the first few.
      request.everyRefusal = verbose || ::isatty(2) != 1;
      return Build(request, output, quiet);
    }
    if (list->parsed()) return List(installer, json);
    if (verify->parsed()) {
      // The parser cannot express "one of the two", so this does, with the same wording and exit
      // code as its other usage errors.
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
  // The parser has already insisted on a command, so this only gives main a result should a new
  // one be added without a branch above.
  return kUsageError;
}
