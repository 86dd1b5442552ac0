// These tests give their calls a module number of their own, so a place that
// reads it came from the caller's declaration and not from any file name.
#define ZEV_MODULE 0x0E57
#include "tests/support/files_fixture.h"

namespace {

using namespace files_test;

// ---------------------------------------------------------------------------
// Long transfers: files of many blocks, as the separation and the unpacking move
// them, with reads, writes, lengths and seeks mixed as a program may mix them.

// Writes bytes in blocks of blockBytes, checking after each block that the file's
// length and end follow what was written; false at the first that does not.
bool WriteInBlocks(FileVar& f, const std::string& bytes, size_t blockBytes, std::string* problem) {
  const uint8_t recordSize = f.recordSize;
  for (size_t at = 0; at < bytes.size(); at += blockBytes) {
    const size_t n = std::min(blockBytes, bytes.size() - at);
    WriteBlock(f, bytes.data() + at, static_cast<uint16_t>(n / recordSize));
    const int code = LastIoResult();
    // Both answers must count bytes that still wait in the write-behind buffer. An append leaves
    // the program at the very end of the file, so atEnd has to be true after each block, while
    // FileLength counts whole records and not bytes.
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

void OpenMissingFile() {
  FileVar f = Bound("MISSING.TXT");
  OpenExisting(f, 1);
}

struct TransferCase {
  size_t size;
  size_t writeBlock;  // bytes; a whole number of records
  size_t readBlock;
  uint8_t recordSize;
};

TEST_F(FilesTest, LongFilesWriteAndReadBackWholeInBlocksOfAnySize) {
  // The sizes lie around the 64 KiB after which a file stops moving directly. 65536 bytes in
  // blocks of 4096 go out in 16 direct writes and end there; with 65537 the last byte is the first
  // to pass through a buffer. Blocks of 65535 take two direct writes, as the first leaves the
  // direct count one short; the third leaves one byte of room in the buffer, so the write after it
  // is split by a flush. A read of 80000 is larger than a whole buffer.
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
    // The copy has the same handle, and the platform finds a file's state by its handle, so this
    // byte lands behind the records still waiting in the shared buffer. The record size of 1 is
    // needed because the odd byte is no whole record.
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
      // The last read may meet the stray byte. For 300001 bytes in records of 2, 73 blocks of 4096
      // leave 993 bytes, which count as 496 records; the odd byte is consumed but not counted, so
      // the file is then at its end.
      const size_t expected = std::min<size_t>(records, (c.size - back.size()) / c.recordSize);
      ASSERT_EQ(done, expected) << "at byte " << back.size();
      back.append(reinterpret_cast<const char*>(block.data()), done * c.recordSize);
      if (done < records) break;
    }
    EXPECT_TRUE(AtEndOfFile(f)) << "the stray byte is read past";
    EXPECT_TRUE(back == bytes.substr(0, c.size - c.size % c.recordSize)) << "read back differs";
    uint8_t one[2];
    ReadBlock(f, one, 1);
    EXPECT_EQ(LastIoResult(), 100) << "nothing is left";
    CloseFile(f);
    EXPECT_EQ(LastIoResult(), 0);
  }
}

// A read in place hands out what was read ahead without copying it, and the same
// bytes, position and end as a read into the buffer: blocks that straddle the
// end of what was read ahead, plain reads and seeks between them.
TEST_F(FilesTest, ReadingInPlaceGivesWhatReadingIntoTheBufferGives) {
  const std::string bytes = Pattern(300001, 11);
  WriteHostFile(dir_ / "LEND.BIN", bytes);
  for (const uint16_t blockBytes : {2048, 4096, 1000, 4093, 65535}) {
    SCOPED_TRACE("blocks of " + std::to_string(blockBytes));
    FileVar f = Bound("LEND.BIN");
    OpenExisting(f, 1);
    std::vector<uint8_t> block(blockBytes);
    std::string back;
    int lent = 0;
    for (int k = 0; !AtEndOfFile(f); ++k) {
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(blockBytes, bytes.size() - back.size()));
      if (k % 7 == 6) {
        ReadBlock(f, block.data(), n);
        back.append(reinterpret_cast<const char*>(block.data()), n);
      } else {
        // A lent pointer leads into the platform's own buffer, whose bytes the next refill
        // replaces, so they are appended to back before any other call on the file.
        const void* got = ReadBlockInPlace(f, block.data(), n);
        if (got != block.data()) ++lent;
        back.append(static_cast<const char*>(got), n);
      }
      ASSERT_EQ(LastIoResult(), 0) << "at byte " << back.size();
      if (k == 100) {
        // Back to where it stands, and on from there.
        SeekRecord(f, static_cast<int32_t>(back.size()));
        ASSERT_EQ(LastIoResult(), 0);
      }
    }
    EXPECT_TRUE(back == bytes) << "other bytes";
    // Lending needs the whole block inside what was read ahead. At 65535 that fails: the first two
    // reads are direct, and then a fill of 65536 has one byte left after the block, so the next
    // block straddles two fills and is copied.
    if (blockBytes <= 4096) {
      EXPECT_GT(lent, 0) << "nothing was lent";
    }
    ReadBlockInPlace(f, block.data(), 1);
    EXPECT_EQ(LastIoResult(), 100) << "nothing is left";
    CloseFile(f);
  }
}

