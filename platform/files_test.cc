/*
 * Runs the operations of files.h against a real Linux file system and compares the codes they
 * report with what the host then holds. The fixture gives each test a fresh temporary directory as
 * current directory and switches IoChecking off, so failures gather in LastIoResult, which hands a
 * code out once and then clears it; the order of those calls therefore matters. Cases that end the
 * program, lower its limits, change its user or might block run in a child process and are judged
 * by exit code, output and the files left behind. Much of the file is tables of cases walked by
 * one loop, where SCOPED_TRACE or a message names the case that failed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/console-headless.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::ChildResult;
using test_support::DosPath;
using test_support::kChildReturned;
using test_support::MakeText;
using test_support::Pattern;
using test_support::ReadHostFile;
using test_support::RunInChild;
using test_support::TextString;
using test_support::WriteHostFile;

// Gives the host's own spelling of each entry, byte for byte, links under their own names.
// Comparing the whole set with an expected one also catches a second variant or a leftover file
// that a test did not think of.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The value initialisation matters: BindName reads recordSize and turns the 0 into 1, then marks
// the variable closed with handle -1. Nothing on disk is touched until an operation opens or
// creates the name.
FileVar Bound(const std::string& name) {
  FileVar f{};
  BindName(f, MakeText(name));
  return f;
}

// Keeps the low 16 bits, the way the run-time error message shows a line: 300 gives "012C", and
// 70000 (hex 11170) gives "1170".
std::string Hex4(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// Fails with code 2 in a directory without that file. With IoChecking on, the failure ends the
// program instead of returning, which is what the test of program ends uses it for.
void OpenMissingFile() {
  FileVar f = Bound("MISSING.TXT");
  OpenExisting(f, 1);
}

// The base of the tests here. It owns the temporary directory and the process-wide state that goes
// with it: the current directory, IoChecking, SystemError and the recorded failure code.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    // Failures must come back as codes; with checking on, the first expected failure would end the
    // whole test program.
    IoChecking = false;
    SystemError = 0;
    // Asked for its side effect: it clears a code that an earlier test may have left recorded.
    LastIoResult();
    previous_ = fs::current_path();
    // mkdtemp replaces the six X in place, so the string must be a writable one that outlives the
    // call.
    std::string pattern = (fs::temp_directory_path() / "zev-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Links in the temporary directory's own path are resolved here, because tests compare dir_
    // with the current directory as the host reports it, which has no links in it.
    dir_ = fs::canonical(pattern);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  // Leaves the directory before removing it and switches checking on again. Errors while cleaning
  // up are ignored, so they cannot turn a passed test into a failed one.
  void TearDown() override {
    IoChecking = true;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ignored;
    // Some tests leave directories without write permission, which an ordinary user could not
    // empty. The walk meets a directory before it descends into it, so the permission is there in
    // time. Links are skipped, since changing permissions through one would reach its target.
    for (auto it = fs::recursive_directory_iterator(dir_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      if (!it->is_symlink() && it->is_directory())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The resolved path of this test's directory, which is also the current directory when the test
  // body starts.
  fs::path dir_;
  // Where the process stood before the test; TearDown must return there before dir_ can go.
  fs::path previous_;
};

// ---------------------------------------------------------------------------
// Record work

TEST_F(FilesTest, WritesSeeksAndReadsBack) {
  // Ten bytes leave the position at 10, which is the length, so the file is at its end. After the
  // seek to 4 six bytes remain, and reading these six reaches the end again.
  FileVar f = Bound("DATA.BIN");
  CreateFile(f, 1);
  ASSERT_EQ(LastIoResult(), 0);
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  WriteBlock(f, bytes, 10);
  EXPECT_EQ(FileLength(f), 10);
  EXPECT_TRUE(AtEndOfFile(f));
  SeekRecord(f, 4);
  EXPECT_FALSE(AtEndOfFile(f));
  EXPECT_EQ(FileLength(f), 10) << "the length keeps the position";
  uint8_t back[6] = {};
  ReadBlock(f, back, 6);
  EXPECT_EQ(std::string(back, back + 6), std::string(bytes + 4, bytes + 10));
  EXPECT_TRUE(AtEndOfFile(f));
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  // Read through the host and after the close, so this checks the disk and not something still
  // held in memory.
  EXPECT_EQ(ReadHostFile(dir_ / "DATA.BIN"), std::string(bytes, bytes + 10));

  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 10);
  EXPECT_FALSE(AtEndOfFile(f)) << "a file opens at its start";
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// An existing file with a single name is emptied, not removed and made again. The inode number
// before and after tells the two apart, since the size alone would be 0 either way.
TEST_F(FilesTest, CreateEmptiesAnExistingFileInPlace) {
  WriteHostFile(dir_ / "OLD.TXT", "earlier contents");
  struct stat before;
  ASSERT_EQ(stat("OLD.TXT", &before), 0);
  FileVar f = Bound("OLD.TXT");
  CreateFile(f, 1);
  EXPECT_EQ(FileLength(f), 0);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  struct stat after;
  ASSERT_EQ(stat("OLD.TXT", &after), 0);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// Seven bytes are three records of two. From record 1 (byte 2) five bytes remain, so a request for
// four records delivers "2345" as two records, and the odd last byte is consumed without being
// counted.
TEST_F(FilesTest, TwoByteRecordsCountWholeRecords) {
  WriteHostFile(dir_ / "WORDS", "0123456");  // three words and a stray byte
  FileVar f = Bound("WORDS");
  OpenExisting(f, 2);
  EXPECT_EQ(FileLength(f), 3);
  SeekRecord(f, 1);
  uint8_t buffer[8] = {};
  // Starts at a value that the read cannot give, so a count left unset would show.
  uint16_t done = 99;
  ReadBlock(f, buffer, 4, done);
  EXPECT_EQ(done, 2) << "the stray byte is no record";
  EXPECT_EQ(std::string(buffer, buffer + 4), "2345");
  EXPECT_TRUE(AtEndOfFile(f)) << "the stray byte was read past";
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// The same short read, five records asked and three there, is failure 100 in the form without a
// count and a success with done 3 in the form with one.
TEST_F(FilesTest, AShortReadFailsOnlyWithoutACountDone) {
  WriteHostFile(dir_ / "SHORT", "abc");
  FileVar f = Bound("SHORT");
  OpenExisting(f, 1);
  uint8_t buffer[8];
  ReadBlock(f, buffer, 5);
  EXPECT_EQ(LastIoResult(), 100);

  SeekRecord(f, 0);
  uint16_t done = 0;
  ReadBlock(f, buffer, 5, done);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(done, 3);
  CloseFile(f);
}

TEST_F(FilesTest, ACountOfZeroDoesNothing) {
  WriteHostFile(dir_ / "ZERO", "xyz");
  FileVar f = Bound("ZERO");
  OpenExisting(f, 1);
  // Standing at the end is the hard case: a request for even one record would fail here with 100,
  // while a request for none is complete at once.
  SeekRecord(f, 3);
  uint8_t buffer[4];
  ReadBlock(f, buffer, 0);
  // A count of zero must still be reported, so the 7 has to be overwritten.
  uint16_t done = 7;
  ReadBlock(f, buffer, 0, done);
  EXPECT_EQ(done, 0);
  WriteBlock(f, buffer, 0);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(FileLength(f), 3);
  CloseFile(f);
  EXPECT_EQ(ReadHostFile(dir_ / "ZERO"), "xyz");
}

// The successful create and close do not wipe out the earlier failure. The first question returns
// 2 and clears it, so the second returns 0.
TEST_F(FilesTest, AFailureStaysForLastIoResultUntilAsked) {
  FileVar missing = Bound("MISSING");
  OpenExisting(missing, 1);
  FileVar f = Bound("NEW");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 2);
  EXPECT_EQ(LastIoResult(), 0);
}

// ---------------------------------------------------------------------------
// Long transfers: files of many blocks, as the separation and the unpacking move
// them, with reads, writes, lengths and seeks mixed as a program may mix them.

// Writes bytes in blocks of blockBytes, checking after each block that the file's
// length and end follow what was written; false at the first that does not.
bool WriteInBlocks(FileVar& f, const std::string& bytes, size_t blockBytes, std::string* problem) {
  // Blocks are measured in bytes here and in records by WriteBlock. The bytes must therefore be a
  // whole number of records, and one block may hold at most 65535 records, the most a 16-bit count
  // can carry.
  const uint8_t recordSize = f.recordSize;
  for (size_t at = 0; at < bytes.size(); at += blockBytes) {
    const size_t n = std::min(blockBytes, bytes.size() - at);
    WriteBlock(f, bytes.data() + at, static_cast<uint16_t>(n / recordSize));
    // Fetched before the length and the end are asked for, so that the code belongs to the write
    // and not to one of these questions.
    const int code = LastIoResult();
    const int32_t length = FileLength(f);
    const bool atEnd = AtEndOfFile(f);
    if (code != 0 || length != static_cast<int32_t>((at + n) / recordSize) || !atEnd) {
      *problem = "after " + std::to_string(at + n) + " bytes: code " + std::to_string(code) + ", length " +
                 std::to_string(length) + ", at end " + std::to_string(atEnd);
      return false;
    }
  }
  return true;
}

// One file size with the block sizes for writing and reading it. A block may exceed 65535 bytes as
// long as its record count does not: 80000 bytes in records of two are 40000 records.
struct TransferCase {
  size_t size;
  size_t writeBlock;  // bytes; a whole number of records
  size_t readBlock;
  uint8_t recordSize;
};

// The sizes lie on and around 65536 and 1 << 20, and some blocks (4093, 1000, 3) do not divide
// them, so blocks end at many different offsets. Size 0 checks that an empty file is at its end
// straight after opening.
TEST_F(FilesTest, LongFilesWriteAndReadBackWholeInBlocksOfAnySize) {
  const TransferCase cases[] = {
      {0, 2048, 2048, 1},          {2048, 2048, 2048, 1},        {65535, 2048, 4096, 1},
      {65536, 4096, 4096, 1},      {65537, 4096, 2048, 1},       {131073, 4093, 1000, 1},
      {300000, 2048, 2048, 1},     {300001, 4096, 4096, 2},      {200000, 65535, 3, 1},
      {250001, 2, 80000, 2},       {1 << 20, 2048, 4096, 1},     {(1 << 20) + 648, 65535, 65535, 1},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", written " + std::to_string(c.writeBlock) + ", read " +
                 std::to_string(c.readBlock) + " at a time, records of " + std::to_string(c.recordSize));
    const std::string bytes = Pattern(c.size, static_cast<uint32_t>(c.size));
    FileVar f = Bound("LONG.BIN");
    CreateFile(f, c.recordSize);
    std::string problem;
    EXPECT_TRUE(WriteInBlocks(f, bytes.substr(0, c.size - c.size % c.recordSize), c.writeBlock, &problem))
        << problem;
    // A stray byte behind the last record, as a word stream of odd length has.
    FileVar tail = f;
    // The copy carries the same handle and differs only in record size, so a single byte can
    // follow two-byte records: 300001 bytes are 150000 records and one byte more.
    tail.recordSize = 1;
    if (c.size % c.recordSize != 0) WriteBlock(tail, bytes.data() + c.size - 1, 1);
    CloseFile(f);
    ASSERT_EQ(LastIoResult(), 0);
    ASSERT_TRUE(ReadHostFile(dir_ / "LONG.BIN") == bytes) << "on disk differs";

    OpenExisting(f, c.recordSize);
    EXPECT_EQ(FileLength(f), static_cast<int32_t>(c.size / c.recordSize));
    std::string back;
    std::vector<uint8_t> block(c.readBlock);
    const uint16_t records = static_cast<uint16_t>(c.readBlock / c.recordSize);
    while (!AtEndOfFile(f)) {
      uint16_t done = 0;
      ReadBlock(f, block.data(), records, done);
      ASSERT_EQ(LastIoResult(), 0);
      // What is left, in whole records. With 300001 bytes read 4096 at a time, 73 full reads leave
      // 993 bytes, so the last read must report 496 of the 2048 records asked for.
      const size_t expected = std::min<size_t>(records, (c.size - back.size()) / c.recordSize);
      ASSERT_EQ(done, expected) << "at byte " << back.size();
      back.append(reinterpret_cast<const char*>(block.data()), done * c.recordSize);
      // A short read must be the last one. Leaving here keeps the loop from running forever if the
      // end were not reported, and lets the check below it fail instead.
      if (done < records) break;
    }
    EXPECT_TRUE(AtEndOfFile(f)) << "the stray byte is read past";
    EXPECT_TRUE(back == bytes.substr(0, c.size - c.size % c.recordSize)) << "read back differs";
    // Room for one record of the largest size in the table, two bytes.
    uint8_t one[2];
    ReadBlock(f, one, 1);
    EXPECT_EQ(LastIoResult(), 100) << "nothing is left";
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
  }
}

struct SeekCase {
  int32_t record;
  uint16_t count;  // bytes asked for, read with a count done
};

// Forty reads of 4096 bytes put the position at 163840. The cases then seek one byte back, to the
// very place, far back, far ahead, to the end and past it, so data already read ahead is in turn
// usable and useless.
TEST_F(FilesTest, SeeksLandExactlyWhereverReadingHasGot) {
  const std::string bytes = Pattern(400000, 3);
  WriteHostFile(dir_ / "SEEK.BIN", bytes);
  FileVar f = Bound("SEEK.BIN");
  OpenExisting(f, 1);
  // Larger than the largest request in the table, 65535 bytes.
  std::vector<uint8_t> block(70000);
  for (int k = 0; k < 40; ++k) ReadBlock(f, block.data(), 4096);  // far enough to read ahead
  ASSERT_EQ(LastIoResult(), 0);
  const SeekCase cases[] = {
      {163839, 2},     {163840, 100},   {150000, 20000}, {0, 10},         {200000, 65535},
      {170000, 4096},  {399990, 20},    {400000, 5},     {500000, 5},     {123456, 1},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE("seek to " + std::to_string(c.record) + ", " + std::to_string(c.count) + " bytes");
    SeekRecord(f, c.record);
    ASSERT_EQ(LastIoResult(), 0);
    // Seeking to or past the end is no failure; 400000 and 500000 both count as being at the end.
    EXPECT_EQ(AtEndOfFile(f), c.record >= 400000);
    EXPECT_EQ(FileLength(f), 400000) << "the length keeps the position";
    uint16_t done = 0;
    ReadBlock(f, block.data(), c.count, done);
    EXPECT_EQ(LastIoResult(), 0);
    // Limited to the length, because substr throws when it starts beyond the end of the string.
    // For record 500000 the expected text is then empty, and for 399990 with 20 bytes it is the
    // last ten.
    const size_t from = std::min<size_t>(static_cast<size_t>(c.record), bytes.size());
    const std::string expected = bytes.substr(from, c.count);
    EXPECT_EQ(done, expected.size());
    EXPECT_TRUE(std::string(block.begin(), block.begin() + done) == expected) << "other bytes";
    EXPECT_EQ(AtEndOfFile(f), from + c.count >= bytes.size());
  }
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// Writes go where the program stands, not where reading ahead has taken the
// descriptor, and pending writes count in the length and are read back.
TEST_F(FilesTest, ReadsAndWritesMixedInOneFileSeeEachOther) {
  // expected mirrors in memory what the file should hold after each write; the host's file is
  // compared with it at the very end.
  std::string expected = Pattern(300000, 5);
  WriteHostFile(dir_ / "MIXED.BIN", expected);
  FileVar f = Bound("MIXED.BIN");
  OpenExisting(f, 1);
  std::vector<uint8_t> block(4096);
  for (int k = 0; k < 30; ++k) ReadBlock(f, block.data(), 4096);
  const std::string xs(5000, 'X');
  WriteBlock(f, xs.data(), static_cast<uint16_t>(xs.size()));
  // Thirty reads of 4096 bytes leave the position at 122880, so the 5000 X belong there. They
  // replace as many bytes, which is why the length stays 300000.
  expected.replace(30 * 4096, xs.size(), xs);
  EXPECT_EQ(FileLength(f), 300000);
  EXPECT_FALSE(AtEndOfFile(f));
  // Reading goes on right behind the written bytes, at 127880, without a seek in between.
  ReadBlock(f, block.data(), 4);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), expected.substr(30 * 4096 + 5000, 4));

  // Past the end: the file grows by what waits to be written.
  SeekRecord(f, 290000);
  std::string ys = Pattern(90000, 6);
  for (size_t at = 0; at < ys.size(); at += 4096)
    WriteBlock(f, ys.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, ys.size() - at)));
  // The 90000 bytes start at 290000 and replace the last 10000 old ones, so the file grows to
  // 380000. With npos the whole old tail is dropped before the new text is put in.
  expected.replace(290000, std::string::npos, ys);
  EXPECT_EQ(FileLength(f), 380000);
  EXPECT_TRUE(AtEndOfFile(f));
  // Starts 1000 bytes ahead of the second write, so one read crosses from old bytes into new ones.
  SeekRecord(f, 289000);
  EXPECT_FALSE(AtEndOfFile(f));
  std::vector<uint8_t> rest(91000);
  // The 91000 bytes need two calls, since a count holds at most 65535; the second asks for the
  // other 25465.
  ReadBlock(f, rest.data(), static_cast<uint16_t>(65535));
  ReadBlock(f, rest.data() + 65535, static_cast<uint16_t>(rest.size() - 65535));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(std::string(rest.begin(), rest.end()) == expected.substr(289000)) << "read back differs";
  EXPECT_TRUE(AtEndOfFile(f));
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(ReadHostFile(dir_ / "MIXED.BIN") == expected) << "on disk differs";
}

// More files than the platform keeps buffers for, written and read in turns.
TEST_F(FilesTest, ManyLongFilesAtOnceEachKeepTheirOwnBytes) {
  // Writing and reading go round all twelve files block by block, so each operation follows one on
  // another file. Mixed-up positions or buffers would show as foreign bytes, because the files get
  // different patterns.
  constexpr int kFiles = 12;
  constexpr size_t kSize = 150001;
  std::vector<FileVar> files;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // A later push_back may move the FileVars already open to other memory. They must go on
    // working as copies, so what identifies an open file is its handle and not the address of its
    // variable.
    files.push_back(Bound("MANY" + std::to_string(i)));
    CreateFile(files.back(), 1);
    contents.push_back(Pattern(kSize, 100 + i));
  }
  ASSERT_EQ(LastIoResult(), 0);
  for (size_t at = 0; at < kSize; at += 2048) {
    for (int i = 0; i < kFiles; ++i) {
      const size_t n = std::min<size_t>(2048, kSize - at);
      WriteBlock(files[i], contents[i].data() + at, static_cast<uint16_t>(n));
      // Checked after each block, so a length that included another file's pending bytes would
      // show at once.
      ASSERT_EQ(FileLength(files[i]), static_cast<int32_t>(at + n)) << "file " << i;
    }
  }
  // The files are read without having been closed, so what was written must be visible through the
  // same handles.
  for (FileVar& f : files) SeekRecord(f, 0);
  std::vector<std::string> back(kFiles);
  uint8_t block[4096];
  for (size_t at = 0; at < kSize; at += sizeof block) {
    for (int i = 0; i < kFiles; ++i) {
      uint16_t done = 0;
      ReadBlock(files[i], block, sizeof block, done);
      back[i].append(reinterpret_cast<const char*>(block), done);
    }
  }
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    EXPECT_TRUE(AtEndOfFile(files[i]));
    CloseFile(files[i]);
    EXPECT_TRUE(back[i] == contents[i]) << "read back differs";
    EXPECT_TRUE(ReadHostFile(dir_ / ("MANY" + std::to_string(i))) == contents[i]) << "on disk differs";
  }
  EXPECT_EQ(LastIoResult(), 0);
}

TEST_F(FilesTest, OpeningAnOpenFileAgainKeepsWhatWasWritten) {
  const std::string bytes = Pattern(100000, 9);
  FileVar f = Bound("AGAIN.BIN");
  CreateFile(f, 1);
  for (size_t at = 0; at < bytes.size(); at += 4096)
    WriteBlock(f, bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, bytes.size() - at)));
  // Opens f without closing it first. The 100000 bytes written through it before must neither be
  // lost nor be missing from the length.
  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 100000);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(ReadHostFile(dir_ / "AGAIN.BIN") == bytes) << "on disk differs";
}

// The operation that follows the writes, and so the second place where a write still pending may
// be found not to fit.
enum class AfterWrites { kClose, kSeek, kRead };

// The lines of the two calls that may report the failure: the write itself or the operation after
// it.
struct FlushLines {
  uint32_t write;
  uint32_t after;
};

// Writes total bytes to LIMITED.BIN in blocks of 4096 and then does after; with
// run false it only tells the lines that the calls' places name.
FlushLines WriteThen(size_t total, AfterWrites after, bool run) {
  static const uint8_t block[4096] = {};
  FileVar f = Bound("LIMITED.BIN");
  // With run false nothing is created, written or opened, so the parent process can ask for the
  // lines without changing the file that the child left behind.
  if (run) CreateFile(f, 1);
  FlushLines lines{};
  // A call's place is the line it stands on, so the line is taken and the write made on one and
  // the same line. Breaking this line up would make the test expect another place than the message
  // names.
  lines.write = CallPlace::Here().line; for (size_t at = 0; run && at < total; at += 4096) WriteBlock(f, block, static_cast<uint16_t>(std::min<size_t>(4096, total - at)));
  uint8_t one;
  uint16_t done;
  switch (after) {
    case AfterWrites::kClose: lines.after = CallPlace::Here().line; if (run) CloseFile(f); break;
    case AfterWrites::kSeek: lines.after = CallPlace::Here().line; if (run) SeekRecord(f, 0); break;
    // The read has a count, so finding nothing at the end of the file is no failure of its own;
    // only the pending write can fail here.
    case AfterWrites::kRead: lines.after = CallPlace::Here().line; if (run) ReadBlock(f, &one, 1, done); break;
  }
  return lines;
}

// limit is the largest size in bytes that the child may give a file, and total is how much it
// tries to write, which is more in each case.
struct FlushCase {
  const char* description;
  AfterWrites after;
  rlim_t limit;
  size_t total;
};

// Written behind or not, a write that does not fit is the write failure of the
// operation that met it, and what fitted is on disk.
TEST_F(FilesTest, AWriteThatDoesNotFitStopsWith101WhereverItIsMet) {
  const FlushCase cases[] = {
      {"then closed", AfterWrites::kClose, 70000, 100000},
      {"then sought", AfterWrites::kSeek, 70000, 100000},
      {"then read", AfterWrites::kRead, 70000, 100000},
      {"far past the limit", AfterWrites::kClose, 150000, 400000},
      {"just past the limit", AfterWrites::kClose, 199999, 200000},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.description);
    // The limit, the ignored signal and the stop itself would hurt the test program, so they stay
    // in a child process.
    const ChildResult child = RunInChild([&] {
      // By default the signal for passing the size limit ends the process. Ignored, it lets the
      // host's write fail with an error that the platform can report.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      // 90 is this test's own exit code for a limit that could not be set, so it is not mistaken
      // for 101.
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
      IoChecking = true;
      WriteThen(c.total, c.after, true);
      return kChildReturned;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 101);
    // Asked in the parent with run false, the same function gives the lines that the child's calls
    // had. Either one is accepted, since it depends on buffering whether the write or the next
    // operation meets the limit.
    const FlushLines lines = WriteThen(c.total, c.after, false);
    EXPECT_TRUE(child.output == "Runtime error 101 at 00FF:" + Hex4(lines.write) + ".\n" ||
                child.output == "Runtime error 101 at 00FF:" + Hex4(lines.after) + ".\n")
        << child.output;
    // What fitted has to be there to the last byte: with a limit of 70000, a file of exactly 70000
    // bytes and not one cut at a block boundary.
    EXPECT_EQ(fs::file_size(dir_ / "LIMITED.BIN"), c.limit);
  }
}

// Twenty-five blocks of 4096 bytes are 102400, more than the 70000 allowed. A write or the close
// meets the limit, and the first code found is kept.
TEST_F(FilesTest, AFailedFlushAtCloseStillClosesTheFile) {
  const ChildResult child = RunInChild([] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{70000, 70000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    static const uint8_t block[4096] = {};
    FileVar f = Bound("LIMITED.BIN");
    CreateFile(f, 1);
    int code = 0;
    for (int k = 0; k < 25; ++k) {
      WriteBlock(f, block, sizeof block);
      code = code != 0 ? code : LastIoResult();
    }
    CloseFile(f);
    code = code != 0 ? code : LastIoResult();
    // An unexpected code is turned into an exit code of 10 or more, so it cannot be confused with
    // the 6 that the test expects.
    if (code != 101) return 10 + code % 100;
    // If the failed close had left the file open, this second one would not find it closed and
    // would not give 6.
    CloseFile(f);
    return LastIoResult();
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 6) << "closed already";
  EXPECT_EQ(fs::file_size(dir_ / "LIMITED.BIN"), 70000u);
}

// One way for the program to end, with the exit code that it must give. When end comes back, the
// child reports that it returned, and the comparison of exit codes fails.
struct EndCase {
  const char* description;
  std::function<void()> end;
  int code;
};

// However the program ends, what it wrote to files still open is on disk.
TEST_F(FilesTest, TheProgramsEndLeavesEverythingWrittenOnDisk) {
  // The files are never closed in the child, and 100005 is no multiple of the 2048 written at a
  // time, so a last partial block must reach the disk as well.
  const std::string first = Pattern(100005, 11);
  const std::string second = Pattern(70000, 12);
  const EndCase cases[] = {
      {"the run-time error stop", [] { OpenMissingFile(); }, 2},
      {"EndProgram", [] { EndProgram(3); }, 3},
      {"Ctrl-Break", [] {
         // This only asks for the break; the console output after it is where the program ends,
         // with 255.
         HeadlessRequestBreak();
         WriteChar('x');
       }, 255},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Without this, files left by the case before could make this one pass.
    fs::remove(dir_ / "FIRST.BIN");
    fs::remove(dir_ / "SECOND.BIN");
    const ChildResult child = RunInChild([&] {
      // The child inherits the fixture's setting, and the missing file stops the program only
      // while checking is on.
      IoChecking = true;
      FileVar a = Bound("FIRST.BIN");
      FileVar b = Bound("SECOND.BIN");
      CreateFile(a, 1);
      CreateFile(b, 1);
      for (size_t at = 0; at < first.size(); at += 2048)
        WriteBlock(a, first.data() + at, static_cast<uint16_t>(std::min<size_t>(2048, first.size() - at)));
      for (size_t at = 0; at < second.size(); at += 4096)
        WriteBlock(b, second.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, second.size() - at)));
      c.end();
      return kChildReturned;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, c.code);
    EXPECT_TRUE(ReadHostFile(dir_ / "FIRST.BIN") == first) << "the first file differs";
    EXPECT_TRUE(ReadHostFile(dir_ / "SECOND.BIN") == second) << "the second file differs";
  }
}

TEST_F(FilesTest, AProgramStartedMeanwhileSeesEverythingWritten) {
  // The script counts what another process can see of the file while it is still open here. wc
  // reads its standard input, so it prints the bare number without a name.
  WriteHostFile(dir_ / "COUNT.BAT", "#!/bin/sh\nwc -c < PENDING.BIN > seen.txt\n");
  fs::permissions(dir_ / "COUNT.BAT", fs::perms(0755));
  const std::string bytes = Pattern(100000, 13);
  FileVar f = Bound("PENDING.BIN");
  CreateFile(f, 1);
  for (size_t at = 0; at < bytes.size(); at += 4096)
    WriteBlock(f, bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, bytes.size() - at)));
  // Pending bytes must be written out before the program starts; otherwise the script would count
  // fewer than 100000.
  RunProgram(MakeText("COUNT.BAT"), MakeText(""));
  EXPECT_EQ(SystemError, 0);
  EXPECT_EQ(ReadHostFile(dir_ / "seen.txt"), "100000\n");
  // Running a program must leave the open file usable, so it is still closed normally and compared
  // once more.
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(ReadHostFile(dir_ / "PENDING.BIN") == bytes) << "on disk differs";
}

// ---------------------------------------------------------------------------
// Names

struct CaseRule {
  // Host names, in UTF-8 where they are valid, made beforehand with the contents "old".
  std::vector<std::string> existing;
  // The name as the program gives it, in code page 437.
  std::string asked;
  // The host name that must hold the new contents. When it is not among the existing ones, it must
  // have been made, spelled as asked.
  std::string touched;
};

TEST_F(FilesTest, ResolvesEachNameCaseInsensitively) {
  const CaseRule cases[] = {
      {{"readme.txt"}, "README.TXT", "readme.txt"},
      {{"README.TXT", "readme.txt"}, "readme.txt", "readme.txt"},
      {{"README.TXT", "readme.txt"}, "README.TXT", "README.TXT"},
      {{"rEADME.TXT", "ReadMe.txt", "readme.TXT"}, "README.txt", "ReadMe.txt"},
      {{"other.txt"}, "New.Txt", "New.Txt"},
      {{"other"}, "123", "123"},
      // Asked in code page 437, found and made in UTF-8.
      {{"caf\xc3\xa9.txt"}, "CAF\x82.TXT", "caf\xc3\xa9.txt"},
      {{"stra\xc3\x9f" "e"}, "STRA\xe1" "E", "stra\xc3\x9f" "e"},
      {{"strasse"}, "STRA\xe1" "E", "STRA\xc3\x9f" "E"},
      {{"other.txt"}, "NEW\x82.TXT", "NEW\xc3\xa9.TXT"},
      // A name without a code page 437 form is never taken for another.
      {{"caf\xe9.txt"}, "CAF\x82.TXT", "CAF\xc3\xa9.TXT"},
  };
  int round = 0;
  for (const CaseRule& c : cases) {
    SCOPED_TRACE("asked " + c.asked);
    // Each case gets its own directory, so that names from one cannot serve as variants in the
    // next.
    const fs::path here = dir_ / ("case" + std::to_string(round++));
    fs::create_directory(here);
    ASSERT_EQ(chdir(here.c_str()), 0);
    std::set<std::string> expectedNames;
    for (const std::string& name : c.existing) {
      WriteHostFile(here / name, "old");
      expectedNames.insert(name);
    }
    // Adds nothing when the touched name existed already. Otherwise the set grows by one, so the
    // comparison below also proves that no second spelling was made.
    expectedNames.insert(c.touched);
    FileVar f = Bound(c.asked);
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_EQ(Names(here), expectedNames);
    EXPECT_EQ(ReadHostFile(here / c.touched), "new");
  }
}

// Both "\\" and "/" separate directories, and each part is matched on its own: INNER finds Inner
// below sub. Only the new last part keeps the spelling it was asked with.
TEST_F(FilesTest, ResolvesDirectoriesOnTheWayCaseInsensitively) {
  fs::create_directories(dir_ / "sub" / "Inner");
  FileVar f = Bound("SUB\\INNER\\X.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "sub" / "Inner" / "X.TXT"));

  MakeDirectory(MakeText("SUB"));
  EXPECT_EQ(LastIoResult(), 5) << "sub exists under another case";

  ChangeDirectory(MakeText("sub/INNER"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::current_path(), dir_ / "sub" / "Inner");

  // The whole typed path in capitals finds the host's directories.
  std::string upper = DosPath(dir_ / "sub");
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ChangeDirectory(MakeText(upper));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::current_path(), dir_ / "sub");
}

// What resolution remembers about a directory must not outlive a change to it.
TEST_F(FilesTest, NoticesNamesThatAppearOrGoBetweenOperations) {
  FileVar f = Bound("FIRST.TXT");
  CreateFile(f, 1);
  CloseFile(f);

  // Written through the host and not through the platform, so the platform gets no notice of the
  // new name.
  WriteHostFile(dir_ / "notes.txt", "by someone else");
  f = Bound("NOTES.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FIRST.TXT", "notes.txt"}));

  // f is bound to NOTES.TXT but must erase notes.txt, the spelling that the create before had
  // found.
  EraseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  f = Bound("NOTES.TXT");
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FIRST.TXT", "NOTES.TXT"})) << "the erased variant is gone";

  // One spelling goes and another comes without the platform taking part. The length 5 of "again"
  // proves that the new file is the one found.
  fs::remove(dir_ / "NOTES.TXT");
  WriteHostFile(dir_ / "Notes.Txt", "again");
  f = Bound("notes.txt");
  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 5);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// Every 97th number, 31 in all, exists beforehand in small letters. Each of the 3000 creates must
// either find its variant or make a new name, so 3000 files remain and not 3031.
TEST_F(FilesTest, ManyNewFilesInOneDirectoryStillFindTheirVariants) {
  for (int i = 0; i < 3000; i += 97) {
    char name[32];
    snprintf(name, sizeof name, "file_%04d.txt", i);
    WriteHostFile(dir_ / name, "old");
  }
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "FILE_%04d.TXT", i);
    FileVar f = Bound(name);
    CreateFile(f, 1);
    CloseFile(f);
  }
  EXPECT_EQ(LastIoResult(), 0);
  const std::set<std::string> names = Names(dir_);
  EXPECT_EQ(names.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    char lower[32];
    char upper[32];
    snprintf(lower, sizeof lower, "file_%04d.txt", i);
    snprintf(upper, sizeof upper, "FILE_%04d.TXT", i);
    const bool existed = i % 97 == 0;
    // A name that existed keeps its small letters, and the others have the capitals they were
    // asked with.
    ASSERT_EQ(names.count(existed ? lower : upper), 1u) << i;
    if (existed) {
      // The file held "old", so a size of 0 proves that the create reached this variant and
      // emptied it.
      ASSERT_EQ(fs::file_size(dir_ / lower), 0u) << i;
    }
  }
}

struct ModeCase {
  const char* name;
  mode_t umaskValue;
  // The permission bits that must be left once the umask is taken away: 0666 less 077 is 0600.
  mode_t mode;
};

TEST_F(FilesTest, CreatesProgramsByExtensionWithExecuteBits) {
  const ModeCase cases[] = {
      {"A.EXE", 022, 0755}, {"b.com", 022, 0755}, {"C.Bat", 022, 0755}, {"D.TXT", 022, 0644},
      {"EXE", 022, 0644},   {"X.EXE.TXT", 022, 0644}, {"E.EXE", 077, 0700}, {"F.TXT", 077, 0600},
      {"G.EXE", 0, 0777},   {"H.DOC", 0, 0666},
  };
  // The umask belongs to the whole process. It is saved here and put back at the end, so that
  // later tests make their files with the usual one.
  const mode_t saved = umask(022);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    umask(c.umaskValue);
    FileVar f = Bound(c.name);
    CreateFile(f, 1);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    struct stat st;
    ASSERT_EQ(stat(c.name, &st), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  umask(022);
  MakeDirectory(MakeText("NEWDIR"));
  struct stat st;
  ASSERT_EQ(stat("NEWDIR", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  umask(saved);
}

// ---------------------------------------------------------------------------
// Links and things in the way

struct LinkCase {
  const char* description;
  std::function<void(const fs::path&)> makeTarget;  // what the link points at
  std::function<bool(const fs::path&)> targetUntouched;
};

// A plain create would follow the link and overwrite its target, or make the target where the link
// points at nothing. The test expects an ordinary file in the link's place and the target as it
// was, or still absent.
TEST_F(FilesTest, ALinkAtACreatedNameIsReplacedAndItsTargetKept) {
  const LinkCase cases[] = {
      {"a file", [](const fs::path& p) { WriteHostFile(p, "keep"); },
       [](const fs::path& p) { return ReadHostFile(p) == "keep"; }},
      {"nothing", [](const fs::path&) {}, [](const fs::path& p) { return !fs::exists(fs::symlink_status(p)); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
  };
  int round = 0;
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string target = "target" + std::to_string(round);
    const std::string name = "OUT" + std::to_string(round++) + ".TXT";
    c.makeTarget(dir_ / target);
    fs::create_symlink(target, dir_ / name);
    FileVar f = Bound(name);
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_FALSE(fs::is_symlink(dir_ / name));
    EXPECT_EQ(ReadHostFile(dir_ / name), "new");
    EXPECT_TRUE(c.targetUntouched(dir_ / target));
  }
}

// The DOS read-only file: no write bit for anyone. It refuses every change,
// also to root, whom the host would let through.
struct ReadOnlyCase {
  const char* description;
  std::function<void()> operation;
};

// Five operations are tried for each of four modes without any write bit. Read or execute bits
// make no difference, and another spelling of the name does not get round the refusal.
TEST_F(FilesTest, AReadOnlyFileRefusesEveryChangeWhoeverAsks) {
  const ReadOnlyCase operations[] = {
      {"create over it",
       [] {
         FileVar f = Bound("RO.TXT");
         CreateFile(f, 1);
       }},
      {"create over it by another case",
       [] {
         FileVar f = Bound("ro.txt");
         CreateFile(f, 1);
       }},
      {"open it", [] {
         FileVar f = Bound("RO.TXT");
         OpenExisting(f, 1);
       }},
      {"erase it",
       [] {
         FileVar f = Bound("RO.TXT");
         EraseFile(f);
       }},
      {"rename onto it",
       [] {
         FileVar f = Bound("OTHER.TXT");
         RenameFile(f, MakeText("RO.TXT"));
       }},
  };
  const fs::perms modes[] = {fs::perms(0444), fs::perms(0400), fs::perms(0555), fs::perms(0000)};
  for (const fs::perms mode : modes) {
    for (const ReadOnlyCase& c : operations) {
      SCOPED_TRACE(std::string(c.description) + ", mode " + std::to_string(static_cast<int>(mode)));
      // Both files are written anew for each case. That works for RO.TXT because the round before
      // gave it back its write permission.
      WriteHostFile(dir_ / "OTHER.TXT", "other");
      WriteHostFile(dir_ / "RO.TXT", "kept");
      fs::permissions(dir_ / "RO.TXT", mode);
      c.operation();
      EXPECT_EQ(LastIoResult(), 5);
      // Made accessible again before the comparison, since with mode 0000 an ordinary user could
      // not read it.
      fs::permissions(dir_ / "RO.TXT", fs::perms(0644));
      EXPECT_EQ(ReadHostFile(dir_ / "RO.TXT"), "kept");
      EXPECT_EQ(ReadHostFile(dir_ / "OTHER.TXT"), "other");
    }
  }
}

// The counterpart of the read-only rule: a single write bit, even one for the group or for others,
// makes the file writable. An ordinary owner would still be refused by the host, so the test makes
// sense only for root.
TEST_F(FilesTest, OneWriteBitForAnyoneIsNoReadOnlyFileForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may write a file without its own write bit";
  for (const fs::perms mode : {fs::perms(0020), fs::perms(0002)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    WriteHostFile(dir_ / "W.TXT", "old");
    fs::permissions(dir_ / "W.TXT", mode);
    FileVar f = Bound("W.TXT");
    CreateFile(f, 1);
    WriteBlock(f, "new", 3);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
    fs::permissions(dir_ / "W.TXT", fs::perms(0644));
    EXPECT_EQ(ReadHostFile(dir_ / "W.TXT"), "new");
    EraseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
  }
}

// Both names lead to the same contents, so emptying LINKED.TXT in place would destroy SHARED too.
// The link counts of 1 afterwards show that the two names were separated.
TEST_F(FilesTest, AFileWithOtherNamesIsReplacedNotEmptied) {
  fs::create_directory(dir_ / "ELSEWHERE");
  WriteHostFile(dir_ / "ELSEWHERE" / "SHARED", "outside");
  fs::create_hard_link(dir_ / "ELSEWHERE" / "SHARED", dir_ / "LINKED.TXT");
  FileVar f = Bound("linked.txt");
  CreateFile(f, 1);
  WriteBlock(f, "package", 7);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(ReadHostFile(dir_ / "ELSEWHERE" / "SHARED"), "outside");
  EXPECT_EQ(ReadHostFile(dir_ / "LINKED.TXT"), "package");
  EXPECT_EQ(fs::hard_link_count(dir_ / "LINKED.TXT"), 1u);
  EXPECT_EQ(fs::hard_link_count(dir_ / "ELSEWHERE" / "SHARED"), 1u);
}

// Another installer in the same directory, run in a child process: it runs its
// stages one by one, pausing after each until told to go on.
class OtherInstaller {
 public:
  // Forks in the constructor. The parent returns with the object, while the child runs the stages
  // on its own copy of the captured variables and ends inside the constructor, so it never goes on
  // into the test.
  explicit OtherInstaller(std::vector<std::function<void()>> stages) {
    if (pipe(paused_) != 0 || pipe(resume_) != 0) return;
    pid_ = fork();
    // Each side keeps only its own ends, so that either sees the other go.
    if (pid_ != 0) {
      close(paused_[1]);
      close(resume_[0]);
      // Marks the ends already closed, so that the destructor does not close these numbers again
      // when they may belong to other files.
      paused_[1] = resume_[0] = -1;
      return;
    }
    close(paused_[0]);
    close(resume_[1]);
    // A limit for the case that the parent never goes on: the signal then ends the child after ten
    // seconds.
    alarm(10);
    IoChecking = false;
    for (const auto& stage : stages) {
      stage();
      // The stage's code travels as one char; where char is signed, codes up to 127 arrive
      // unchanged.
      char c = static_cast<char>(LastIoResult());
      // Reporting and waiting make up the pause. While the child waits, it is still alive and so
      // keeps its locks. When the parent has closed its end, the read returns 0 and the child
      // leaves.
      if (write(paused_[1], &c, 1) != 1 || read(resume_[0], &c, 1) != 1) _exit(1);
    }
    // Ends at once, without running the exit handlers that the forked copy shares with the test
    // program.
    _exit(0);
  }
  ~OtherInstaller() {
    // Must come before the wait: closing the resume pipe wakes a child that is still paused, which
    // otherwise would not end until its alarm.
    for (int fd : {paused_[0], paused_[1], resume_[0], resume_[1]})
      if (fd >= 0) close(fd);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // The code of the stage just run, once it pauses; -1 when it did not get there.
  int Paused() {
    // A closed pipe gives 0 bytes and a bad descriptor an error; both count as not having reached
    // the pause.
    char c;
    return read(paused_[0], &c, 1) == 1 ? c : -1;
  }
  // The child looks only at whether a byte came, not at its value. The result of the write is
  // dropped, since a child that is gone shows up at the next Paused.
  void Resume() { (void)!write(resume_[1], "g", 1); }

 private:
  // For both pipes index 0 is the reading end and index 1 the writing end; -1 stands for no open
  // end.
  int paused_[2] = {-1, -1};
  int resume_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// What a second installer meets at the first one's temporary file: 5, the file untouched.
int SecondInstallerCreates(const char* name, const fs::path& host, const std::string& expected) {
  // Returns the code of the create. If it succeeds, the file is closed and erased again, so
  // expected must then be empty, as it is for the entries; if it fails, expected is what the first
  // installer wrote.
  FileVar f = Bound(name);
  CreateFile(f, 1);
  const int code = LastIoResult();
  if (code == 0) {
    CloseFile(f);
    EraseFile(f);
  }
  EXPECT_EQ(ReadHostFile(host), expected) << name;
  return code;
}

TEST_F(FilesTest, ATemporaryFileStaysLockedUntilErasedOrTheProgramEnds) {
  // Captured by reference but used in the forked child, whose copy of archive stays bound from one
  // stage to the next. The parent's variables remain unbound.
  FileVar archive{};
  FileVar entry{};
  auto write = [](FileVar& f, const char* name, const char* bytes) {
    BindName(f, MakeText(name));
    CreateFile(f, 1);
    WriteBlock(f, bytes, static_cast<uint16_t>(strlen(bytes)));
    CloseFile(f);
  };
  // As the installer goes: the archive written and closed, opened again while
  // entries come and go (more than it could hold locks for), closed, erased.
  OtherInstaller first({
      [&] { write(archive, "TEMP.ZEV", "first"); },
      [&] {
        OpenExisting(archive, 1);
        for (int i = 0; i < 20; ++i) write(entry, ("E" + std::to_string(i) + ".TXT").c_str(), "entry");
      },
      [&] { CloseFile(archive); },
      [&] { EraseFile(archive); },
  });
  // The fourth stage is left out of this loop, because after the erase the name must be free
  // instead of refused.
  for (const char* stage : {"written and closed", "open again among entries", "closed again"}) {
    SCOPED_TRACE(stage);
    // Waiting for the pause comes first: it makes sure that the stage is complete and that it
    // ended without a failure.
    ASSERT_EQ(first.Paused(), 0);
    EXPECT_EQ(SecondInstallerCreates("TEMP.ZEV", dir_ / "TEMP.ZEV", "first"), 5);
    // Another spelling finds the same host file and so meets the same lock.
    EXPECT_EQ(SecondInstallerCreates("temp.zev", dir_ / "TEMP.ZEV", "first"), 5);
    FileVar opened = Bound("TEMP.ZEV");
    OpenExisting(opened, 1);
    EXPECT_EQ(LastIoResult(), 5) << "opened for writing";
    first.Resume();
  }
  ASSERT_EQ(first.Paused(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "TEMP.ZEV"));
  FileVar again = Bound("TEMP.ZEV");
  CreateFile(again, 1);
  EXPECT_EQ(LastIoResult(), 0) << "after the erase the name is free";
  CloseFile(again);
  // Entries let go of their locks: another program may write them.
  EXPECT_EQ(SecondInstallerCreates("E0.TXT", dir_ / "E0.TXT", ""), 0);
  // Lets the child leave its last pause, so the destructor does not have to wake it.
  first.Resume();
}

TEST_F(FilesTest, TheProgramsEndLetsGoOfItsLocks) {
  {
    OtherInstaller first({[] {
      FileVar f = Bound("TEMP.ZEV");
      CreateFile(f, 1);
      WriteBlock(f, "first", 5);
      CloseFile(f);
    }});
    ASSERT_EQ(first.Paused(), 0);
    EXPECT_EQ(SecondInstallerCreates("TEMP.ZEV", dir_ / "TEMP.ZEV", "first"), 5);
    // The end of the block destroys the object and with it waits for the child's end, so the
    // create after the block meets a process that is gone and not one that is just leaving.
    first.Resume();
  }
  FileVar f = Bound("TEMP.ZEV");
  CreateFile(f, 1);
  EXPECT_EQ(LastIoResult(), 0);
  CloseFile(f);
  EXPECT_EQ(ReadHostFile(dir_ / "TEMP.ZEV"), "");
}

// The lock that outlasts a close must hold off other programs but not the one that owns it. The
// rounds write 1, 2 and 3 bytes, and the length read back shows that each create made or found the
// file empty.
TEST_F(FilesTest, TheProgramMakesItsOwnClosedFilesAnew) {
  for (int round = 0; round < 3; ++round) {
    FileVar f = Bound("TEMP.ZEV");
    CreateFile(f, 1);
    WriteBlock(f, "abc", static_cast<uint16_t>(round + 1));
    CloseFile(f);
    OpenExisting(f, 1);
    EXPECT_EQ(FileLength(f), round + 1);
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0) << round;
  }
}

struct ObstacleCase {
  const char* description;
  std::function<bool(const fs::path&)> make;  // false: cannot be made here
};

// Both create and open must answer 5 from looking at the thing, without opening it. Opening a fifo
// may wait for its other end, and opening a device may have effects of its own.
TEST_F(FilesTest, ADirectoryFifoOrDeviceAtTheNameFailsWithoutBeingOpened) {
  const ObstacleCase cases[] = {
      {"directory", [](const fs::path& p) { return fs::create_directory(p); }},
      {"fifo", [](const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }},
      {"device", [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
      {"socket",
       [](const fs::path& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         // Binding makes the socket's entry in the directory, and the entry stays when the
         // descriptor is closed.
         const bool made = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(s);
         return made;
       }},
  };
  for (const ObstacleCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string name = std::string("IN_WAY_") + c.description;
    // Not all of these can be made by each user or on each file system; such a case is left out
    // with a note instead of failing the test.
    if (!c.make(dir_ / name)) {
      fprintf(stderr, "note: cannot make a %s here, case left out\n", c.description);
      continue;
    }
    // Every open of the thing, by anyone, shows up here.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set once the thing exists and before the child starts, so opens during its
    // making do not count and those by the child do.
    ASSERT_GE(inotify_add_watch(watch, (dir_ / name).c_str(), IN_OPEN), 0);
    // A wrong open of the fifo could block, so the attempt runs where it cannot hang the test
    // program.
    const ChildResult child = RunInChild([&] {
      FileVar f = Bound(name);
      CreateFile(f, 1);
      const int created = LastIoResult();
      OpenExisting(f, 1);
      const int opened = LastIoResult();
      return created == 5 && opened == 5 ? 0 : 1;
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal << " (blocked?)";
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_FALSE(fs::is_regular_file(dir_ / name));
    alignas(inotify_event) char events[4096];
    // The watch does not block, so a read without any event fails at once; a result of 0 or more
    // would mean that an open was recorded.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "it was opened";
    close(watch);
  }
}

TEST_F(FilesTest, RelativeNamesNeverGoThroughLinks) {
  // Relative names stay below the current directory. A link on the way, or as the last part, is
  // refused with 5, whether it leads to a directory or to a file.
  fs::create_directory(dir_ / "real");
  WriteHostFile(dir_ / "real" / "inside.txt", "inside");
  fs::create_directory_symlink("real", dir_ / "LNK");
  fs::create_symlink("real/inside.txt", dir_ / "FILELINK");

  ChangeDirectory(MakeText("LNK"));
  EXPECT_EQ(LastIoResult(), 5);
  EXPECT_EQ(fs::current_path(), dir_);

  // Taken as text, LNK\\..\\real shortens to real, which exists. The refusal shows that the link
  // is examined before ".." can cancel it.
  ChangeDirectory(MakeText("LNK\\..\\real"));
  EXPECT_EQ(LastIoResult(), 5);
  EXPECT_EQ(fs::current_path(), dir_);

  FileVar f = Bound("LNK\\NEW.TXT");
  CreateFile(f, 1);
  EXPECT_EQ(LastIoResult(), 5);
  EXPECT_EQ(Names(dir_ / "real"), (std::set<std::string>{"inside.txt"}));

  f = Bound("FILELINK");
  OpenExisting(f, 1);
  EXPECT_EQ(LastIoResult(), 5);

  SearchRecord found{};
  FindEntry(MakeText("LNK"), kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 0) << "the link itself is there";
  EXPECT_EQ(found.attribute & kDirectoryAttribute, 0) << "but is no directory to enter";
}

// The same kinds of link as for relative names, reached by a full path from the root: create,
// open, search and change of directory all follow them here.
TEST_F(FilesTest, ATypedAbsolutePathMayGoThroughLinks) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink("real", dir_ / "LNK");

  SearchRecord found{};
  FindEntry(MakeText(DosPath(dir_ / "LNK")), kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 0);
  EXPECT_EQ(found.attribute, kDirectoryAttribute);

  FileVar f = Bound(DosPath(dir_ / "LNK" / "NEW.TXT"));
  CreateFile(f, 1);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "NEW.TXT"));

  WriteHostFile(dir_ / "real" / "target.txt", "through");
  fs::create_symlink("real/target.txt", dir_ / "FILELINK");
  f = Bound(DosPath(dir_ / "FILELINK"));
  OpenExisting(f, 1);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(FileLength(f), 7);
  CloseFile(f);
  FindEntry(MakeText(DosPath(dir_ / "FILELINK")), kDirectoryAttribute, found);
  EXPECT_EQ(SystemError, 0);
  // The text "through" has seven bytes, so the search describes the file behind the link and not
  // the link itself.
  EXPECT_EQ(found.size, 7) << "the target's size";

  ChangeDirectory(MakeText(DosPath(dir_ / "LNK")));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(fs::canonical(fs::current_path()), dir_ / "real");
}

// After erasing ONE and renaming TWO, the target still has its name and contents, and THREE is a
// link as TWO was.
TEST_F(FilesTest, EraseAndRenameWorkOnALinkNotOnItsTarget) {
  WriteHostFile(dir_ / "target.txt", "keep");
  fs::create_symlink("target.txt", dir_ / "ONE");
  fs::create_symlink("target.txt", dir_ / "TWO");
  FileVar f = Bound("ONE");
  EraseFile(f);
  f = Bound("TWO");
  RenameFile(f, MakeText("THREE"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"target.txt", "THREE"}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "THREE"));
  EXPECT_EQ(ReadHostFile(dir_ / "target.txt"), "keep");
}

// ---------------------------------------------------------------------------
// Rename

TEST_F(FilesTest, RenameGivesTheFileItsNewName) {
  WriteHostFile(dir_ / "TEMPUNP.TMP", "converted");
  FileVar f = Bound("TEMPUNP.TMP");
  RenameFile(f, MakeText("NOTES.DOC"));
  EXPECT_EQ(LastIoResult(), 0);
  // A successful rename also changes the name in the variable, which lets f be opened under the
  // new name without binding it again.
  EXPECT_EQ(TextString(f.name), "NOTES.DOC");
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"NOTES.DOC"}));
  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 9);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);

  // The new name is known at once under any case.
  FileVar other = Bound("notes.doc");
  CreateFile(other, 1);
  CloseFile(other);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"NOTES.DOC"}));
}

// An existing file under the new name is never overwritten, also when only its case differs. After
// the failure the variable keeps the old name, so it still names the file that is there.
TEST_F(FilesTest, RenameOntoAnExistingNameFailsAndKeepsBoth) {
  const char* targets[] = {"NOTES.DOC", "notes.doc"};
  for (const char* existing : targets) {
    SCOPED_TRACE(existing);
    WriteHostFile(dir_ / "TEMPUNP.TMP", "new");
    WriteHostFile(dir_ / existing, "old");
    FileVar f = Bound("TEMPUNP.TMP");
    RenameFile(f, MakeText("NOTES.DOC"));
    EXPECT_EQ(LastIoResult(), 5);
    EXPECT_EQ(TextString(f.name), "TEMPUNP.TMP");
    EXPECT_EQ(ReadHostFile(dir_ / "TEMPUNP.TMP"), "new");
    EXPECT_EQ(ReadHostFile(dir_ / existing), "old");
    // Removed so that the next round has only the variant in small letters to run into.
    fs::remove(dir_ / existing);
  }
}

// ---------------------------------------------------------------------------
// Error numbers

struct CodeCase {
  const char* description;
  std::function<void()> operation;
  int code;
};

// The table draws the lines between the codes: 2 for a missing name in a directory that exists, 3
// for a missing way to it or an unusable name, 5 for something of the wrong kind in the way, 6 for
// a file that is not open. Another drive is 15 when entered, but 3 for files and for making
// directories.
TEST_F(FilesTest, FailuresGiveTheDosErrorNumbers) {
  WriteHostFile(dir_ / "FILE.TXT", "x");
  fs::create_directory(dir_ / "SUBDIR");
  auto open = [](const char* name) {
    FileVar f = Bound(name);
    OpenExisting(f, 1);
  };
  auto create = [](const char* name) {
    FileVar f = Bound(name);
    CreateFile(f, 1);
  };
  auto erase = [](const char* name) {
    FileVar f = Bound(name);
    EraseFile(f);
  };
  auto chdirTo = [](const char* path) { ChangeDirectory(MakeText(path)); };
  auto mkdirAt = [](const char* path) { MakeDirectory(MakeText(path)); };
  const CodeCase cases[] = {
      {"open a missing file", [&] { open("NOPE.TXT"); }, 2},
      {"open in a missing directory", [&] { open("NODIR\\X.TXT"); }, 3},
      {"open below a file", [&] { open("FILE.TXT\\X"); }, 3},
      {"open a directory", [&] { open("SUBDIR"); }, 5},
      {"open on another drive", [&] { open("D:\\X.TXT"); }, 3},
      {"open the bare drive", [&] { open("C:"); }, 3},
      {"open the root", [&] { open("C:\\"); }, 5},
      {"open a name with a trailing separator", [&] { open("FILE.TXT\\"); }, 3},
      {"create in a missing directory", [&] { create("NODIR\\X.TXT"); }, 3},
      {"create over a directory", [&] { create("SUBDIR"); }, 5},
      {"create on another drive", [&] { create("E:X.TXT"); }, 3},
      {"erase a missing file", [&] { erase("NOPE.TXT"); }, 2},
      {"erase in a missing directory", [&] { erase("NODIR\\X.TXT"); }, 3},
      {"erase a directory", [&] { erase("SUBDIR"); }, 5},
      {"rename a missing file",
       [&] {
         FileVar f = Bound("NOPE.TXT");
         RenameFile(f, MakeText("OTHER.TXT"));
       },
       2},
      {"enter a missing directory", [&] { chdirTo("NODIR"); }, 3},
      {"enter a file", [&] { chdirTo("FILE.TXT"); }, 3},
      {"enter another drive", [&] { chdirTo("D:\\"); }, 15},
      {"select another drive", [&] { chdirTo("q:"); }, 15},
      {"enter nothing", [&] { chdirTo(""); }, 3},
      {"make an existing directory", [&] { mkdirAt("SUBDIR"); }, 5},
      {"make over a file", [&] { mkdirAt("FILE.TXT"); }, 5},
      {"make without a parent", [&] { mkdirAt("NODIR\\NEW"); }, 3},
      {"make the bare drive", [&] { mkdirAt("C:"); }, 3},
      {"make the root", [&] { mkdirAt("C:\\"); }, 5},
      {"make on another drive", [&] { mkdirAt("D:\\NEW"); }, 3},
      {"read a closed file",
       [&] {
         FileVar f = Bound("FILE.TXT");
         uint8_t b;
         ReadBlock(f, &b, 1);
       },
       6},
      {"close a closed file",
       [&] {
         FileVar f = Bound("FILE.TXT");
         OpenExisting(f, 1);
         CloseFile(f);
         CloseFile(f);
       },
       6},
      {"measure a file never opened",
       [&] {
         // Zeroed and never bound, the variable holds handle 0, which is a valid descriptor number
         // for the host. The answer 6 therefore shows that a handle of 0 alone does not pass for
         // an open file.
         FileVar f{};
         FileLength(f);
       },
       6},
      {"write to the running program",
       [&] {
         Text own;
         OwnPath(own);
         FileVar f{};
         BindName(f, own);
         // Opening the running program succeeds, for reading. The 6 comes from the write, and the
         // close after it does not clear the code.
         OpenExisting(f, 1);
         WriteBlock(f, "x", 1);
         CloseFile(f);
       },
       6},
  };
  for (const CodeCase& c : cases) {
    LastIoResult();
    c.operation();
    EXPECT_EQ(LastIoResult(), c.code) << c.description;
    // A failed operation must not have moved the current directory; the later relative names
    // depend on that too.
    EXPECT_EQ(fs::current_path(), dir_) << c.description;
  }
  // None of the failures may leave anything behind or remove what was there.
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"FILE.TXT", "SUBDIR"}));
}

// The limit of 16 includes descriptors that the child already has open, so the failure comes
// before the 17th of the 32 files. Exit codes 90 and 91 mean that the limit was not set or that no
// create failed.
TEST_F(FilesTest, TooManyOpenFilesIsCode4) {
  const ChildResult child = RunInChild([] {
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 90;
    static FileVar files[32];
    for (int i = 0; i < 32; ++i) {
      files[i] = Bound("F" + std::to_string(i));
      CreateFile(files[i], 1);
      const int code = LastIoResult();
      if (code != 0) return code;
    }
    return 91;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 4);
}

// Of the single 200-byte block 100 bytes fit. They stay on disk, and the stop reports 101 instead
// of passing over the shorter write.
TEST_F(FilesTest, AWritePastTheFileSizeLimitStopsWith101) {
  const ChildResult child = RunInChild([] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    IoChecking = true;
    FileVar f = Bound("BIG");
    CreateFile(f, 1);
    static const uint8_t block[200] = {};
    WriteBlock(f, block, 200);
    return kChildReturned;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 101);
  EXPECT_EQ(child.output.substr(0, 21), "Runtime error 101 at ");
  EXPECT_EQ(fs::file_size(dir_ / "BIG"), 100u);
}

TEST_F(FilesTest, AWriteProtectedDiskIsCode150) {
  fs::create_directory(dir_ / "ro");
  const ChildResult child = RunInChild([&] {
    // The mount needs a mount namespace of its own, made private before anything is mounted, so
    // that the host does not see it and it goes when the child ends. Each step needs privileges;
    // 90 makes the test skip itself.
    if (unshare(CLONE_NEWNS) != 0) return 90;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 90;
    if (mount("zevtest", (dir_ / "ro").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) return 90;
    FileVar f = Bound("ro\\NEW.TXT");
    CreateFile(f, 1);
    const int created = LastIoResult();
    MakeDirectory(MakeText("ro\\NEW"));
    const int made = LastIoResult();
    return created == 150 && made == 150 ? 0 : 1;
  });
  if (child.exitCode == 90) GTEST_SKIP() << "no private read-only mount here";
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 0);
}

// Permission checks mean nothing to root: these run as nobody.
TEST_F(FilesTest, WithoutPermissionTheAnswerIsCode5) {
  WriteHostFile(dir_ / "RO.TXT", "read only");
  fs::permissions(dir_ / "RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir_ / "LOCKED");
  WriteHostFile(dir_ / "LOCKED" / "F.TXT", "locked");
  // The write permission goes only after F.TXT has been put inside.
  fs::permissions(dir_ / "LOCKED", fs::perms(0555));
  fs::create_directory(dir_ / "NOSEARCH");
  // Only the owner may enter, and that is the user who runs the test, not the one the child
  // becomes.
  fs::permissions(dir_ / "NOSEARCH", fs::perms(0700));
  // mkdtemp makes the directory for its owner alone. It is opened to everyone, so that a refusal
  // comes from the entry under test and not from the directory around it.
  fs::permissions(dir_, fs::perms(0777));

  struct PermissionCase {
    const char* description;
    std::function<void()> operation;
    int code;
  };
  const PermissionCase cases[] = {
      {"create over a read-only file",
       [] {
         FileVar f = Bound("RO.TXT");
         CreateFile(f, 1);
       },
       5},
      {"open a read-only file",
       [] {
         FileVar f = Bound("ro.txt");
         OpenExisting(f, 1);
       },
       5},
      {"create in a read-only directory",
       [] {
         FileVar f = Bound("LOCKED\\NEW.TXT");
         CreateFile(f, 1);
       },
       5},
      {"erase in a read-only directory",
       [] {
         FileVar f = Bound("LOCKED\\F.TXT");
         EraseFile(f);
       },
       5},
      {"make a directory in a read-only directory", [] { MakeDirectory(MakeText("LOCKED\\NEW")); }, 5},
      {"enter a directory without search permission", [] { ChangeDirectory(MakeText("NOSEARCH")); }, 5},
      {"open the own program read-only",
       [] {
         Text own;
         OwnPath(own);
         FileVar f{};
         BindName(f, own);
         OpenExisting(f, 1);
         uint8_t magic[4];
         ReadBlock(f, magic, 4);
         CloseFile(f);
       },
       0},
  };
  for (const PermissionCase& c : cases) {
    const ChildResult child = RunInChild([&] {
      // The group has to change first: once the user is no longer root, the process may not change
      // its group.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 90;
      prctl(PR_SET_DUMPABLE, 1);  // as a program that a user started, with its own /proc/self
      c.operation();
      return LastIoResult();
    });
    if (child.exitCode == 90) GTEST_SKIP() << "cannot become nobody";
    EXPECT_TRUE(child.exited) << c.description;
    EXPECT_EQ(child.exitCode, c.code) << c.description;
  }
  EXPECT_EQ(ReadHostFile(dir_ / "RO.TXT"), "read only");
  EXPECT_EQ(Names(dir_ / "LOCKED"), (std::set<std::string>{"F.TXT"}));
}

// ---------------------------------------------------------------------------
// Directory search and directories

struct FindCase {
  // attribute is what the search asks for; foundAttribute is compared only when error is 0.
  std::string path;
  uint8_t attribute;
  int error;
  uint8_t foundAttribute;
};

// Directories are found only when the search asks for them: with attribute 0 SUBDIR counts as
// missing, code 2. Ordinary files are found either way and carry 0x20. The bare drive and the root
// have no entry to find and give 3.
TEST_F(FilesTest, FindEntryTellsWhatIsThere) {
  WriteHostFile(dir_ / "FILE.TXT", "12345");
  fs::create_directory(dir_ / "SUBDIR");
  WriteHostFile(dir_ / "a_rather_long_name.text", "");
  std::string upperDir = DosPath(dir_);
  for (char& c : upperDir) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const FindCase cases[] = {
      {"FILE.TXT", kDirectoryAttribute, 0, 0x20},
      {"file.txt", 0, 0, 0x20},
      {"SUBDIR", kDirectoryAttribute, 0, kDirectoryAttribute},
      {"SUBDIR", 0, 2, 0},
      {"MISSING", kDirectoryAttribute, 2, 0},
      {"NODIR\\MISSING", kDirectoryAttribute, 3, 0},
      {"C:", kDirectoryAttribute, 3, 0},
      {"C:\\", kDirectoryAttribute, 3, 0},
      {"D:\\SUBDIR", kDirectoryAttribute, 3, 0},
      {upperDir, kDirectoryAttribute, 0, kDirectoryAttribute},
      {upperDir + "\\SUBDIR", kDirectoryAttribute, 0, kDirectoryAttribute},
  };
  for (const FindCase& c : cases) {
    SearchRecord found{};
    // Starts at a value that no case expects, so a success must actually set it to 0.
    SystemError = -1;
    FindEntry(MakeText(c.path), c.attribute, found);
    EXPECT_EQ(SystemError, c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(found.attribute, c.foundAttribute) << c.path;
    }
  }
  SearchRecord found{};
  FindEntry(MakeText("file.txt"), 0, found);
  EXPECT_EQ(found.size, 5);
  // The name comes back as the host spells it, not as it was asked for.
  EXPECT_EQ(TextString(found.name), "FILE.TXT");
  FindEntry(MakeText("A_RATHER_LONG_NAME.TEXT"), 0, found);
  // The record has room for twelve characters, so the longer host name is cut there; the search
  // itself compared the whole name.
  EXPECT_EQ(TextString(found.name), "a_rather_lon");
  EXPECT_EQ(LastIoResult(), 0) << "the search never counts as a failed operation";
}

TEST_F(FilesTest, MakeDirectoryMakesOneLevel) {
  MakeDirectory(MakeText("NEW"));
  EXPECT_EQ(LastIoResult(), 0);
  MakeDirectory(MakeText("NEW\\SUB"));
  EXPECT_EQ(LastIoResult(), 0);
  MakeDirectory(MakeText(DosPath(dir_ / "ABS")));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "NEW" / "SUB"));
  EXPECT_TRUE(fs::is_directory(dir_ / "ABS"));
  // The missing parent gives 3, and no part of the path is made on the way.
  MakeDirectory(MakeText("TWO\\LEVELS"));
  EXPECT_EQ(LastIoResult(), 3);
  EXPECT_FALSE(fs::exists(dir_ / "TWO"));
}

TEST_F(FilesTest, CurrentDirectoryIsTheHostDirectoryOnDriveC) {
  Text current;
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_));

  fs::create_directories(dir_ / "sub" / "deeper");
  ChangeDirectory(MakeText("sub\\deeper"));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_ / "sub" / "deeper"));

  ChangeDirectory(MakeText(".."));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_ / "sub"));

  ChangeDirectory(MakeText("C:"));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_ / "sub")) << "the bare drive only selects it";

  ChangeDirectory(MakeText("C:\\"));
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), "C:\\");
  EXPECT_EQ(fs::current_path(), fs::path("/"));

  // Moved through the host itself, so a remembered path would now be wrong; the answer must come
  // from the host each time.
  ASSERT_EQ(chdir(dir_.c_str()), 0);  // behind the installer's back
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_));
  EXPECT_EQ(LastIoResult(), 0);
}

// A directory whose name does not fit, or would read back as another one, is
// given a text that every operation refuses.
TEST_F(FilesTest, CurrentDirectoryWithoutAWholeNameNamesNothing) {
  // The two names and their separators take 242 characters. With the drive and the temporary
  // directory's own name that goes past the 255 that a Text can hold.
  const fs::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b');
  fs::create_directories(deep);
  // On the host the backslash is part of one name, but as a DOS path it would read as slash inside
  // back. Both exist here, so a wrong answer would lead into the other directory instead of
  // failing.
  const fs::path odd = dir_ / "back\\slash";
  fs::create_directories(odd);
  fs::create_directories(dir_ / "back" / "slash");
  const fs::path latin1 = dir_ / "caf\xe9";      // not UTF-8
  const fs::path outside = dir_ / "s\xc3\xa3o";  // a tilde the page lacks
  fs::create_directories(latin1);
  fs::create_directories(outside);
  for (const fs::path& place : {deep, odd, latin1, outside}) {
    SCOPED_TRACE(place.string());
    ASSERT_EQ(chdir(place.c_str()), 0);
    Text current;
    CurrentDirectory(current);
    ASSERT_GT(current.length, 0);
    // The text is not empty but ends in a zero character, which no host name can contain, so no
    // operation can take it for a real directory.
    EXPECT_EQ(current.Last(), 0);
    ChangeDirectory(current);
    EXPECT_EQ(LastIoResult(), 3);
    EXPECT_EQ(fs::current_path(), place);
  }
}

// ---------------------------------------------------------------------------
// The own program and other programs

TEST_F(FilesTest, TheOwnProgramOpensForReading) {
  Text own;
  OwnPath(own);
  struct stat st;
  ASSERT_EQ(stat("/proc/self/exe", &st), 0);
  // The program is reached in two ways: by the path that OwnPath gives and by its real place on
  // disk. Both must open for reading, although the host may not allow writing to a running
  // program.
  std::vector<std::string> paths = {TextString(own), DosPath(fs::read_symlink("/proc/self/exe"))};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    FileVar f = Bound(path);
    OpenExisting(f, 1);
    EXPECT_EQ(LastIoResult(), 0);
    EXPECT_EQ(FileLength(f), st.st_size);
    uint8_t magic[4] = {};
    ReadBlock(f, magic, 4);
    // The literal is split because the E would otherwise be read as another digit of the
    // hexadecimal escape.
    EXPECT_EQ(std::string(magic, magic + 4), "\x7f" "ELF");
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
  }
}

// Written behind, the write would fail only at the close, at another place.
TEST_F(FilesTest, TheOwnProgramRefusesAWriteAtOnceHoweverFarItWasRead) {
  Text own;
  OwnPath(own);
  FileVar f{};
  BindName(f, own);
  OpenExisting(f, 1);
  static uint8_t block[4096];
  // Reads 163840 bytes, enough to start reading ahead. They are read without a count, so the test
  // program itself must be at least that long or the check below reports 100.
  for (int k = 0; k < 40; ++k) ReadBlock(f, block, sizeof block);
  ASSERT_EQ(LastIoResult(), 0);
  // The code 6 must belong to this write. The close afterwards then has nothing pending and
  // succeeds.
  WriteBlock(f, "x", 1);
  EXPECT_EQ(LastIoResult(), 6);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
}

// Writes the number of arguments, each argument and the variable, each followed by a bar, because
// printf repeats its format. Without arguments "$@" disappears altogether, which gives
// "0|inherited|".
constexpr char kScript[] =
    "#!/bin/sh\n"
    "printf '%s|' \"$#\" \"$@\" \"$ZEV_TEST_VARIABLE\" > ran.txt\n"
    "exit 3\n";

void MakeScript(const char* name) {
  FileVar f = Bound(name);
  CreateFile(f, 1);
  // One byte less than the array, to leave out its terminating zero.
  WriteBlock(f, kScript, sizeof kScript - 1);
  CloseFile(f);
}

struct RunCase {
  const char* path;
  const char* line;
  int error;
  const char* ran;  // what the program wrote, empty when it did not run
};

// The command line arrives as one argument with its double space, dollar sign and backquotes
// untouched, which a shell would have split or expanded. The script ends with 3, yet SystemError
// is 0: it tells whether the program could be run, not how it ended.
TEST_F(FilesTest, RunProgramStartsTheFileWithoutAShell) {
  MakeScript("TOOL.BAT");
  MakeScript("TOOL.TXT");  // no execute bits
  fs::create_directory(dir_ / "SUBDIR");
  ASSERT_EQ(LastIoResult(), 0);
  setenv("ZEV_TEST_VARIABLE", "inherited", 1);
  // Must live as long as the table, which keeps only a pointer to its characters.
  const std::string absolute = DosPath(dir_ / "TOOL.BAT");
  const RunCase cases[] = {
      {"TOOL.BAT", "hello  world", 0, "1|hello  world|inherited|"},
      {"tool.bat", "", 0, "0|inherited|"},
      {absolute.c_str(), "$HOME;`x`", 0, "1|$HOME;`x`|inherited|"},
      {"MISSING.EXE", "", 2, ""},
      {"NODIR\\TOOL.EXE", "", 3, ""},
      {"TOOL.TXT", "", 5, ""},
      {"SUBDIR", "", 5, ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.path);
    // The output of the run before has to go, since a program that was not started is recognised
    // by the missing file, which reads as empty.
    fs::remove(dir_ / "ran.txt");
    const int runsBefore = HeadlessProgramRuns();
    SystemError = -1;
    RunProgram(MakeText(c.path), MakeText(c.line));
    EXPECT_EQ(SystemError, c.error);
    EXPECT_EQ(ReadHostFile(dir_ / "ran.txt"), c.ran);
    if (c.error == 0) {
      EXPECT_EQ(HeadlessProgramRuns(), runsBefore + 1) << "the console is handed over";
    }
  }
  unsetenv("ZEV_TEST_VARIABLE");
  EXPECT_EQ(LastIoResult(), 0) << "a program run never counts as a failed operation";
}

// The limit is tested from both sides: a directory of exactly 255 characters is accepted, and one
// level below it the start stops with 3. Names without a code page 437 form stop it as well, at
// any length.
TEST_F(FilesTest, StartingWhereNoDosNameLeadsStopsWith3) {
  if (DosPath(dir_).size() > 200) GTEST_SKIP() << "the temporary directory alone is too long";
  struct Case {
    fs::path place;
    int exitCode;
  };
  // Sized so that directory, separator and name come to 255: with a directory of 23 characters the
  // name gets 231 letters.
  const fs::path longest = dir_ / std::string(255 - DosPath(dir_).size() - 1, 'a');
  const Case cases[] = {
      {dir_, kChildReturned},
      {longest, kChildReturned},  // 255 characters in all
      {longest / "b", 3},
      {dir_ / std::string(120, 'a') / std::string(140, 'b'), 3},
      {dir_ / "caf\xe9", 3},
      {dir_ / "s\xc3\xa3o", 3},
      {dir_ / "cr\xc3\xa8me", kChildReturned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.string());
    fs::create_directories(c.place);
    const ChildResult child = RunInChild([&] {
      // The function given to the child returns nothing, so this failure has to leave through an
      // exit code of its own.
      if (chdir(c.place.c_str()) != 0) _exit(90);
      IoChecking = true;
      StartFiles();
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, c.exitCode);
    if (c.exitCode == 3) {
      EXPECT_EQ(child.output.rfind("Runtime error 003 at ", 0), 0u) << child.output;
    }
  }
}

// Names are code page 437 inside and UTF-8 on the host, each way.
TEST_F(FilesTest, NamesCrossToTheHostInUtf8AndBack) {
  // In code page 437 the accented letters are single bytes (82 for e acute, 8A for e grave), while
  // on the host they are two bytes of UTF-8. The test starts inside such a directory, so relative
  // and absolute paths both have to be converted.
  fs::create_directory(dir_ / "cr\xc3\xa8me");
  ASSERT_EQ(chdir((dir_ / "cr\xc3\xa8me").c_str()), 0);
  Text current;
  CurrentDirectory(current);
  EXPECT_EQ(TextString(current), DosPath(dir_) + "\\cr\x8a" "me");

  MakeDirectory(MakeText("..\\CAF\x82"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "CAF\xc3\xa9"));
  // The typed capitals find the host's small letters, accents and all.
  ChangeDirectory(MakeText("..\\CR\x8a" "ME"));
  EXPECT_EQ(LastIoResult(), 0);
  MakeDirectory(MakeText(DosPath(dir_) + "\\CR\x8a" "ME\\X"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "cr\xc3\xa8me" / "X"));

  FileVar f = Bound("\x82t\x82.bat");
  CreateFile(f, 1);
  WriteBlock(f, kScript, sizeof kScript - 1);
  CloseFile(f);
  RenameFile(f, MakeText("N\x82.BAT"));
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_EQ(Names(dir_ / "cr\xc3\xa8me"), (std::set<std::string>{"X", "N\xc3\xa9.BAT"}));
  SearchRecord found{};
  FindEntry(MakeText("n\x82.bat"), 0, found);
  EXPECT_EQ(SystemError, 0);
  // The search gives the host name back in code page 437, so the program can use it in its next
  // call.
  EXPECT_EQ(TextString(found.name), "N\x82.BAT");
  RunProgram(MakeText("N\x82.BAT"), MakeText("na\x8bve"));
  EXPECT_EQ(SystemError, 0);
  // The argument was converted to UTF-8 too. The empty field at the end is the test variable,
  // which is not set here.
  EXPECT_EQ(ReadHostFile(dir_ / "cr\xc3\xa8me" / "ran.txt"), "1|na\xc3\xafve||");
  EraseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "cr\xc3\xa8me" / "N\xc3\xa9.BAT"));
}

// ---------------------------------------------------------------------------
// The run-time error stop

struct StopCase {
  const char* file;
  uint32_t line;
  int code;
  const char* message;
};

TEST_F(FilesTest, TheRunTimeErrorStopNamesCodeAndPlace) {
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
  // With run false it only returns the place, for the parent to compare with. In the child, with
  // checking on, the open does not come back, so the return is not reached there.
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
  // The place in the message must be that of the call in OpenMissing, not one inside the platform.
  // Module 00FF is the number for code that gives none, as here.
  EXPECT_EQ(child.output, "Runtime error 002 at 00FF:" + Hex4(OpenMissing(false).line) + ".\n");
}

TEST_F(FilesTest, EndProgramEndsWithTheCodeAndSaysNothing) {
  // Checking plays no part here: EndProgram does not return, so the child's own return value would
  // show only if it did.
  const ChildResult child = RunInChild([] {
    EndProgram(7);
    return kChildReturned;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 7);
  EXPECT_EQ(child.output, "");
}

}  // namespace
