#include "unpack/separation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/headless/own_image.h"
#include "unpack/package_layout.h"
#include "tests/support/unpack_fixture.h"

namespace {

using namespace unpack_test;

constexpr int32_t kImage = 777;

class SeparationTest : public TempDirTest {};

// The copy is checked against the block's length and CRC only once it is made:
// the bytes after the archive are copied and never counted, a short or damaged
// archive stops the program with TEMPINST.ZEV as far as it came.
TEST_F(SeparationTest, ChecksTheCopyAgainstTheArchiveLengthAndCrc) {
  const std::vector<TestEntry> entries = {FileEntry("A.BIN", Pattern(3000, 1)), FileEntry("B.BIN", Pattern(2100, 2))};
  const std::string installer = InstallerBytes(entries, 4.0, kImage);
  const size_t archiveAt = installer.size() - 5100;
  auto flipped = [&](size_t at) {
    std::string bytes = installer;
    bytes[archiveAt + at] = static_cast<char>(bytes[archiveAt + at] ^ 0x01);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int code;  // kChildReturned when the separation returns
  };
  const Case cases[] = {
      {"the archive as built", installer, kChildReturned},
      {"bytes after the archive", installer + "more", kChildReturned},
      {"its first byte flipped", flipped(0), 154},
      {"a byte in the middle flipped", flipped(2550), 154},
      {"its last byte flipped", flipped(5099), 154},
      {"cut by one byte", installer.substr(0, installer.size() - 1), 100},
      {"cut after the first block", installer.substr(0, archiveAt + 2048), 100},
      {"cut to one byte", installer.substr(0, archiveAt + 1), 100},
      // Left to CheckIndex, which ends the program in order.
      {"no archive at all", installer.substr(0, archiveAt), kChildReturned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(own_ / "INSTALL.EXE", c.bytes);
    HeadlessSetOwnFile((own_ / "INSTALL.EXE").c_str(), kImage);
    ChildResult result = RunInChild([] {
      ReadBuildData();
      SeparateArchive(StubImageSize());
    });
    if (c.code == kChildReturned) {
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.exitCode, kChildReturned) << result.output;
    } else {
      ExpectRunErrorStop(result, c.code);
    }
    EXPECT_EQ(ReadHostFile(dir_ / "TEMPINST.ZEV"), c.bytes.substr(archiveAt));
  }
}

}  // namespace
