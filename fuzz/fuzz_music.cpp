// Fuzz target: the music as the magazine loads and plays it.
//
// Input: one byte choosing the card family (its value % 10 + 1, as
// KEL_SOUNDCARD would: 8- and 16-bit, mono and stereo mixer paths and the
// wave-table path), then the bytes of KEL1.DAT. The program's own start-up
// InitSong runs on it (detection, kit start, signature check, load,
// channels, play, fade-in), then two seconds of music are mixed under the
// kit's manual clock, and EndSong fades out and stops it, as at quit. The
// kit is reset between inputs.
//
// Checked beyond the sanitizers: InitSong gives one of its codes 0 to 4;
// music that loaded reaches the output (two seconds of frames are played).
//
// InitSong and EndSong register the kit's closers with atexit each time, as
// the program does once; the few entries per input are the price of
// running the real start-up (this target runs tens of thousands of inputs,
// not millions).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "console/headless.h"
#include "sound/kit_testing.h"
#include "sound/modcode.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_music: %s\n", what);
  std::abort();
}

std::string g_scratch;

// The scratch folder goes when the run ends (libFuzzer ends with exit()).
void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // KEL1.DAT is read from the current directory: a private one.
  std::string dir = (std::filesystem::temp_directory_path() / "kel-fuzz-music-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) fail("no scratch directory");
  g_scratch = dir;
  std::atexit(remove_scratch);
  kit::testing::set_manual_clock(true);
  // The detectors ask SDL what output there is; its silent driver answers
  // at once, where a real one would be asked anew for every input.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int card = data[0] % 10 + 1;
  std::FILE* file = std::fopen("KEL1.DAT", "wb");
  if (file == nullptr) fail("cannot write KEL1.DAT");
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1) fail("cannot write KEL1.DAT");
  std::fclose(file);
  setenv("KEL_SOUNDCARD", std::to_string(card).c_str(), 1);

  kit::testing::reset();
  console::install_headless();  // its delays take no time and move no clock
  const int result = InitSong();
  if (result < 0 || result > 4) fail("InitSong gave a code outside 0..4");
  kit::testing::take_capture();
  kit::testing::advance_ms(2000);
  const kit::testing::OutputInfo output = kit::testing::output_info();
  const std::uint64_t played = output.frames_played;
  (void)kit::testing::take_capture();
  if (result == 0 && output.started && played == 0) fail("the music loaded but nothing was played");
  EndSong();
  kit::testing::reset();
  return 0;
}
