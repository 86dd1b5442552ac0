// Characters typed or pasted at the prompt whose code page 437 codes are control
// codes: they show pictures there, and must never act as the keys of those codes.
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

class TypedGlyphsTest : public InstallerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer_)); }
  Installer installer_;
};

TEST_F(TypedGlyphsTest, GlyphsAtControlCodesChangeNothingAtThePrompt) {
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  // A note is 13 (Enter) in the code page, the left arrow 27 (Esc), the right
  // arrow 26, the face 1 and the house 127; each goes as a read of its own too.
  session.Type("OU");
  session.Type("\u266A\u2190\u2192\u263A\u2302");
  for (const char* glyph : {"\u266A", "\u2190", "\u2192", "\u263A", "\u2302"}) session.Type(glyph);
  session.Type("T");
  Screen screen;
  ASSERT_TRUE(session.WaitFor("the field holding OUT", [](const Screen& s) {
    return PromptShown(s) && FieldText(s) == "OUT" && s.cursorColumn() == 40;
  }, &screen));
  session.Pause(Duration{200});
  screen = session.Current();
  EXPECT_TRUE(PromptShown(screen)) << screen.Dump();
  EXPECT_EQ(FieldText(screen), "OUT") << screen.Dump();

  session.Type(keys::kEnter);
  ASSERT_TRUE(session.WaitFor("the release information", ReleaseInfoShown));
  session.Type(" ");
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown));
  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_EQ(ReadFile(work_ / "OUT" / "README.TXT"), "read me\r\n");
}

}  // namespace
}  // namespace e2e
