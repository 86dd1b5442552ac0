// The installer on the terminals it may meet: colours as the terminal says it can
// show them, and a refusal, before anything is written, of a terminal that names
// itself dumb or not at all.
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

// Each environment in these tests replaces the whole one, so PATH has to be given again every
// time.
constexpr char kPath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

class TerminalKindsTest : public InstallerTest {
 protected:
  // ASSERT_TRUE makes a failure here fatal, so that a test body never runs without its installer.
  void SetUp() override { ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer_)); }

  // The list becomes the program's entire environment: a variable left out of it is unset for the
  // program, which is how the case without TERM comes about.
  SessionOptions WithEnvironment(std::vector<std::string> environment) const {
    SessionOptions options = InstallerOptions(installer_);
    options.environment = std::move(environment);
    return options;
  }

  Installer installer_;
};

// The installer's three waits, each as the screen stands once it waits there.
struct Stages {
  Screen prompt, releaseInfo, done;
  std::string output;
};

// Plays one installation into OUT from start to exit and returns the first failure it meets. The
// stages reached before a failure stay filled in, but output is set only on success. OUT is left
// behind for the caller to remove.
testing::AssertionResult Install(const SessionOptions& options, Stages* stages) {
  TerminalSession session;
  // The condition may already hold on a screen that is still being drawn, so the screen kept is
  // the one that stands after the pause, not the one that met the condition.
  auto settled = [&](const char* what, bool (*condition)(const Screen&), Screen* screen) {
    if (auto seen = session.WaitFor(what, condition); !seen) return seen;
    session.Pause(Duration{300});  // the rest of its frames, if any
    *screen = session.Current();
    return testing::AssertionSuccess();
  };
  if (auto started = session.Start(options); !started) return started;
  if (auto seen = settled("the destination prompt", PromptShown, &stages->prompt); !seen) return seen;
  session.Type("OUT");
  session.Type(keys::kEnter);
  if (auto seen = settled("the release information", ReleaseInfoShown, &stages->releaseInfo); !seen)
    return seen;
  session.Type(" ");
  if (auto seen = settled("the finished progress display", DoneShown, &stages->done); !seen) return seen;
  session.Type(" ");
  ExitStatus status;
  if (auto ended = session.WaitForExit(&status); !ended) return ended;
  // WaitForExit also succeeds for a program that a signal ended, hence the check of both exited
  // and code.
  if (!status.exited || status.code != 0) return testing::AssertionFailure() << status.Describe();
  stages->output = session.Output();
  return testing::AssertionSuccess();
}

// Every SGR sequence the program wrote, as its parameter lists.
std::vector<std::vector<int>> SgrSequences(const std::string& output) {
  std::vector<std::vector<int>> found;
  for (size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 1)) {
    // Stops at the first byte that is neither digit nor semicolon. For ESC [ 38;5;12m found at 0,
    // end is 9 and the parameters are the 7 bytes from 2 on.
    size_t end = at + 2;
    while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == ';')) ++end;
    // Other control sequences, such as cursor movements, and one cut off at the end of the output
    // are passed over.
    if (end >= output.size() || output[end] != 'm') continue;
    std::vector<int> parameters;
    std::istringstream in(output.substr(at + 2, end - at - 2));
    std::string parameter;
    while (std::getline(in, parameter, ';')) parameters.push_back(parameter.empty() ? 0 : std::stoi(parameter));
    // ESC [ m has no parameters and means a reset, the same as ESC [ 0 m.
    if (parameters.empty()) parameters.push_back(0);
    found.push_back(parameters);
  }
  return found;
}

// The first parameter that names a colour otherwise than the kind allows.
enum class Kind { k256, k16 };
// An empty result means that every parameter was allowed. With k256, 0;38;5;12 passes, while
// 38;2;170;0;0 is reported as "parameter 38 in 38 2 170 0 0".
std::string FirstForeignColour(const std::vector<std::vector<int>>& sequences, Kind kind) {
  for (const auto& p : sequences) {
    for (size_t i = 0; i < p.size(); ++i) {
      const int v = p[i];
      // Reset, blink and blink off name no colour, so both kinds allow them.
      if (v == 0 || v == 5 || v == 25) continue;
      if (kind == Kind::k256 && (v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5 && p[i + 2] < 256) {
        // Together with the loop's own step this passes the 5 and the colour index, which would
        // otherwise be judged as parameters of their own.
        i += 2;
        continue;
      }
      // 38 and 48 lie outside these ranges, so an extended colour of either form is foreign to the
      // 16-colour kind.
      if (kind == Kind::k16 && (v == 22 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47) ||
                                (v >= 90 && v <= 97) || (v >= 100 && v <= 107)))
        continue;
      std::ostringstream out;
      out << "parameter " << v << " in";
      for (int q : p) out << " " << q;
      return out.str();
    }
  }
  return "";
}

