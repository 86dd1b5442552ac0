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
#include "pack/installer_reader.h"
#include "pack/names.h"
#include "pack/refusal.h"
#include "pack/verify.h"
#include "platform/console-headless.h"
#include "platform/files.h"
#include "platform/own_image-headless.h"
#include "platform/screen.h"
#include "screen/line_editor.h"
#include "screen/palette.h"
#include "screen/release_info.h"
#include "screen/screen_helpers.h"
#include "unpack/main_sequence.h"
#include "unpack/package_layout.h"
#include "unpack/separation.h"
#include "unpack/unpacking.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStageNames[] = {"logo", "prompt", "release", "unpacking", "done"};
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;
// More than the installer ever prints before it stops; the rest is dropped.
constexpr size_t kMostMessageBytes = 4096;

// ---- The child: the installer's own screen code on the headless machine. ----

PreviewStage childStage;
int screenPipe = -1;
int keyWaits = 0;
int entriesToShow = 0;
int entriesShown = 0;
bool atPercentEnd = false;

void WriteAllRaw(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t done = ::write(fd, data, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) ::_exit(125);
    data += done;
    count -= static_cast<size_t>(done);
  }
}

[[noreturn]] void Snapshot() {
  uint8_t image[kScreenImageBytes];
  for (int i = 0; i < kScreenCells; ++i) {
    image[2 * i] = Video.cells[i].character;
    image[2 * i + 1] = Video.cells[i].attribute;
  }
  WriteAllRaw(screenPipe, image, sizeof image);
  ::_exit(0);
}

// The installer waits for a key three times: in the prompt, on the release
// information and at "done!". The picture is taken at the stage's own wait;
// the waits before it are answered with Enter.
void OnKeyWait() {
  const int wanted = childStage == PreviewStage::Prompt ? 1 : childStage == PreviewStage::Release ? 2 : 3;
  if (++keyWaits >= wanted) Snapshot();
  HeadlessQueueKeys(&kEnter, 1);
}

// Each entry's progress step ends with the last digit of its percentage at
// column 71, row 8, in light red; the cursor then stands right behind it.
void OnScreenChange() {
  const bool now = Video.cursorRow == 8 && Video.cursorColumn == 72 &&
                   Video.cells[7 * kScreenColumns + 70].attribute == 0x0C;
  if (now && !atPercentEnd && ++entriesShown >= entriesToShow) Snapshot();
  atPercentEnd = now;
}

// The main sequence from the logo on, as the installer runs it after the
// separation; Enter on the empty field makes the current directory the destination.
[[noreturn]] void RunInstallerScreens() {
  HeadlessReset();
  HeadlessStarvedHook = OnKeyWait;
  HeadlessChangeHook = nullptr;
  InitScreen();
  InitLineEditor();
  SetCursorShape(Hidden);
  SavedProgressPos = ScreenPosition{43, 8};

  SavePalette();
  FadeOut();
  CopyToScreenMemory(BuildData()->LogoImage);
  FadeIn();
  if (childStage == PreviewStage::Logo) Snapshot();

  ShowLamp(40, 10, 28, 0);
  SetForeground(15);
  SetBackground(0);
  MoveCursor(38, 7);
  WriteText("destination");
  TerminatorSet terminators{};
  terminators.Add(kEnter);
  terminators.Add(kEscape);
  SetCursorShape(Underline);
  EditLine(37, 8, 43, 7, 15, 4, kShadeCharacter, terminators, 1, Destination);
  SetCursorShape(Hidden);
  Text expanded;
  ExpandPath(Destination, expanded);
  Destination = expanded;
  if (!Destination.Empty() && Destination.Last() == '\\') --Destination.length;
  ShowLamp(40, 10, 12, 0);

  ShowReleaseInfo();
  if (childStage == PreviewStage::Unpacking) {
    entriesToShow = EntryCount() < 2 ? 1 : (EntryCount() + 1) / 2;
    HeadlessChangeHook = OnScreenChange;
  }
  UnpackAll(Destination);
  Snapshot();
}

// ---- zevpack's side. ----

class WorkDirectory {
 public:
  WorkDirectory() {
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
  void Remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    path_.clear();
  }

 private:
  fs::path path_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool IsLogoFile(const fs::path& input) {
  std::string extension = input.extension().string();
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return extension == ".BIN" || extension == ".ANS";
}

// Names that could take the installer's writes out of the temporary directory,
// or onto its work files, are never unpacked.
void RefuseUnsafeNames(const InstallerData& data, const std::string& input) {
  for (size_t i = 0; i < data.entries.size(); ++i) {
    const std::string name = StoredText(data.entries[i].Name);
    if (std::optional<std::string> problem = EntryNameProblem(name, data.entries[i].Kind == kDirectoryEntry))
      throw DamagedInstaller(input + " is damaged: entry " + std::to_string(i + 1) + ", " + Quoted(name) +
                             ", is not a name zevpack builds (" + *problem +
                             "), so it is not unpacked, not even for a preview");
  }
}

void CopyArchive(const fs::path& input, int64_t from, const fs::path& to) {
  Descriptor in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) throw std::runtime_error("cannot read " + Quoted(input.string()) + ": " + std::strerror(errno));
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.Get() < 0)
    throw std::runtime_error("cannot write the preview's copy of the archive " + Quoted(to.string()) + ": " +
                             std::strerror(errno));
  std::vector<uint8_t> buffer(1 << 20);
  off_t at = from;
  for (;;) {
    ssize_t got = ::pread(in.Get(), buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read " + Quoted(input.string()) + ": " + std::strerror(errno));
    if (got == 0) break;
    at += got;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out.Get(), buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0)
        throw std::runtime_error("cannot write the preview's copy of the archive " + Quoted(to.string()) + ": " +
                                 std::strerror(errno) + "; set TMPDIR to a directory with more room");
      done += put;
    }
  }
}

