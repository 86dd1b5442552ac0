/*
 * Takes a picture of one installer screen by running the installer's own screen code in a forked
 * child. PreviewScreen checks the input first, then makes a work directory and lets RunChild fork.
 * In the child, hooks called at stages and key waits decide when to send the screen cells down a
 * pipe and exit. The parent collects that picture and whatever the child prints, removes the
 * temporary directories, and only then returns the screen or throws. The stage variables at the
 * top are set and used in the child alone.
 */
#include "pack/preview.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "pack/data_block.h"
#include "pack/file_io.h"
#include "pack/held_signals.h"
#include "pack/archive_decoder.h"
#include "pack/installer_reader.h"
#include "pack/names.h"
#include "pack/refusal.h"
#include "platform/headless/console.h"
#include "platform/headless/own_image.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "screen/line_editor.h"
#include "unpack/main_sequence.h"
#include "unpack/package_layout.h"
#include "unpack/stages.h"

namespace fs = std::filesystem;

namespace {

// Must stay in the order of PreviewStage's values, because names and stages are converted by index
// in both directions. A new stage also needs the count in PreviewStageNamed raised.
constexpr const char* kStageNames[] = {"logo", "prompt", "release", "unpacking", "done"};
// More than the installer ever prints before it stops; the rest is dropped.
constexpr size_t kMostMessageBytes = 4096;

// ---- The child: the installer's own screen code on the headless machine. ----

PreviewStage childStage;
int screenPipe = -1;
// The entry whose start the unpacking picture shows: half the entries are done.
int32_t pictureEntry = 0;
// The last stage reported through OnStage. OnKeyWait gets no stage of its own and relies on this
// to know which wait it is in.
InstallStage reached = InstallStage::LogoShown;

// Continues after short writes and interrupted calls. Any other failure ends the child with 125,
// since an incomplete picture is of no use to the parent.
void WriteAllRaw(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t done = ::write(fd, data, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) ::_exit(125);
    data += done;
    count -= static_cast<size_t>(done);
  }
}

// Sends two bytes per cell, character then attribute, and ends the child. It uses _exit so that
// exit handlers and stdio buffers inherited from zevpack don't run a second time. The parent takes
// the picture only with exit code 0 and the exact byte count.
[[noreturn]] void Snapshot() {
  uint8_t image[kScreenImageBytes];
  for (int i = 0; i < kScreenCells; ++i) {
    image[2 * i] = Video.cells[i].character;
    image[2 * i + 1] = Video.cells[i].attribute;
  }
  WriteAllRaw(screenPipe, image, sizeof image);
  ::_exit(0);
}

// The stage at whose key wait the picture is taken.
bool TakenAtWait(InstallStage stage) {
  switch (childStage) {
    case PreviewStage::Prompt: return stage == InstallStage::PromptWaits;
    case PreviewStage::Release: return stage == InstallStage::ReleaseInfoWaits;
    case PreviewStage::Done: return stage == InstallStage::DoneWaits;
    // These two have no key wait of their own; OnStage takes their pictures when the stage is
    // reported.
    case PreviewStage::Logo:
    case PreviewStage::Unpacking: break;
  }
  return false;
}

// Notes the stage before anything else, so that a key wait that follows is matched against the
// right one.
void OnStage(InstallStage stage, int32_t entry) {
  reached = stage;
  if (childStage == PreviewStage::Logo && stage == InstallStage::LogoShown) Snapshot();
  if (childStage == PreviewStage::Unpacking && stage == InstallStage::EntryBegins && entry == pictureEntry)
    Snapshot();
}

// The waits before the stage's own are answered with Enter, which takes the empty
// prompt to the current directory. Nothing may run past the last wait: the
// installer would start the package's information program there.
void OnKeyWait() {
  if (TakenAtWait(reached) || reached == InstallStage::DoneWaits) Snapshot();
  // One key per call, so that Enter is never left over to answer a later wait before this hook has
  // seen it.
  HeadlessQueueKeys(&kEnter, 1);
}

