// Every input of the fuzz corpus through the fuzz target's own checks, without
// the fuzzer, so what fuzzing once found stays fixed.
#include <gtest/gtest.h>

#include "pack/fuzz/fuzz_one.h"

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(__FILE__).parent_path() / "fuzz" / "corpus";

TEST(FuzzCorpus, EveryInputIsHandledSoundly) {
  ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
  int inputs = 0;
  for (const auto& item : std::filesystem::directory_iterator(kCorpus)) {
    std::string bytes = zevfuzz::Get(item.path());
    std::string wrong = zevfuzz::RunOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(wrong, "") << item.path().filename();
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "the corpus is empty";
}

}  // namespace