struct SeekCase {
  int32_t record;
  uint16_t count;  // bytes asked for, read with a count done
};

TEST_F(FilesTest, SeeksLandExactlyWhereverReadingHasGot) {
  const std::string bytes = Pattern(400000, 3);
  WriteHostFile(dir_ / "SEEK.BIN", bytes);
  FileVar f = Bound("SEEK.BIN");
  OpenExisting(f, 1);
  std::vector<uint8_t> block(70000);
  // Sixteen reads use up the 64 KiB of direct bytes, and the other 24 go through the buffer. The
  // program then stands at 163840, while the buffer holds bytes 131072 to 196607 and the
  // descriptor stands at 196608.
  for (int k = 0; k < 40; ++k) ReadBlock(f, block.data(), 4096);  // far enough to read ahead
  ASSERT_EQ(LastIoResult(), 0);
  // The targets lie one byte behind the program, inside and outside the stretch read ahead, just
  // before the end, at the end and 100000 past it. A seek past the end succeeds, and the read
  // after it gives 0 bytes without an error; the last case comes back from there.
  const SeekCase cases[] = {
      {163839, 2},     {163840, 100},   {150000, 20000}, {0, 10},         {200000, 65535},
      {170000, 4096},  {399990, 20},    {400000, 5},     {500000, 5},     {123456, 1},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE("seek to " + std::to_string(c.record) + ", " + std::to_string(c.count) + " bytes");
    SeekRecord(f, c.record);
    ASSERT_EQ(LastIoResult(), 0);
    EXPECT_EQ(AtEndOfFile(f), c.record >= 400000);
    EXPECT_EQ(FileLength(f), 400000) << "the length keeps the position";
    uint16_t done = 0;
    ReadBlock(f, block.data(), c.count, done);
    EXPECT_EQ(LastIoResult(), 0);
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
  std::string expected = Pattern(300000, 5);
  WriteHostFile(dir_ / "MIXED.BIN", expected);
  FileVar f = Bound("MIXED.BIN");
  OpenExisting(f, 1);
  std::vector<uint8_t> block(4096);
  // These reads leave the program at 122880, but the last fill took the descriptor to 131072. The
  // write below must first move it back, or the X bytes would land 8192 too far on.
  for (int k = 0; k < 30; ++k) ReadBlock(f, block.data(), 4096);
  const std::string xs(5000, 'X');
  WriteBlock(f, xs.data(), static_cast<uint16_t>(xs.size()));
  expected.replace(30 * 4096, xs.size(), xs);
  EXPECT_EQ(FileLength(f), 300000);
  EXPECT_FALSE(AtEndOfFile(f));
  ReadBlock(f, block.data(), 4);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), expected.substr(30 * 4096 + 5000, 4));

  // Past the end: the file grows by what waits to be written.
  SeekRecord(f, 290000);
  std::string ys = Pattern(90000, 6);
  // The first 10000 bytes overwrite the old tail and the other 80000 extend the file. The buffer
  // fills once, at 65536 bytes, so 24464 are still waiting when the length of 380000 is asked for.
  for (size_t at = 0; at < ys.size(); at += 4096)
    WriteBlock(f, ys.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, ys.size() - at)));
  expected.replace(290000, std::string::npos, ys);
  EXPECT_EQ(FileLength(f), 380000);
  EXPECT_TRUE(AtEndOfFile(f));
  SeekRecord(f, 289000);
  EXPECT_FALSE(AtEndOfFile(f));
  std::vector<uint8_t> rest(91000);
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
  // Twelve is more than the eight files the platform tracks and the four it buffers, so buffered
  // files, tracked ones without a buffer and untracked ones that ask the system run side by side
  // and have to behave alike.
  constexpr int kFiles = 12;
  constexpr size_t kSize = 150001;
  std::vector<FileVar> files;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(Bound("MANY" + std::to_string(i)));
    // The vector may move its elements as it grows. An open file survives that, because its
    // position and buffer are looked up by descriptor and not by the address of the FileVar.
    CreateFile(files.back(), 1);
    contents.push_back(Pattern(kSize, 100 + i));
  }
  ASSERT_EQ(LastIoResult(), 0);
  for (size_t at = 0; at < kSize; at += 2048) {
    for (int i = 0; i < kFiles; ++i) {
      const size_t n = std::min<size_t>(2048, kSize - at);
      WriteBlock(files[i], contents[i].data() + at, static_cast<uint16_t>(n));
      ASSERT_EQ(FileLength(files[i]), static_cast<int32_t>(at + n)) << "file " << i;
    }
  }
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
  // Sixteen blocks went out directly and 34464 bytes still wait in the buffer. They must reach the
  // disk before the name is opened anew, or the new length would be 65536 and the rest would be
  // lost.
  OpenExisting(f, 1);
  EXPECT_EQ(FileLength(f), 100000);
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(ReadHostFile(dir_ / "AGAIN.BIN") == bytes) << "on disk differs";
}