// Where two screens differ in text, cursor, or in which cells share their colours:
// the layout is the same if one's colours map one to one onto the other's.
std::string LayoutDifference(const Screen& expected, const Screen& actual) {
  if (expected.Dump() != actual.Dump()) return "text or cursor differs:\n" + expected.Dump() + actual.Dump();
  using Look = std::tuple<int, int, int, int, int, int, bool>;
  // Flattened into a tuple because a map key needs an ordering, which Rgb lacks. Bold and reverse
  // are not compared.
  auto look = [](const Cell& c) {
    return Look{c.foreground.red, c.foreground.green, c.foreground.blue, c.background.red,
                c.background.green, c.background.blue, c.blink};
  };
  std::map<Look, Look> forward, backward;
  for (int row = 1; row <= expected.rows(); ++row) {
    for (int column = 1; column <= expected.columns(); ++column) {
      const Look a = look(expected.At(column, row));
      const Look b = look(actual.At(column, row));
      // emplace keeps an existing pair, so each look must meet its first partner again. The
      // backward map catches merging: if red and green both became grey, forward would accept it,
      // but grey already leads back to red.
      const bool fits = forward.emplace(a, b).first->second == b && backward.emplace(b, a).first->second == a;
      if (!fits) return "colours differ in kind at column " + std::to_string(column) + ", row " + std::to_string(row);
    }
  }
  return "";
}

TEST_F(TerminalKindsTest, ColoursFollowWhatTheTerminalCanShowWithTheSameScreens) {
  Stages truecolour;
  ASSERT_TRUE(Install(WithEnvironment({"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8", kPath}),
                      &truecolour));
  // Each run is to start without the directory, as this first one did.
  fs::remove_all(work_ / "OUT");
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    Kind kind;
  };
  const Case cases[] = {
      {"256 colours", {"TERM=xterm-256color", "LANG=C.UTF-8", kPath}, Kind::k256},
      {"COLORTERM that promises no 24-bit colour", {"TERM=xterm", "COLORTERM=yes", "LANG=C.UTF-8", kPath}, Kind::k256},
      {"the Linux console", {"TERM=linux", "LANG=C.UTF-8", kPath}, Kind::k16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stages stages;
    ASSERT_TRUE(Install(WithEnvironment(c.environment), &stages));
    fs::remove_all(work_ / "OUT");
    const auto sequences = SgrSequences(stages.output);
    // Without any sequences the colour check below would pass having looked at nothing.
    EXPECT_GT(sequences.size(), 10u);
    EXPECT_EQ(FirstForeignColour(sequences, c.kind), "");
    EXPECT_EQ(LayoutDifference(truecolour.prompt, stages.prompt), "");
    EXPECT_EQ(LayoutDifference(truecolour.releaseInfo, stages.releaseInfo), "");
    EXPECT_EQ(LayoutDifference(truecolour.done, stages.done), "");
  }
}

TEST_F(TerminalKindsTest, ATerminalWithoutAbilitiesIsRefusedInOneLine) {
  const struct {
    const char* what;
    std::vector<std::string> environment;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb", "COLORTERM=truecolor", "LANG=C.UTF-8", kPath}},
      {"TERM empty", {"TERM=", "LANG=C.UTF-8", kPath}},
      {"TERM not set", {"LANG=C.UTF-8", kPath}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = WithEnvironment(c.environment);
    // Kept apart so that the refusal can be read alone and the terminal's own output can be
    // required to be empty.
    options.separateStderr = true;
    options.shownBefore = "$ ./install.exe\r\n";
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 1) << status.Describe();
    const std::string err = session.Stderr();
    // The first newline must be the last byte, which allows exactly one line. The test for empty
    // is needed: size() - 1 would then wrap round to npos, which is what find returns.
    EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "standard error: [" << err << "]";
    EXPECT_NE(err.find("TERM"), std::string::npos) << err;
    EXPECT_EQ(session.Output(), "");
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as something written.
    EXPECT_FALSE(fs::exists(fs::symlink_status(TempArchive())));
    ExpectTerminalModesRestored(session);
  }
}

}  // namespace
}  // namespace e2e
