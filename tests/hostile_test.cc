// Things planted where the installer writes: links (to a file outside, dangling),
// FIFOs and directories at the temporary files' names and at every entry's name, a
// directory entry's name linked to a directory outside, and a link planted at the
// temporary archive again and again while the installer runs. A sentinel outside
// must never change, a link must never be followed, and no run may hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "tests/support/installer_stages.h"

namespace e2e {
namespace {

constexpr char kSentinelText[] = "sentinel: never written by the installer\n";
constexpr char kDanglingTarget[] = "MISSING.TXT";
constexpr char kOtherDir[] = "OTHER";
constexpr char kOtherFile[] = "KEEP.TXT";
constexpr Duration kNoHang{60000};

// A file, a directory and what they hold, to find unchanged afterwards.
struct Stamp {
  bool exists = false;
  std::string content;
  int64_t modifiedNanos = 0;
  std::set<std::string> names;  // of a directory
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const fs::path& path) {
  Stamp stamp;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.modifiedNanos = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) stamp.content = ReadFile(path);
  if (S_ISDIR(st.st_mode))
    for (const auto& entry : fs::directory_iterator(path))
      stamp.names.insert(entry.path().filename().string());
  return stamp;
}

// Outside the installer's reach: a sentinel file, a directory holding one file,
// and the name a dangling link points at. Their times lie in the past, so any
// write shows.
struct Outside {
  explicit Outside(const fs::path& at) : dir(at) {
    fs::create_directories(dir / kOtherDir);
    WriteFile(sentinel(), kSentinelText);
    WriteFile(dir / kOtherDir / kOtherFile, "keep");
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const fs::path& path : {sentinel(), dir / kOtherDir / kOtherFile, dir / kOtherDir, dir})
      utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW);
    before = Stamps();
  }
  fs::path sentinel() const { return dir / "SENTINEL.TXT"; }
  fs::path dangling() const { return dir / kDanglingTarget; }
  fs::path otherDir() const { return dir / kOtherDir; }
  std::vector<Stamp> Stamps() const {
    return {StampOf(sentinel()), StampOf(dir / kOtherDir / kOtherFile), StampOf(otherDir()),
            StampOf(dir), StampOf(dangling())};
  }
  testing::AssertionResult Unchanged() const {
    if (Stamps() == before) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "something outside the destination changed under "
                                       << dir;
  }
  fs::path dir;
  std::vector<Stamp> before;
};

enum class Thing { kLink, kDanglingLink, kFifo, kDirectory, kLinkToOtherDirectory };

const char* ThingName(Thing thing) {
  switch (thing) {
    case Thing::kLink: return "a link to a file outside";
    case Thing::kDanglingLink: return "a dangling link";
    case Thing::kFifo: return "a FIFO";
    case Thing::kDirectory: return "a directory";
    case Thing::kLinkToOtherDirectory: return "a link to a directory outside";
  }
  return "?";
}

void Plant(Thing thing, const fs::path& at, const Outside& outside) {
  fs::create_directories(at.parent_path());
  switch (thing) {
    case Thing::kLink: fs::create_symlink(outside.sentinel(), at); break;
    case Thing::kDanglingLink: fs::create_symlink(outside.dangling(), at); break;
    case Thing::kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0666), 0) << at; break;
    case Thing::kDirectory: fs::create_directory(at); break;
    case Thing::kLinkToOtherDirectory: fs::create_symlink(outside.otherDir(), at); break;
  }
}

bool SameThing(Thing thing, const fs::path& at, const Outside& outside) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(at, error);
  switch (thing) {
    case Thing::kLink: return fs::is_symlink(status) && fs::read_symlink(at) == outside.sentinel();
    case Thing::kDanglingLink:
      return fs::is_symlink(status) && fs::read_symlink(at) == outside.dangling();
    case Thing::kFifo: return fs::is_fifo(status);
    case Thing::kDirectory: return fs::is_directory(status) && fs::is_empty(at);
    case Thing::kLinkToOtherDirectory:
      return fs::is_symlink(status) && fs::read_symlink(at) == outside.otherDir();
  }
  return false;
}