// The installer's own steps: for a stage that unpacks, its separation copies the
// archive into the work directory first; then its screens from the logo on.
[[noreturn]] void RunInstaller(bool separates) {
  HeadlessReset();
  HeadlessStarvedHook = OnKeyWait;
  HeadlessChangeHook = nullptr;
  StageObserver = OnStage;
  // The entry that begins once half, rounded up, are done: with 7 entries (7 + 1) / 2 + 1 = 5, so
  // four are finished. A single entry would give 2, which is cut back to 1.
  const int32_t half = (EntryCount() + 1) / 2 + 1;
  pictureEntry = half > EntryCount() ? EntryCount() : half;
  InitScreen();
  InitLineEditor();
  // The logo, prompt and release pictures are taken before any unpacking, so they skip this work.
  // A bare logo has no archive to separate.
  if (separates) SeparateAndCheckArchive();
  RunScreens();
}

// ---- zevpack's side. ----

class WorkDirectory {
 public:
  WorkDirectory() {
    // mkdtemp replaces the six X in place, so the pattern has to be a string that can be written
    // to.
    std::string pattern = (fs::temp_directory_path() / "zevpack-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory for the preview in " +
                               Quoted(fs::temp_directory_path().string()) + ": " + std::strerror(errno) +
                               "; set TMPDIR to a directory you can write to");
    path_ = pattern;
  }
  ~WorkDirectory() { Remove(); }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  const fs::path& Path() const { return path_; }
  // May be called early and again by the destructor: the cleared path makes the second call do
  // nothing. Errors are dropped, as the destructor must not throw.
  void Remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    path_.clear();
  }

 private:
  fs::path path_;
};

// Decides by the extension alone, with ASCII letters in either case, so "logo.ans" counts. Every
// other input is read as an installer.
bool IsLogoFile(const fs::path& input) {
  std::string extension = input.extension().string();
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return extension == ".BIN" || extension == ".ANS";
}

// Names that could take the installer's writes out of the temporary directory,
// or onto its work files, are never unpacked.
void RefuseUnsafeNames(const InstallerData& data, const std::string& input) {
  // Stops at the first bad name. Entries are counted from 1 in the message, and the kind is passed
  // along because directories and files are checked differently.
  for (size_t i = 0; i < data.entries.size(); ++i) {
    const std::string name = StoredText(data.entries[i].Name);
    if (std::optional<std::string> problem = EntryNameProblem(name, data.entries[i].Kind == kDirectoryEntry))
      throw DamagedInstaller(input + " is damaged: entry " + std::to_string(i + 1) + ", " + Quoted(name) +
                             ", is not a name zevpack builds (" + *problem +
                             "), so it is not unpacked, not even for a preview");
  }
}

// A logo alone has no installer behind it: the screens read a block that holds
// just the logo.
void WriteBlockFile(BuildDataHeader header, const std::vector<PackageEntry>& entries, const fs::path& to) {
  // The header is a copy, so the caller's stays as it was. Its counts and sizes are set here to
  // describe a block with an empty, stored archive, whatever the caller had in them.
  std::memcpy(header.signature, kBuildDataSignature, sizeof header.signature);
  header.EntryCount = static_cast<uint32_t>(entries.size());
  header.blockBytes = BuildDataBytes(header.EntryCount);
  header.StubImageSize = static_cast<int32_t>(header.blockBytes);
  header.ArchiveSize = 0;
  header.StoredArchiveSize = 0;
  header.Codec = kStoredCodec;
  header.WindowBits = 0;
  // O_EXCL and O_NOFOLLOW make the open fail if something already stands at this path, instead of
  // writing through it. A failed open is reported together with a failed write below.
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::vector<uint8_t> block(sizeof header);
  StoreRecord(std::span<uint8_t>(block), 0, header);
  const auto* table = reinterpret_cast<const uint8_t*>(entries.data());
  block.insert(block.end(), table, table + entries.size() * sizeof(PackageEntry));
  // Sealing comes last, once the header and the table are in place; a byte changed afterwards
  // would not be covered.
  SealBlock(block);
  const std::string bytes(block.begin(), block.end());
  if (out.Get() < 0 || WriteAll(out.Get(), bytes.data(), bytes.size()) != 0)
    throw std::runtime_error("cannot write the preview's copy of the data block " + Quoted(to.string()) + ": " +
                             std::strerror(errno) + "; set TMPDIR to a directory with more room");
}

