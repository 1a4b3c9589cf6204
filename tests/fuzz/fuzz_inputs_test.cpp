// Every input kept for a fuzz target runs through its entry point to the end: no crash, no hang,
// no sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_inputs.h"

namespace {

TEST(FuzzInputs, EveryKeptInputRunsThrough) {
  namespace fs = std::filesystem;
  int inputs = 0;
  for (const char* target : {"cue", "clonecd", "nero", "alcohol", "ifo", "audio", "import"}) {
    FuzzEntry entry = fuzz_entry(target);
    ASSERT_NE(entry, nullptr) << target;
    fs::path folder = fs::path(KESTRILA_FUZZ_INPUTS) / target;
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      SCOPED_TRACE(file.path().string());
      std::ifstream in(file.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      entry(bytes.data(), bytes.size());
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
