#include "unpack/separation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/headless/own_image.h"
#include "unpack/package_layout.h"
#include "tests/support/unpack_fixture.h"

namespace {

using namespace unpack_test;

constexpr int32_t kImage = 777;

class SeparationTest : public TempDirTest {
 protected:
  // The separation of an installer of these bytes, in a child that it may stop.
  ChildResult SeparateFrom(const std::string& bytes) {
    WriteHostFile(own_ / "INSTALL.EXE", bytes);
    HeadlessSetOwnFile((own_ / "INSTALL.EXE").c_str(), kImage);
    return RunInChild([] {
      ReadBuildData();
      SeparateArchive(StubImageSize());
    });
  }
};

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
    ChildResult result = SeparateFrom(c.bytes);
    if (c.code == kChildReturned) {
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.exitCode, kChildReturned) << result.output;
    } else {
      ExpectRunErrorStop(result, c.code);
    }
    EXPECT_EQ(ReadHostFile(dir_ / "TEMPINST.ZEV"), c.bytes.substr(archiveAt));
  }
}

std::string RawDeflate(const std::string& data) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A deflate archive is decoded into the copy, within the stream's stored size;
// a refused stream, another length or CRC stop with 154, a cut file with 100.
TEST_F(SeparationTest, DecodesADeflateArchiveAndChecksItAsTheStoredOne) {
  std::string archive;
  for (int i = 0; i < 3000; ++i) archive += "line " + std::to_string(i % 97) + " of the archive\n";
  const std::vector<TestEntry> entries = {FileEntry("A.TXT", archive)};
  const std::string stream = RawDeflate(archive);
  // The block describes the archive and a stream of the given stored size.
  auto installer = [&](const std::function<void(BuildDataHeader&)>& change, const std::string& body,
                       size_t storedSize) {
    const std::string stored = InstallerBytes(entries, 4.0, kImage, [&](BuildDataHeader& h) {
      h.Codec = kDeflateCodec;
      h.WindowBits = 15;
      h.StoredArchiveSize = static_cast<uint32_t>(storedSize);
      if (change) change(h);
    });
    return stored.substr(0, stored.size() - archive.size()) + body;
  };
  auto sound = [&](const std::string& body) { return installer({}, body, stream.size()); };
  const std::string longer = RawDeflate(archive + "x");
  const std::string shorter = RawDeflate(archive.substr(0, archive.size() - 1));
  auto flipped = [&](size_t at) {
    std::string bytes = stream;
    bytes[at] = static_cast<char>(~bytes[at]);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"the archive as built", sound(stream), kChildReturned},
      {"bytes after the stream", sound(stream + "more"), kChildReturned},
      {"its first byte flipped", sound(flipped(0)), 154},
      {"a byte in the middle flipped", sound(flipped(stream.size() / 2)), 154},
      {"its last byte flipped", sound(flipped(stream.size() - 1)), 154},
      {"cut by one byte", sound(stream.substr(0, stream.size() - 1)), 100},
      {"no stream at all", sound(""), 100},
      {"a stored size one short", installer({}, stream, stream.size() - 1), 154},
      {"a stream of one byte more", installer({}, longer, longer.size()), 154},
      {"a stream of one byte less", installer({}, shorter, shorter.size()), 154},
      {"another CRC", installer([](BuildDataHeader& h) { h.ArchiveCrc ^= 1; }, stream, stream.size()), 154},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult result = SeparateFrom(c.bytes);
    if (c.code == kChildReturned) {
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.exitCode, kChildReturned) << result.output;
      EXPECT_EQ(ReadHostFile(dir_ / "TEMPINST.ZEV"), archive);
    } else {
      ExpectRunErrorStop(result, c.code);
    }
  }
}

}  // namespace