// Expects a non-blocking descriptor, and returns when the pipe is empty for now, closed or
// failing. Bytes beyond most are still read but dropped, so a talkative child can't stall on a
// full pipe: with 4090 of 4096 held, a chunk of 100 adds 6.
void Drain(int fd, std::string& into, size_t most) {
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    size_t room = into.size() < most ? most - into.size() : 0;
    into.append(chunk, std::min(room, static_cast<size_t>(got)));
  }
}

struct ChildOutcome {
  int status = 0;
  int interruptedBy = 0;  // a signal that asked zevpack to stop
  std::string screen;
  std::string message;
};

// The file the child takes for its own, and where its image ends.
struct OwnFile {
  std::string path;
  int32_t imageSize = 0;
};

// Runs the installer in a child, in the work directory. A held signal that asks
// zevpack to stop ends the child at once, so the caller can clean up first.
ChildOutcome RunChild(const OwnFile& own, PreviewStage stage, const fs::path& work, const HeldSignals& held) {
  int screenFds[2], messageFds[2];
  auto failed = [] { return std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno)); };
  if (::pipe2(screenFds, O_CLOEXEC) != 0) throw failed();
  // Each pair gets its owners at once, so a failure further down closes what is already open.
  Descriptor screenRead(screenFds[0]), screenWrite(screenFds[1]);
  if (::pipe2(messageFds, O_CLOEXEC) != 0) throw failed();
  Descriptor messageRead(messageFds[0]), messageWrite(messageFds[1]);

  // Output still buffered here would be copied into the child, where standard output becomes the
  // message pipe, and could turn up as the installer's message.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("cannot start the preview: ") + std::strerror(errno));
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &held.Previous(), nullptr);
    // Input and error output go to /dev/null and standard output to the message pipe. The
    // directory change makes relative paths, such as the current directory the prompt accepts,
    // lead into the work directory. A failure in this setup ends the child with 126.
    int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(messageWrite.Get(), 1) < 0 || ::dup2(nothing, 2) < 0 ||
        ::chdir(work.c_str()) != 0)
      ::_exit(126);
    screenPipe = screenWrite.Get();
    childStage = stage;
    // The order matters: the own file has to be set before the build data is read, and
    // RunInstaller needs the entry count from that data.
    HeadlessSetOwnFile(own.path.c_str(), own.imageSize);
    ReadBuildData();
    RunInstaller(stage == PreviewStage::Unpacking || stage == PreviewStage::Done);
  }
  // The parent lets go of its write ends, otherwise its reads could never see the end of either
  // pipe.
  screenWrite.Reset();
  messageWrite.Reset();
  ::fcntl(screenRead.Get(), F_SETFL, O_NONBLOCK);
  ::fcntl(messageRead.Get(), F_SETFL, O_NONBLOCK);

  ChildOutcome outcome;
  for (;;) {
    // One byte more than a full screen is kept, so output that is too long shows up as a wrong
    // size and isn't mistaken for a picture.
    Drain(screenRead.Get(), outcome.screen, kScreenImageBytes + 1);
    Drain(messageRead.Get(), outcome.message, kMostMessageBytes);
    pid_t ended = ::waitpid(child, &outcome.status, WNOHANG);
    if (ended == child) break;
    // Waits at most 20 ms for a held signal before the pipes are emptied again. SIGCHLD merely
    // starts the next round, where waitpid finds the child.
    timespec tick{0, 20'000'000};
    int sig = ::sigtimedwait(&held.Set(), nullptr, &tick);
    if (sig > 0 && sig != SIGCHLD) {
      outcome.interruptedBy = sig;
      ::kill(child, SIGKILL);
      // The killed child is still reaped, so that it is gone before the caller deletes its
      // directory.
      while (::waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // The child may have written between the last round's reads and its end.
  Drain(screenRead.Get(), outcome.screen, kScreenImageBytes + 1);
  Drain(messageRead.Get(), outcome.message, kMostMessageBytes);
  return outcome;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// The match is exact, including case; an unknown name gives nullopt and leaves the message to the
// caller.
std::optional<PreviewStage> PreviewStageNamed(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (name == kStageNames[i]) return static_cast<PreviewStage>(i);
  return std::nullopt;
}

const char* PreviewStageName(PreviewStage stage) { return kStageNames[static_cast<int>(stage)]; }

ScreenImage PreviewScreen(const fs::path& input, PreviewStage stage) {
  const std::string name = Quoted(input.string());
  const std::string stageName = PreviewStageName(stage);
  const bool unpacks = stage == PreviewStage::Unpacking || stage == PreviewStage::Done;
  std::optional<ScreenImage> logo;
  std::optional<InstallerFile> installer;
  uint64_t imageSize = 0;

  if (IsLogoFile(input)) {
    // A logo file holds no release data or entries, so only the first two stages can be drawn from
    // it.
    if (stage != PreviewStage::Logo && stage != PreviewStage::Prompt)
      throw Refusal(name + " is a logo, and the " + stageName +
                    " stage shows a package's data: preview an installer built with it (zevpack build --logo)");
    logo = LoadLogoFile(input, name);
  } else {
    installer.emplace(input);
    InstallerData data = ReadInstaller(*installer, EmbeddedTemplates());
    if (EndsAtItsArchive(*installer, data))
      throw DamagedInstaller(name + " has an empty archive: the installer ends at its check, before it shows "
                                    "its logo, so there is nothing to preview");
    // The installer stops on these at its start or its separation, before its first screen.
    if (std::optional<BlockFault> fault = BlockProblem(data))
      throw DamagedInstaller(name + " is damaged: " +
                             (fault->entry > 0 ? "entry " + std::to_string(fault->entry) + ": " : std::string()) +
                             fault->message + ", so it has no " + stageName + " stage to preview");
    if (std::optional<ArchiveFault> fault = ArchiveProblem(*installer, data))
      throw DamagedInstaller(name + " is damaged: " + fault->message + ", so it has no " + stageName +
                             " stage to preview");
    // Only the stages that unpack create files under these names, so the others can still be
    // previewed.
    if (unpacks) RefuseUnsafeNames(data, name);
    imageSize = data.blockOffset;
  }

  // From before the preview makes anything in TMPDIR until it has removed it all.
  HeldSignals held;
  // Declared after held and so destroyed before it: even when an exception leaves this function,
  // the directories are gone before the signals are let through.
  WorkDirectory work;
  std::optional<WorkDirectory> blockDirectory;
  OwnFile own;
  if (installer) {
    // The file already checked, whatever its name now leads to.
    own.path = "/proc/self/fd/" + std::to_string(installer->Get());
    own.imageSize = static_cast<int32_t>(imageSize);
  } else {
    BuildDataHeader header{};
    std::memcpy(header.LogoImage, logo->data(), logo->size());
    // The block gets a directory of its own, apart from the one the child works in. OwnFile's
    // imageSize stays 0, because the block starts at the first byte of its file.
    blockDirectory.emplace();
    own.path = (blockDirectory->Path() / "block").string();
    WriteBlockFile(header, {}, own.path);
  }
  ChildOutcome outcome = RunChild(own, stage, work.Path(), held);
  // Removed by hand, not left to the destructors, because the raise below can end the process
  // without running them.
  work.Remove();
  if (blockDirectory) blockDirectory->Remove();

  if (outcome.interruptedBy != 0) {
    // The signal was consumed by sigtimedwait, so it is raised again with its default action and
    // the old mask. Whoever started zevpack then sees it end by that signal. The throw is reached
    // only if the process survives.
    std::signal(outcome.interruptedBy, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &held.Previous(), nullptr);
    std::raise(outcome.interruptedBy);
    throw std::runtime_error("the preview was interrupted");
  }
  const bool clean = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
  // Exit code 0 isn't enough: a child that ended without taking its picture sent no full screen
  // and falls through to the errors below.
  if (clean && outcome.screen.size() == static_cast<size_t>(kScreenImageBytes)) {
    ScreenImage screen{};
    std::memcpy(screen.data(), outcome.screen.data(), screen.size());
    return screen;
  }
  // The installer's own words explain more than an exit code, so they are reported first when
  // there are any.
  std::string message = Trimmed(outcome.message);
  if (!message.empty())
    throw DamagedInstaller(name + " stops with \"" + PrintableName(message) + "\" before its " + stageName +
                           " stage, as it would for its users; check it with zevpack verify");
  if (WIFEXITED(outcome.status))
    throw DamagedInstaller(name + " ends with exit code " + std::to_string(WEXITSTATUS(outcome.status)) +
                           " before its " + stageName + " stage");
  throw std::runtime_error("the preview of " + name + " stopped by signal " +
                           std::to_string(WTERMSIG(outcome.status)) + " before its " + stageName + " stage");
}
