/*
 * Runs program-ending calls in a child process, since they would end the test itself, then checks
 * its exit code and output. The error stop is reached both directly, with made-up places, and
 * through a failing file open.
 */
#include "platform/files_test_support.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// The run-time error stop

struct StopCase {
  const char* file;
  uint32_t line;
  int code;
  const char* message;
};

TEST_F(FilesTest, TheRunTimeErrorStopNamesCodeAndPlace) {
  // Directories before either kind of slash do not count, but the file name must match whole:
  // main_sequence.cc gives 0001, main_sequence.cc.orig gives 00FF. Lines print in hex, so 300
  // becomes 012C.
  const StopCase cases[] = {
      {"/src/unpack/main_sequence.cc", 0x12, 2, "Runtime error 002 at 0001:0012.\n"},
      {"unpack/separation.cc", 0xA7, 100, "Runtime error 100 at 0002:00A7.\n"},
      {"C:\\src\\unpacking.cc", 300, 101, "Runtime error 101 at 0003:012C.\n"},
      {"word_stream.cc", 0xBEEF, 150, "Runtime error 150 at 0004:BEEF.\n"},
      {"/src/platform/other.cc", 1, 5, "Runtime error 005 at 00FF:0001.\n"},
      {"/src/unpack/main_sequence.cc.orig", 1, 3, "Runtime error 003 at 00FF:0001.\n"},
      {"/src/unpack/xword_stream.cc", 1, 15, "Runtime error 015 at 00FF:0001.\n"},
  };
  for (const StopCase& c : cases) {
    const ChildResult child = RunInChild([&] {
      RunError(c.code, CallPlace{c.file, c.line});
      return kChildReturned;
    });
    EXPECT_TRUE(child.exited) << c.file;
    EXPECT_EQ(child.exitCode, c.code) << c.file;
    EXPECT_EQ(child.output, c.message) << c.file;
  }
}

// The place of the call below, which fails when asked to run.
CallPlace OpenMissing(bool run) {
  FileVar f = Bound("MISSING.TXT");
  // Splitting this line would make the recorded line number differ from the one the failing open
  // reports.
  const CallPlace here = CallPlace::Here(); if (run) OpenExisting(f, 1);  // one line: one place
  return here;
}

TEST_F(FilesTest, ACheckedFailureStopsAtTheCallersPlace) {
  const ChildResult child = RunInChild([] {
    IoChecking = true;
    OpenMissing(true);
    return kChildReturned;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 2);
  // Passing false fetches the line number without attempting the open, so the parent does not stop
  // too.
  EXPECT_EQ(child.output, "Runtime error 002 at 00FF:" + Hex4(OpenMissing(false).line) + ".\n");
}

TEST_F(FilesTest, EndProgramEndsWithTheCodeAndSaysNothing) {
  const ChildResult child = RunInChild([] {
    EndProgram(7);
    return kChildReturned;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 7);
  EXPECT_EQ(child.output, "");
}

}  // namespace
