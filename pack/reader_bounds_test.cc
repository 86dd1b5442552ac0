// Files made to claim much or to look like what they are not, through the
// zevpack program itself: what its commands do is bounded by the file, and
// they read a package only where the installer reads it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/layout_model.h"
#include "pack/stub_template.h"
#include "tests/support/pack_fixture.h"

namespace {

namespace lm = layout_model;

const std::string kZevpack = ZEVPACK_PATH;
constexpr long kMostKiB = 256 * 1024;

std::vector<uint8_t> LinuxImage() {
  for (const StubTemplate& t : EmbeddedTemplates())
    if (t.target == "linux") return std::vector<uint8_t>(t.image.begin(), t.image.end());
  std::abort();
}

struct Measured {
  int exitCode = -1;
  long peakKiB = 0;  // the child's peak resident size
  std::string out;
  std::string err;
};

Measured RunMeasured(const std::vector<std::string>& argv) {
  TemporaryDirectory capture;
  const fs::path outPath = capture / "out", errPath = capture / "err";
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Measured m;
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peakKiB = usage.ru_maxrss;
  m.out = ReadFile(outPath);
  m.err = ReadFile(errPath);
  return m;
}

// The sanitizers' shadow memory makes a sanitized zevpack's peak no measure of
// its own use.
void ExpectPeakWithinBound(const Measured& run) {
#ifndef ZEV_SANITIZED_STUB
  EXPECT_LT(run.peakKiB, kMostKiB);
#else
  (void)run;
#endif
}

// The most entries a block can count, then 2^20 records in all: the rest lie
// behind the archive, where a reader that trusted records over counts would go on.
std::vector<uint8_t> MillionRecords(bool bad) {
  lm::Package p;
  p.image = LinuxImage();
  p.cells = 0;
  const size_t counted = 65535;
  for (size_t i = 0; i < counted; ++i) {
    // Bad: every record breaks the name rules and the offsets at once.
    if (bad)
      p.entries.push_back({"..", 1, 7, 1});
    else
      p.entries.push_back({"F" + std::to_string(i), 1, static_cast<int32_t>(i), 1});
  }
  p.archive.assign(counted, 'a');
  std::vector<uint8_t> bytes = lm::Bytes(p);
  std::vector<uint8_t> record(lm::kEntryBytes, 0);
  record[0] = 2;
  record[1] = record[2] = '.';
  for (size_t i = counted; i < (size_t{1} << 20); ++i) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

TEST(ReaderBounds, AMillionRecordsAreReadWithinTheCountAndInBoundedMemory) {
  TemporaryDirectory dir;
  for (bool bad : {true, false}) {
    SCOPED_TRACE(bad ? "bad records" : "valid records");
    const fs::path installer = dir / "installer";
    std::vector<uint8_t> bytes = MillionRecords(bad);
    WriteFile(installer, std::string(bytes.begin(), bytes.end()));
    // A forked child's peak counts what it shares with this process before exec.
    std::vector<uint8_t>().swap(bytes);

    Measured verify = RunMeasured({kZevpack, "verify", "--json", installer.string()});
    EXPECT_EQ(verify.exitCode, bad ? 1 : 0) << verify.err;
    ExpectPeakWithinBound(verify);
    nlohmann::json report = nlohmann::json::parse(verify.out);
    EXPECT_EQ(report["passed"], !bad);
    // Every bad record is counted, few are shown.
    if (bad) {
      EXPECT_GE(report["problems"].get<int64_t>(), 65535 * 2);
      EXPECT_LT(report["findings"].size(), 200u);
    }

    Measured list = RunMeasured({kZevpack, "list", "--json", installer.string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    ExpectPeakWithinBound(list);
    nlohmann::json listed = nlohmann::json::parse(list.out);
    EXPECT_EQ(listed["entry_count"], 65535);
    EXPECT_EQ(listed["entries"].size(), 65535u);
  }
}

// A header planted at the end of the program part, 98 bytes before the real
// block, as a reader searching for the signature would find it first.
TEST(ReaderBounds, AFileWithAPlantedHeaderIsAnUnknownProgramPartToEveryCommand) {
  TemporaryDirectory dir;
  lm::Package p;
  p.image = LinuxImage();
  lm::AddFiles(p, {{"README.TXT", "the real package"}});
  std::vector<uint8_t> bytes = lm::Bytes(p);
  const size_t block = p.image.size();
  std::copy(bytes.begin() + static_cast<long>(block), bytes.begin() + static_cast<long>(block + 98),
            bytes.begin() + static_cast<long>(block - 98));
  const fs::path installer = dir / "installer";
  WriteFile(installer, std::string(bytes.begin(), bytes.end()));

  Measured verify = RunMeasured({kZevpack, "verify", installer.string()});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_NE(verify.out.find("unknown program part"), std::string::npos) << verify.out;
  Measured list = RunMeasured({kZevpack, "list", installer.string()});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_NE(list.err.find("unknown program part"), std::string::npos) << list.err;
  Measured extract = RunMeasured({kZevpack, "extract", installer.string(), (dir / "out").string()});
  EXPECT_EQ(extract.exitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "out")) << extract.err;
}

// The installer finds its block where its loaded segments end in its own
// file; zevpack finds it at the template's size. The two must be one place.
TEST(ReaderBounds, TheLinuxTemplateEndsWhereItsLoadedSegmentsEnd) {
  const std::vector<uint8_t> image = LinuxImage();
  ASSERT_GE(image.size(), 64u);
  ASSERT_EQ(std::memcmp(image.data(), "\x7F" "ELF\x02\x01", 6), 0);
  auto get = [&](size_t at, int width) { return lm::Get(image, at, width); };
  const uint64_t table = get(0x20, 8), size = get(0x36, 2), count = get(0x38, 2);
  uint64_t end = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(table + i * size);
    ASSERT_LE(at + 56, image.size());
    if (get(at, 4) == 1 /* PT_LOAD */) end = std::max(end, get(at + 8, 8) + get(at + 32, 8));
  }
  EXPECT_EQ(end, image.size());
}

TEST(ReaderBounds, AFileWithoutABlockIsAnsweredFromItsStart) {
  TemporaryDirectory dir;
  MakeSparseFile(dir / "huge", int64_t{1} << 40);
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    Measured run = RunMeasured({kZevpack, command, (dir / "huge").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE((run.out + run.err).find("unknown program part"), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