enum class AfterWrites { kClose, kSeek, kRead };

struct FlushLines {
  uint32_t write;
  uint32_t after;
};

// Writes total bytes to LIMITED.BIN in blocks of 4096 and then does after; with
// run false it only tells the lines that the calls' places name.
FlushLines WriteThen(size_t total, AfterWrites after, bool run) {
  static const uint8_t block[4096] = {};
  FileVar f = Bound("LIMITED.BIN");
  // With run false nothing may touch the disk: the test calls that form in the parent after the
  // child has ended, and creating the file again would empty it before its size is checked.
  if (run) CreateFile(f, 1);
  FlushLines lines{};
  // Here() gives the line it stands on, so it has to share one line with the call whose place the
  // error message names. Splitting the line would make the expected number wrong.
  lines.write = CallPlace::Here().line; for (size_t at = 0; run && at < total; at += 4096) WriteBlock(f, block, static_cast<uint16_t>(std::min<size_t>(4096, total - at)));
  uint8_t one;
  uint16_t done;
  switch (after) {
    case AfterWrites::kClose: lines.after = CallPlace::Here().line; if (run) CloseFile(f); break;
    case AfterWrites::kSeek: lines.after = CallPlace::Here().line; if (run) SeekRecord(f, 0); break;
    case AfterWrites::kRead: lines.after = CallPlace::Here().line; if (run) ReadBlock(f, &one, 1, done); break;
  }
  return lines;
}

struct FlushCase {
  const char* description;
  AfterWrites after;
  rlim_t limit;
  size_t total;
};