// The package: a file, a word stream and a directory with a file in it.
const std::vector<UnpackedFile> kUnpacked = {
    {"README.TXT", "read me\r\n"},
    {"SETUP.C", "int main() { return 0; }\n"},
    {"DOCS/A.TXT", "first document\r\n"},
};

testing::AssertionResult MakeHostilePackage(const fs::path& src, const fs::path& output, Installer* installer,
                                            const char* compression = "deflate") {
  for (const UnpackedFile& file : kUnpacked) {
    fs::create_directories((src / file.path).parent_path());
    WriteFile(src / file.path, file.content);
  }
  if (auto built = BuildInstaller(output, {src / "README.TXT", src / "SETUP.C", src / "DOCS"},
                                  installer, {"--word-stream", "SETUP.C", "--compress", compression});
      !built)
    return built;
  chmod(output.c_str(), 0755);
  return testing::AssertionSuccess();
}

// Takes an installer through whatever it shows (the prompt gets "dest", the release
// information and "done!" a key) until it ends.
testing::AssertionResult RunToItsEnd(TerminalSession& session, ExitStatus* status) {
  auto prompt = session.Watch("the destination prompt", PromptShown);
  auto release = session.Watch("the release information", AtReleaseInfo);
  auto done = session.Watch("the finished progress display", AtDone);
  bool answeredPrompt = false, answeredRelease = false, answeredDone = false;
  const auto deadline = Clock::now() + kNoHang;
  while (session.running()) {
    if (Clock::now() >= deadline)
      return testing::AssertionFailure() << "the installer hangs\n" << session.Current().Dump();
    if (!answeredPrompt && session.Seen(prompt)) {
      session.Type("dest");
      session.Type(keys::kEnter);
      answeredPrompt = true;
    }
    if (!answeredRelease && session.Seen(release)) {
      session.Type(" ");
      answeredRelease = true;
    }
    if (!answeredDone && session.Seen(done)) {
      session.Type(" ");
      answeredDone = true;
    }
    session.Pause(Duration{20});
  }
  return session.WaitForExit(status);
}

