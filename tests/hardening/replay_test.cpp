// Replays the inputs the fuzzers found (and a few written by hand) through
// the fuzz target they belong to, in the normal build: each fixture file
// under fixtures/<target>/ is one input that once broke that target's
// checks, so every later build proves the fix still holds. The target's own
// checks abort on a fault, which fails this test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

TEST(FuzzFixtures, KEL_FIXTURE_TEST) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KEL_FIXTURE_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    // A target may take standard output for a terminal of its own; its
    // reports and this name go to standard error.
    std::fprintf(stderr, "replaying %s\n", entry.path().c_str());
    const std::string bytes = harness::read_file(entry.path());
    // Some targets keep state between inputs, as the program does between
    // reads (the terminal frontend counts empty reads): each input runs a
    // few times so a fault that needs a repeat shows.
    for (int run = 0; run < 4; ++run)
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no fixtures in " << KEL_FIXTURE_DIR;
}