// Written behind or not, a write that does not fit is the write failure of the
// operation that met it, and what fitted is on disk.
TEST_F(FilesTest, AWriteThatDoesNotFitStopsWith101WhereverItIsMet) {
  // With a limit of 70000 the first 65536 bytes go out directly and the other 34464 fit in the
  // buffer, so only the close, seek or read meets the limit. At 150000 the second full buffer
  // fails during the writes, as it would reach 196608. In the last case 3392 bytes wait at the
  // close and one of them does not fit.
  const FlushCase cases[] = {
      {"then closed", AfterWrites::kClose, 70000, 100000},
      {"then sought", AfterWrites::kSeek, 70000, 100000},
      {"then read", AfterWrites::kRead, 70000, 100000},
      {"far past the limit", AfterWrites::kClose, 150000, 400000},
      {"just past the limit", AfterWrites::kClose, 199999, 200000},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.description);
    const ChildResult child = RunInChild([&] {
      // By default this signal ends the process; ignored, it lets the write fail with EFBIG, which
      // DosCode turns into the disk write error.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
      IoChecking = true;
      WriteThen(c.total, c.after, true);
      return kChildReturned;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 101);
    const FlushLines lines = WriteThen(c.total, c.after, false);
    EXPECT_TRUE(child.output == "Runtime error 101 at 0E57:" + Hex4(lines.write) + ".\n" ||
                child.output == "Runtime error 101 at 0E57:" + Hex4(lines.after) + ".\n")
        << child.output;
    EXPECT_EQ(fs::file_size(dir_ / "LIMITED.BIN"), c.limit);
  }
}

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
    // An unexpected code is moved to 10 and above, so that it cannot pass for the 6 which the
    // second close must give once the first has let go of the file in spite of its error.
    if (code != 101) return 10 + code % 100;
    CloseFile(f);
    return LastIoResult();
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 6) << "closed already";
  EXPECT_EQ(fs::file_size(dir_ / "LIMITED.BIN"), 70000u);
}

struct EndCase {
  const char* description;
  std::function<void()> end;
  int code;
};

// However the program ends, what it wrote to files still open is on disk.
TEST_F(FilesTest, TheProgramsEndLeavesEverythingWrittenOnDisk) {
  const std::string first = Pattern(100005, 11);
  const std::string second = Pattern(70000, 12);
  const EndCase cases[] = {
      {"the run-time error stop", [] { OpenMissingFile(); }, 2},
      {"EndProgram", [] { EndProgram(3); }, 3},
      {"Ctrl-Break", [] {
         HeadlessRequestBreak();
         WriteChar('x');
       }, 255},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Files left by the case before would hold the same bytes and hide a loss, so each case starts
    // without them.
    fs::remove(dir_ / "FIRST.BIN");
    fs::remove(dir_ / "SECOND.BIN");
    const ChildResult child = RunInChild([&] {
      IoChecking = true;
      FileVar a = Bound("FIRST.BIN");
      FileVar b = Bound("SECOND.BIN");
      CreateFile(a, 1);
      CreateFile(b, 1);
      for (size_t at = 0; at < first.size(); at += 2048)
        WriteBlock(a, first.data() + at, static_cast<uint16_t>(std::min<size_t>(2048, first.size() - at)));
      for (size_t at = 0; at < second.size(); at += 4096)
        WriteBlock(b, second.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, second.size() - at)));
      // Neither file is closed. 34469 bytes of the first and 4464 of the second are still in their
      // buffers here, so the end itself has to flush them.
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
  WriteHostFile(dir_ / "COUNT.BAT", "#!/bin/sh\nwc -c < PENDING.BIN > seen.txt\n");
  fs::permissions(dir_ / "COUNT.BAT", fs::perms(0755));
  const std::string bytes = Pattern(100000, 13);
  FileVar f = Bound("PENDING.BIN");
  CreateFile(f, 1);
  for (size_t at = 0; at < bytes.size(); at += 4096)
    WriteBlock(f, bytes.data() + at, static_cast<uint16_t>(std::min<size_t>(4096, bytes.size() - at)));
  // The script counts what the host's file holds. Without a flush before it starts it would see
  // 65536, since the last 34464 bytes are still in this process's buffer.
  RunProgram(MakeText("COUNT.BAT"), MakeText(""));
  EXPECT_EQ(SystemError, 0);
  EXPECT_EQ(ReadHostFile(dir_ / "seen.txt"), "100000\n");
  CloseFile(f);
  EXPECT_EQ(LastIoResult(), 0);
  EXPECT_TRUE(ReadHostFile(dir_ / "PENDING.BIN") == bytes) << "on disk differs";
}

}  // namespace
