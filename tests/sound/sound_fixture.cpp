// The sound tests' shared set-up; see sound_fixture.h.
#include "tests/sound/sound_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "console/console.h"

namespace sound_test {

// Points descriptor 2 itself at the file, so text written below stdio by a library is caught as
// well as what goes through the stderr stream. The first flush keeps earlier buffered text out of
// the file; the second must come before descriptor 2 is put back, or the last text of `run` would
// miss the file.
std::string stderr_of(const std::filesystem::path& path, const std::function<void()>& run) {
  std::fflush(stderr);
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  run();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  return harness::read_file(path);
}

// Moves the kit's clock on by the same time, so a delay in the code under test becomes that much
// played sound without any real waiting.
void ClockedFrontend::sleep_ms(unsigned ms) {
  HeadlessFrontend::sleep_ms(ms);
  kit::testing::advance_ms(ms);
}

// Scales samples to -1..1, channels still interleaved. 8-bit samples are unsigned around 128, so 0
// gives -1.0 and 128 gives 0; 16-bit ones are signed, and an odd last byte is dropped.
std::vector<double> levels(const std::vector<std::uint8_t>& bytes, int bytes_per_sample) {
  std::vector<double> out;
  if (bytes_per_sample == 1) {
    for (const std::uint8_t b : bytes) out.push_back((b - 128) / 128.0);
  } else {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      std::int16_t v;
      std::memcpy(&v, &bytes[i], 2);
      out.push_back(v / 32768.0);
    }
  }
  return out;
}

// Picks one channel, counted from 0, out of interleaved frames. For channel 1 of 16-bit stereo the
// frame is 4 bytes, so the samples at bytes 2, 6, 10 and so on are taken; a cut-off last sample is
// left out.
std::vector<int> channel_values(const std::vector<std::uint8_t>& bytes,
                                const kit::testing::OutputInfo& format, int channel) {
  std::vector<int> out;
  const std::size_t frame = static_cast<std::size_t>(format.channels * format.bytes_per_sample);
  for (std::size_t at = static_cast<std::size_t>(channel * format.bytes_per_sample);
       at + format.bytes_per_sample <= bytes.size(); at += frame) {
    if (format.bytes_per_sample == 1) {
      out.push_back(bytes[at] - 128);
    } else {
      std::int16_t v;
      std::memcpy(&v, &bytes[at], 2);
      out.push_back(v);
    }
  }
  return out;
}

double rms(const std::vector<double>& values) {
  // Without this an empty recording would divide 0 by 0 and give NaN, which fails every
  // comparison.
  if (values.empty()) return 0;
  double sum = 0;
  for (const double v : values) sum += v * v;
  return std::sqrt(sum / static_cast<double>(values.size()));
}

// True for an empty recording too, so a test that needs sound to have been produced must check the
// size itself.
bool all_silent(const std::vector<std::uint8_t>& bytes, int bytes_per_sample) {
  const std::uint8_t silence = bytes_per_sample == 1 ? 0x80 : 0x00;
  for (const std::uint8_t b : bytes)
    if (b != silence) return false;
  return true;
}

std::vector<LevelRun> level_runs(const std::vector<int>& values) {
  std::vector<LevelRun> out;
  for (const int v : values) {
    if (out.empty() || out.back().value != v) out.push_back({v, 0});
    ++out.back().length;
  }
  return out;
}