// Where a thing is planted: the name, relative to the installer's working
// directory, and what the installer does about each thing there.
struct Place {
  const char* name;
  const char* path;
  // The run-time error code for each thing, or "" when the installation succeeds.
  std::map<Thing, std::string> errors;
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

// Met at a file's name, a link is removed and its target left alone; a FIFO or a
// directory is never opened. The word stream's final name is only ever renamed
// onto, which no existing name allows. A directory entry is never entered through
// a link.
const Place kPlaces[] = {
    {"TemporaryArchive", kTempArchive,
     {{Thing::kLink, ""}, {Thing::kDanglingLink, ""}, {Thing::kFifo, "005"},
      {Thing::kDirectory, "005"}}},
    {"WordStreamOutput", "DEST/TEMPUNP.TMP",
     {{Thing::kLink, ""}, {Thing::kDanglingLink, ""}, {Thing::kFifo, "005"},
      {Thing::kDirectory, "005"}}},
    {"File", "DEST/README.TXT",
     {{Thing::kLink, ""}, {Thing::kDanglingLink, ""}, {Thing::kFifo, "005"},
      {Thing::kDirectory, "005"}}},
    {"StoredWordStream", "DEST/SETUP._",
     {{Thing::kLink, ""}, {Thing::kDanglingLink, ""}, {Thing::kFifo, "005"},
      {Thing::kDirectory, "005"}}},
    {"FileInADirectory", "DEST/DOCS/A.TXT",
     {{Thing::kLink, ""}, {Thing::kDanglingLink, ""}, {Thing::kFifo, "005"},
      {Thing::kDirectory, "005"}}},
    {"ConvertedWordStream", "DEST/SETUP.C",
     {{Thing::kLink, "005"}, {Thing::kDanglingLink, "005"}, {Thing::kFifo, "005"},
      {Thing::kDirectory, "005"}}},
    // A FIFO there is no directory to enter, as a plain file of that name is not.
    {"Directory", "DEST/DOCS",
     {{Thing::kLink, "005"}, {Thing::kDanglingLink, "005"}, {Thing::kLinkToOtherDirectory, "005"},
      {Thing::kFifo, "003"}, {Thing::kDirectory, ""}}},
};

class HostileTest : public InstallerTest {};
class ThingsInTheWayTest : public HostileTest, public testing::WithParamInterface<Place> {};

TEST_P(ThingsInTheWayTest, NothingOutsideChangesAndNoRunHangs) {
  const Place& place = GetParam();
  Installer installer;
  ASSERT_TRUE(MakeHostilePackage(src_, pkg_ / "install.exe", &installer));
  std::vector<std::thread> runs;
  for (const auto& [thing, error] : place.errors) {
    runs.emplace_back([&, thing = thing, error = error] {
      SCOPED_TRACE(std::string(ThingName(thing)) + " at " + place.path);
      const fs::path root = dir_.Make("case-" + std::to_string(static_cast<int>(thing)));
      const fs::path work = root / "work";
      const Outside outside(root / "outside");
      fs::create_directories(work);
      const fs::path at = work / place.path;
      Plant(thing, at, outside);
      const bool fails = !error.empty();

      TerminalSession session;
      SessionOptions options;
      options.argv = {installer.path.string()};
      options.workingDirectory = work;
      ASSERT_TRUE(session.Start(options));
      ExitStatus status;
      ASSERT_TRUE(RunToItsEnd(session, &status));
      const Screen screen = session.Current();
      if (fails) {
        EXPECT_TRUE(status.exited && status.code == std::stoi(error)) << status.Describe();
        EXPECT_TRUE(ShowsRuntimeError(screen, error)) << screen.Dump();
        EXPECT_TRUE(SameThing(thing, at, outside)) << "what stood at the name was changed";
      } else {
        EXPECT_TRUE(status.exited && status.code == 0) << status.Describe() << "\n"
                                                       << screen.Dump();
        for (const UnpackedFile& file : kUnpacked) {
          SCOPED_TRACE(file.path);
          const fs::path path = work / "DEST" / file.path;
          ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
          EXPECT_EQ(ReadFile(path), file.content);
        }
        for (const char* gone : {kTempArchive, "DEST/TEMPUNP.TMP", "DEST/SETUP._"})
          EXPECT_FALSE(fs::exists(fs::symlink_status(work / gone))) << gone << " stayed";
      }
      EXPECT_TRUE(outside.Unchanged());
      EXPECT_EQ(StampOf(root).names, (std::set<std::string>{"outside", "work"}));
      EXPECT_EQ(session.TerminalModes(), session.TerminalModesAtStart());
    });
  }
  for (std::thread& run : runs) run.join();
}

INSTANTIATE_TEST_SUITE_P(Places, ThingsInTheWayTest, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<Place>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- the race

// Unlinks the name and plants a link to the sentinel there, over and over, until
// told to stop and at least the given rounds are done.
class Racer {
 public:
  Racer(const fs::path& at, const fs::path& target, long minimumRounds)
      : at_(at), target_(target), minimum_(minimumRounds), thread_([this] { Run(); }) {}
  ~Racer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long rounds() const { return rounds_; }
  bool enough() const { return rounds_ >= minimum_; }

 private:
  void Run() {
    while (!stop_) {
      unlink(at_.c_str());
      (void)!symlink(target_.c_str(), at_.c_str());
      ++rounds_;
      std::this_thread::yield();
    }
  }
  fs::path at_;
  fs::path target_;
  long minimum_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

constexpr long kRaceRounds = 1000;
constexpr int kShortRuns = 100;
constexpr Duration kRaceBound{60000};

// Each end the race may bring: the installer went on (a link replaced by its own
// file), or stopped where it met a link (005) or the name missing for a moment (002).
bool AllowedRaceEnd(const ExitStatus& status) {
  return status.exited && (status.code == 0 || status.code == 2 || status.code == 5);
}

TEST_F(HostileTest, LinkPlantedAgainAndAgainAtTheTemporaryArchiveIsNeverFollowed) {
  const Outside outside(dir_.path() / "outside");
  std::map<int, int> ends;

  // Many short runs: an empty stored archive ends the installer right after the copy.
  Installer empty;
  ASSERT_TRUE(MakeHostilePackage(src_, pkg_ / "empty.exe", &empty, "none"));
  fs::resize_file(empty.path, static_cast<uintmax_t>(empty.stubImageSize));
  int runs = 0;
  {
    Racer racer(work_ / kTempArchive, outside.sentinel(), kRaceRounds);
    const auto deadline = Clock::now() + kRaceBound;
    while ((!racer.enough() || runs < kShortRuns) && Clock::now() < deadline) {
      SCOPED_TRACE("short run " + std::to_string(runs));
      TerminalSession session;
      SessionOptions options;
      options.argv = {empty.path.string()};
      options.workingDirectory = work_;
      ASSERT_TRUE(session.Start(options));
      ExitStatus status;
      ASSERT_TRUE(session.WaitForExit(&status, kNoHang));
      EXPECT_TRUE(AllowedRaceEnd(status)) << status.Describe() << "\n" << session.Current().Dump();
      ++ends[status.exited ? status.code : -status.signal];
      ASSERT_TRUE(outside.Unchanged()) << "after run " << runs;
      ++runs;
    }
    racer.Stop();
    EXPECT_GE(racer.rounds(), kRaceRounds);
    std::cout << "short runs: " << runs << ", rounds of the race: " << racer.rounds() << "\n";
  }

  // One long separation: the link is planted again and again while the copy is
  // written, and whatever the installer meets afterwards at the name.
  const fs::path big = src_ / "BIG.BIN";
  WriteFile(big, "");
  fs::resize_file(big, uintmax_t{64} << 20);
  Installer large;
  // Stored, so that the copy takes long: 64 MiB of zeros deflate to next to nothing.
  ASSERT_TRUE(BuildInstaller(pkg_ / "large.exe", {big}, &large, {"--compress", "none"}));
  fs::remove(big);
  {
    // A fast machine copies the archive in less time than the racer needs for its
    // rounds, and a loaded one gives the racer less of it: separate again until
    // it has had them.
    Racer racer(work_ / kTempArchive, outside.sentinel(), kRaceRounds);
    const auto bound = Clock::now() + kRaceBound;
    int separations = 0;
    do {
      SCOPED_TRACE("long separation " + std::to_string(separations));
      TerminalSession session;
      SessionOptions options;
      options.argv = {large.path.string()};
      options.workingDirectory = work_;
      ASSERT_TRUE(session.Start(options));
      auto prompt = session.Watch("the destination prompt", PromptShown);
      const auto deadline = Clock::now() + kNoHang;
      while (session.running() && !session.Seen(prompt) && Clock::now() < deadline)
        session.Pause(Duration{20});
      if (session.Seen(prompt)) session.Type(keys::kEsc);
      ExitStatus status;
      ASSERT_TRUE(session.WaitForExit(&status, kNoHang));
      EXPECT_TRUE(AllowedRaceEnd(status)) << status.Describe() << "\n" << session.Current().Dump();
      ++ends[status.exited ? status.code : -status.signal];
      ASSERT_TRUE(outside.Unchanged()) << "after long separation " << separations;
      ++separations;
    } while (!racer.enough() && Clock::now() < bound);
    racer.Stop();
    EXPECT_GE(racer.rounds(), kRaceRounds);
    std::cout << "long separations: " << separations << ", rounds of the race: " << racer.rounds() << "\n";
  }
  fs::remove(pkg_ / "large.exe");
  fs::remove(work_ / kTempArchive);
  EXPECT_TRUE(outside.Unchanged());
  for (const auto& [end, count] : ends) std::cout << "  ended with " << end << ": " << count << "\n";
}

}  // namespace
}  // namespace e2e
