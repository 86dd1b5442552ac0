// zevpack's own information program on Linux, put in by --info-text: the text a
// screen at a time on the terminal, a key for the next one, then the installer's end.
#include <gtest/gtest.h>

#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

class InfoTextTest : public InstallerTest {
 protected:
  // A package whose text has 30 lines: one screen of 24 and one of 6, on 25 rows.
  void StartAtTheText(TerminalSession& session) {
    std::string text =
        "line 1 caf\u00e9\n"
        "bell\a esc\x1b[2J\n";  // shown, never obeyed
    for (int line = 3; line <= 30; ++line) text += "line " + std::to_string(line) + "\n";
    WriteFile(src_ / "NOTES.TXT", text);
    WriteFile(src_ / "README.TXT", "read me\r\n");
    Installer installer;
    ASSERT_TRUE(BuildInstaller(pkg_ / "install.exe", {src_ / "README.TXT"}, &installer,
                               {"--info-text", (src_ / "NOTES.TXT").string()}));
    ASSERT_TRUE(StartUnpacking(session, InstallerOptions(installer), "dest"));
    ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown));
    session.Type(" ");
  }
};

TEST_F(InfoTextTest, TheTextComesAScreenAtATimeAndTheTerminalIsGivenBack) {
  TerminalSession session;
  ASSERT_NO_FATAL_FAILURE(StartAtTheText(session));
  Screen first;
  ASSERT_TRUE(session.WaitFor("the text's first screen", TextAt(1, 25, "-- more"), &first));
  EXPECT_EQ(first.RowText(1), "line 1 caf\u00e9") << first.Dump();
  EXPECT_EQ(first.RowText(2), "bell? esc?[2J") << first.Dump();
  EXPECT_EQ(first.RowText(24), "line 24") << first.Dump();

  session.Type(" ");
  Screen last;
  ASSERT_TRUE(session.WaitFor("the text's last screen", TextAt(1, 25, "-- end"), &last));
  EXPECT_EQ(last.RowText(1), "line 25") << last.Dump();
  EXPECT_EQ(last.RowText(6), "line 30") << last.Dump();
  EXPECT_EQ(last.RowText(7), "") << last.Dump();

  session.Type("x");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  ExpectTerminalModesRestored(session);
  EXPECT_EQ(ReadFile(work_ / "DEST" / "ZEV-INFO.EXE").substr(0, 4),
            "\x7F"
            "ELF");
}

TEST_F(InfoTextTest, QEndsTheTextEarly) {
  TerminalSession session;
  ASSERT_NO_FATAL_FAILURE(StartAtTheText(session));
  ASSERT_TRUE(session.WaitFor("the text's first screen", TextAt(1, 25, "-- more")));
  session.Type("q");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_FALSE(session.Current().Contains("line 25")) << session.Current().Dump();
  ExpectTerminalModesRestored(session);
}

}  // namespace
}  // namespace e2e