// The installer's screens read their block from a file of the block alone, outside
// the directory they unpack into.
void WriteBlockFile(BuildDataHeader header, const std::vector<PackageEntry>& entries, const fs::path& to) {
  std::memcpy(header.signature, kBuildDataSignature, sizeof header.signature);
  header.EntryCount = static_cast<uint16_t>(entries.size());
  header.blockBytes = BuildDataBytes(header.EntryCount);
  header.StubImageSize = static_cast<int32_t>(header.blockBytes);
  header.ArchiveSize = 0;
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(PackageEntry));
  if (out.Get() < 0 || ::write(out.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write the preview's copy of the data block " + Quoted(to.string()) + ": " +
                             std::strerror(errno) + "; set TMPDIR to a directory with more room");
}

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

// Runs the installer's screens in a child, in the work directory. Signals that
// end zevpack are held back meanwhile, so it can end the child and clean up first.
ChildOutcome RunChild(const fs::path& block, PreviewStage stage, const fs::path& work) {
  int screenFds[2], messageFds[2];
  auto failed = [] { return std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno)); };
  if (::pipe2(screenFds, O_CLOEXEC) != 0) throw failed();
  Descriptor screenRead(screenFds[0]), screenWrite(screenFds[1]);
  if (::pipe2(messageFds, O_CLOEXEC) != 0) throw failed();
  Descriptor messageRead(messageFds[0]), messageWrite(messageFds[1]);

  sigset_t held, previous;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&held, sig);
  ::sigprocmask(SIG_BLOCK, &held, &previous);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    throw std::runtime_error(std::string("cannot start the preview: ") + std::strerror(error));
  }
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(messageWrite.Get(), 1) < 0 || ::dup2(nothing, 2) < 0 ||
        ::chdir(work.c_str()) != 0)
      ::_exit(126);
    screenPipe = screenWrite.Get();
    childStage = stage;
    HeadlessSetOwnFile(block.c_str(), 0);
    ReadBuildData();
    RunInstallerScreens();
  }
  screenWrite.Close();
  messageWrite.Close();
  ::fcntl(screenRead.Get(), F_SETFL, O_NONBLOCK);
  ::fcntl(messageRead.Get(), F_SETFL, O_NONBLOCK);

  ChildOutcome outcome;
  for (;;) {
    Drain(screenRead.Get(), outcome.screen, kScreenImageBytes + 1);
    Drain(messageRead.Get(), outcome.message, kMostMessageBytes);
    pid_t ended = ::waitpid(child, &outcome.status, WNOHANG);
    if (ended == child) break;
    timespec tick{0, 20'000'000};
    int sig = ::sigtimedwait(&held, nullptr, &tick);
    if (sig > 0 && sig != SIGCHLD) {
      outcome.interruptedBy = sig;
      ::kill(child, SIGKILL);
      while (::waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  Drain(screenRead.Get(), outcome.screen, kScreenImageBytes + 1);
  Drain(messageRead.Get(), outcome.message, kMostMessageBytes);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::optional<PreviewStage> PreviewStageNamed(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (name == kStageNames[i]) return static_cast<PreviewStage>(i);
  return std::nullopt;
}

const char* PreviewStageName(PreviewStage stage) { return kStageNames[static_cast<int>(stage)]; }

ScreenImage PreviewScreen(const fs::path& input, PreviewStage stage) {
  const std::string name = Quoted(input.string());
  const std::string stageName = PreviewStageName(stage);
  BuildDataHeader header{};
  std::vector<PackageEntry> entries;
  bool unpacks = stage == PreviewStage::Unpacking || stage == PreviewStage::Done;

  if (IsLogoFile(input)) {
    if (stage != PreviewStage::Logo && stage != PreviewStage::Prompt)
      throw Refusal(name + " is a logo, and the " + stageName +
                    " stage shows a package's data: preview an installer built with it (zevpack build --logo)");
    ScreenImage logo = LoadLogoFile(input, name);
    std::memcpy(header.LogoImage, logo.data(), logo.size());
  } else {
    InstallerData data = ReadInstaller(input);
    if (data.ArchiveSize() == 0)
      throw DamagedInstaller(name + " has an empty archive: the installer ends at its check, before it shows "
                                    "its logo, so there is nothing to preview");
    if (unpacks) RefuseUnsafeNames(data, name);
    header = data.header;
    entries = std::move(data.entries);
  }

  WorkDirectory work, blockDirectory;
  if (unpacks) CopyArchive(input, header.StubImageSize, work.Path() / kTemporaryArchiveName);
  const fs::path block = blockDirectory.Path() / "block";
  WriteBlockFile(header, entries, block);
  ChildOutcome outcome = RunChild(block, stage, work.Path());
  work.Remove();
  blockDirectory.Remove();

  if (outcome.interruptedBy != 0) {
    std::signal(outcome.interruptedBy, SIG_DFL);
    std::raise(outcome.interruptedBy);
    throw std::runtime_error("the preview was interrupted");
  }
  const bool clean = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
  if (clean && outcome.screen.size() == static_cast<size_t>(kScreenImageBytes)) {
    ScreenImage screen{};
    std::memcpy(screen.data(), outcome.screen.data(), screen.size());
    return screen;
  }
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
