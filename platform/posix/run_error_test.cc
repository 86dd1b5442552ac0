// These tests give their calls a module number of their own, so a place that
// reads it came from the caller's declaration and not from any file name.
#define ZEV_MODULE 0x0E57
#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// The run-time error stop

struct StopCase {
  uint16_t module;
  uint32_t line;
  int code;
  const char* message;
};

TEST_F(FilesTest, TheRunTimeErrorStopNamesCodeAndPlace) {
  const StopCase cases[] = {
      {0x0001, 0x12, 2, "Runtime error 002 at 0001:0012.\n"},
      {0x0002, 0xA7, 100, "Runtime error 100 at 0002:00A7.\n"},
      {0x0003, 300, 101, "Runtime error 101 at 0003:012C.\n"},
      {0x0004, 0xBEEF, 150, "Runtime error 150 at 0004:BEEF.\n"},
      {0x00FF, 1, 5, "Runtime error 005 at 00FF:0001.\n"},
      {0xABCD, 0x12345, 15, "Runtime error 015 at ABCD:2345.\n"},
  };
  for (const StopCase& c : cases) {
    const ChildResult child = RunInChild([&] {
      RunError(c.code, CallPlace{c.module, c.line});
      return kChildReturned;
    });
    EXPECT_TRUE(child.exited) << c.message;
    EXPECT_EQ(child.exitCode, c.code) << c.message;
    EXPECT_EQ(child.output, c.message);
  }
}

// The place of the call below, which fails when asked to run.
CallPlace OpenMissing(bool run) {
  FileVar f = Bound("MISSING.TXT");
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
  EXPECT_EQ(child.output, "Runtime error 002 at 0E57:" + Hex4(OpenMissing(false).line) + ".\n");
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