// Drops the short runs first, then joins neighbours left with the same value. With `shortest` 4,
// runs of 5 (10 long), 6 (1 long) and 5 (8 long) give a single 5 of length 18; the dropped sample
// is not counted.
std::vector<LevelRun> plateaus(const std::vector<int>& values, std::size_t shortest) {
  std::vector<LevelRun> out;
  for (const LevelRun& r : level_runs(values)) {
    if (r.length < shortest) continue;
    if (!out.empty() && out.back().value == r.value) {
      out.back().length += r.length;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<std::uint8_t> tone_module(bool dc, std::vector<int> volumes, int rows) {
  amf::Module m;
  m.title = dc ? "level" : "tone";
  m.pans = {-32, 32, 32, -32};
  amf::Sample s;
  s.name = dc ? "dc" : "square";
  // The square wave changes every 16 samples, a period of 32, so the loop of 256 holds 8 whole
  // periods and joins without a jump.
  for (int i = 0; i < 256; ++i) s.data.push_back(dc ? 0xE0 : ((i / 16) % 2 ? 0xE0 : 0x20));
  s.loop_start = 0;
  s.loop_end = 256;
  m.samples.push_back(s);
  const auto add_order = [&m, rows](amf::Track track) {
    m.tracks.push_back(std::move(track));
    amf::Order order;
    order.rows = static_cast<std::uint16_t>(rows);
    // Taken after the push, so the first track is number 1; 0 fills the other three channels,
    // which have no track.
    order.tracks = {static_cast<std::uint16_t>(m.tracks.size()), 0, 0, 0};
    m.orders.push_back(order);
  };
  const auto last_row = static_cast<std::uint8_t>(rows - 1);
  if (volumes.size() == 1) {
    // The note once, then an empty pattern that loops on itself: the note
    // holds for ever without being struck again.
    add_order({{0, amf::cmd::kInstrument, 0}, {0, 60, static_cast<std::uint8_t>(volumes[0])}});
    add_order({{last_row, amf::cmd::kJump, 1}});
  } else {
    for (std::size_t o = 0; o < volumes.size(); ++o) {
      amf::Track t{{0, amf::cmd::kInstrument, 0}, {0, 60, static_cast<std::uint8_t>(volumes[o])}};
      // Only the last order jumps back to order 0, and on its last row, so each volume sounds for
      // its full `rows` before the series repeats.
      if (o + 1 == volumes.size()) t.push_back({last_row, amf::cmd::kJump, 0});
      add_order(t);
    }
  }
  return amf::write(m);
}

SOUNDCARD card(int id, int sample_size, int stereo) {
  SOUNDCARD c{};
  c.ID = static_cast<std::uint8_t>(id);
  std::strcpy(c.name, "test card");
  c.ioPort = 0x220;
  c.minRate = 4000;
  c.maxRate = 44100;
  c.sampleSize = static_cast<std::uint8_t>(sample_size);
  c.stereo = static_cast<std::uint8_t>(stereo);
  return c;
}

MODULE* start_mixer(const SOUNDCARD& card, int rate_hz, const std::uint16_t* table, int master_volume) {
  // Static, so that the address handed to mcpInitSoundDevice stays valid after this function
  // returns, even if the caller passed a temporary.
  static SOUNDCARD device;
  device = card;
  SDI_INIT driver = nullptr;
  switch (card.ID) {
    case 1: driver = SDI_SB; break;
    case 2: driver = SDI_SBPro; break;
    case 3:
    case 4:
    case 5: driver = SDI_PAS; break;
    case 6: driver = SDI_SB16; break;
    case 7: driver = SDI_DAC; break;
    case 8: driver = SDI_ARIA; break;
    case 9: driver = SDI_WSS; break;
    // Other IDs, such as the wave-table card's 10, are turned away before the kit is touched.
    default: return nullptr;
  }
  if (tsInit() != 0 || mcpInitSoundDevice(driver, &device) != 0) return nullptr;
  const std::uint32_t work = card.sampleSize == 1 ? 28672 : 41216;
  // An eighth of a second of output: at 44100 Hz, 16-bit stereo, 5512 * 2 * 2 = 22048 bytes. The
  // result has to fit in 16 bits.
  const std::uint16_t buffer = static_cast<std::uint16_t>(rate_hz / 8 * card.sampleSize * (card.stereo + 1));
  void* area = D_malloc(work + buffer + 16);
  if (area == nullptr) return nullptr;
  const kit::RealAddress at = kit::real_address(area);
  MCPSTRUCT mcp{};
  mcp.samplingRate = static_cast<std::uint16_t>(rate_hz);
  mcp.options = 1;
  // Moves up to the next 16-byte boundary, since a segment can only name such an address. Linear
  // 0x20004 gives segment 0x2001, 12 bytes further on; an aligned area moves a full 16, which the
  // 16 extra bytes allocated above cover.
  mcp.bufferSeg = static_cast<std::uint16_t>((at.segment * 16u + at.offset + 16) / 16);
  mcp.bufferPhysical = mcp.bufferSeg * 16u;
  mcp.bufferSize = buffer;
  if (mcpInit(&mcp) != 0 || cdiInit() != 0 || cdiRegister(&CDI_MCP, 0, 31) != 0 || ampInit(0) != 0)
    return nullptr;
  if (tsAddRoutine(ampInterrupt, 11931) != 0 || mcpStartVoice() != 0) return nullptr;
  // Read from the current directory, so the test must have put a module there before calling.
  MODULE* m = ampLoadAMF("KEL1.DAT", 0);
  if (m == nullptr || cdiSetupChannels(0, m->channelCount + 2, table) != 0 || ampPlayModule(m, 1) != 0)
    return nullptr;
  // A negative `master_volume` skips this call and leaves the kit's volume as the start-up set it.
  if (master_volume >= 0 && mcpSetMasterVolume(master_volume) != 0) return nullptr;
  return m;
}

void SoundTest::SetUp() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A card chosen in the environment of whoever runs the tests must not change their results.
  unsetenv("KEL_SOUNDCARD");
  kit::testing::reset();
  kit::testing::force_card(nullptr);
  kit::testing::set_manual_clock(true);
  // Called only to empty the capture, so a test does not see sound from an earlier one.
  kit::testing::take_capture();

  // The sound module's state, as at program start.
  scard = {};
  sdi = nullptr;
  mcpstrc = {};
  dds = {};
  rate = a = tempSeg = 0;
  bufsize = 0;
  temp = nullptr;
  vdsOK = 0;
  std::memset(volTable, 0, sizeof(volTable));
  std::memset(sample, 0, sizeof(sample));
  module = nullptr;

  auto frontend = std::make_unique<ClockedFrontend>();
  // Kept before the move below hands ownership to the console; the pointer is good only while that
  // console keeps the frontend.
  console_ = frontend.get();
  console::install(console::make_console(std::move(frontend)));

  old_cwd_ = std::filesystem::current_path();
  dir_ = std::make_unique<harness::TempDir>("kel-sound");
  std::filesystem::current_path(dir_->path());
}

// The kit is reset before `module` is cleared, and the old directory restored before `dir_` goes,
// so the process is not left standing in the temporary one.
void SoundTest::TearDown() {
  kit::testing::reset();
  kit::testing::force_card(nullptr);
  module = nullptr;
  std::filesystem::current_path(old_cwd_);
  dir_.reset();
}

void SoundTest::use_issue_music() {
  std::filesystem::copy_file(std::filesystem::path(KEL_ISSUE_DIR) / "KEL1.DAT", *dir_ / "KEL1.DAT",
                             std::filesystem::copy_options::overwrite_existing);
}

// Sound captured earlier is thrown away, so the result covers just these `ms`; a test that wants
// the earlier part, such as a fade-in, must take the capture first.
std::vector<std::uint8_t> SoundTest::play_ms(unsigned ms) {
  kit::testing::take_capture();
  kit::testing::advance_ms(ms);
  return kit::testing::take_capture();
}

}  // namespace sound_test
