// The kit playing remotely: with KEL_SOUND_FD its calls go to the
// descriptor as records and nothing is mixed here; a kit that replays the
// records plays what the kit itself plays; a descriptor that cannot be
// written leaves the run silent and says why, without ever blocking.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include "console/console.h"
#include "sound/kit_calls.h"
#include "sound/kit_replay.h"
#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

using Clock = std::chrono::steady_clock;

class RemoteTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);  // as the program does
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    setenv("KEL_SOUND_FD", std::to_string(pipe_[1]).c_str(), 1);
  }
  void TearDown() override {
    kit::testing::reset();
    unsetenv("KEL_SOUND_FD");
    for (int& fd : pipe_)
      if (fd >= 0) close(fd);
    SoundTest::TearDown();
  }
  // Every record written so far (the hello included).
  std::vector<kit::CallRecord> records() {
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;)
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    std::vector<kit::CallRecord> out;
    for (std::size_t at = 0; at + kit::kCallRecordBytes <= bytes_.size(); at += kit::kCallRecordBytes)
      out.push_back(kit::decode(bytes_.data() + at));
    return out;
  }
  int pipe_[2] = {-1, -1};
  std::vector<std::uint8_t> bytes_;  // all read from the pipe
};

std::vector<kit::CallRecord> of_kind(const std::vector<kit::CallRecord>& all, kit::CallKind kind) {
  std::vector<kit::CallRecord> out;
  for (const kit::CallRecord& r : all)
    if (r.kind == kind) out.push_back(r);
  return out;
}

int threads_of_process() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The start-up's calls, stamped on the manual clock, and the fade-out's.
TEST_F(RemoteTest, StartUpAndEndWriteTheKitsCallsAtTheirTicks) {
  use_issue_music();
  ASSERT_EQ(InitSong(), 0);
  const std::vector<kit::CallRecord> up = records();
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up[0].kind, kit::kHello);
  EXPECT_EQ(up[0].a, kit::kCallsVersion);
  EXPECT_EQ(up[0].b, kit::kCallRecordBytes);
  EXPECT_EQ(up[0].c, 1193182u);
  EXPECT_EQ(up[0].ticks, kit::kCallsMagic);

  // A Sound Blaster 16 at the start-up's rate, the player's routine, the
  // issue's module by its bytes, looping.
  const auto card = of_kind(up, kit::kCard);
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].a, 6);
  EXPECT_EQ(card[0].b, 1 | 2 << 8) << "stereo, 16-bit";
  EXPECT_EQ(card[0].c >> 16, 44100u);
  const auto mixer = of_kind(up, kit::kMixer);
  ASSERT_EQ(mixer.size(), 1u);
  EXPECT_EQ(mixer[0].b, 21000);
  EXPECT_EQ(mixer[0].c, bufsize);
  const auto routine = of_kind(up, kit::kRoutine);
  ASSERT_EQ(routine.size(), 1u);
  EXPECT_EQ(routine[0].a, kit::kRoutinePlayer);
  EXPECT_EQ(routine[0].b, 11931);
  const auto loaded = of_kind(up, kit::kModule);
  ASSERT_EQ(loaded.size(), 1u);
  const std::vector<std::uint8_t> file = read_bytes(*dir_ / "KEL1.DAT");
  EXPECT_EQ(loaded[0].c, kit::fnv1a(file.data(), file.size()));
  const auto play = of_kind(up, kit::kPlay);
  ASSERT_EQ(play.size(), 1u);
  EXPECT_EQ(play[0].a, loaded[0].a);
  EXPECT_EQ(play[0].c, 1u);
  EXPECT_EQ(of_kind(up, kit::kStep).size(), 32u) << "the 16-bit volume table";

  // The fade-in: volumes 1 to 64, 100 ms of the kit's clock apart.
  const auto fade_in = of_kind(up, kit::kVolume);
  ASSERT_EQ(fade_in.size(), 64u);
  for (std::size_t k = 0; k < 64; ++k) {
    EXPECT_EQ(fade_in[k].b, k + 1);
    EXPECT_EQ(fade_in[k].ticks, k * 100 * 1193182 / 1000) << "step " << k + 1;
  }

  // The fade-out, the stop and the free follow.
  ASSERT_EQ(EndSong(), 0);
  std::vector<kit::CallRecord> all = records();
  const std::vector<kit::CallRecord> down(all.begin() + static_cast<std::ptrdiff_t>(up.size()), all.end());
  const auto fade_out = of_kind(down, kit::kVolume);
  ASSERT_EQ(fade_out.size(), 64u);
  EXPECT_EQ(fade_out.front().b, 64);
  EXPECT_EQ(fade_out.back().b, 1);
  EXPECT_EQ(fade_out.back().ticks - fade_out.front().ticks, 63ULL * 100 * 1193182 / 1000 + 1);
  ASSERT_EQ(of_kind(down, kit::kStop).size(), 1u);
  EXPECT_GT(of_kind(down, kit::kStop)[0].ticks, fade_out.back().ticks);
  EXPECT_EQ(of_kind(down, kit::kFree).size(), 1u);
}

// The kit, replaying the records of a start-up, plays what the kit played
// for that start-up itself, byte for byte: the fade, then the music; on the
// mixer's paths (16-bit stereo, 8-bit mono and stereo) and the wave-table
// card's.
TEST_F(RemoteTest, ReplayedCallsPlayWhatTheKitPlayed) {
  use_issue_music();
  constexpr unsigned kAfterFadeMs = 6000;
  for (const char* card : {"6", "1", "2", "10"}) {
    SCOPED_TRACE(std::string("KEL_SOUNDCARD=") + card);
    setenv("KEL_SOUNDCARD", card, 1);
    kit::testing::reset();
    scard = {};
    mcpstrc = {};
    setenv("KEL_SOUND_FD", std::to_string(pipe_[1]).c_str(), 1);
    bytes_.clear();
    ASSERT_EQ(InitSong(), 0);
    play_ms(kAfterFadeMs);
    const std::vector<kit::CallRecord> calls = records();
    const std::vector<std::uint8_t> stream = bytes_;
    kit::testing::reset();
    unsetenv("KEL_SOUND_FD");

    // The same start-up played here.
    scard = {};
    mcpstrc = {};
    ASSERT_EQ(InitSong(), 0);
    const kit::testing::OutputInfo format = kit::testing::output_info();
    std::vector<std::uint8_t> want = kit::testing::take_capture();
    const std::vector<std::uint8_t> rest = play_ms(kAfterFadeMs);
    want.insert(want.end(), rest.begin(), rest.end());
    kit::testing::reset();

    // The records, fed in pieces that split records, played on the clock.
    kit::Replay replay;
    replay.start();
    replay.set_module(read_bytes(*dir_ / "KEL1.DAT"));
    for (std::size_t at = 0; at < stream.size(); at += 7)
      replay.feed(stream.data() + at, std::min<std::size_t>(7, stream.size() - at));
    EXPECT_EQ(replay.records(), calls.size() - 1);
    std::vector<std::uint8_t> got;
    const std::uint64_t end = (6400 + kAfterFadeMs) * 1193182ULL / 1000;
    for (std::uint64_t t = 0; t <= end; t += 1193182 / 100) {  // in 10 ms steps
      replay.advance_to(t);
      const std::vector<std::uint8_t> played = replay.take_played();
      got.insert(got.end(), played.begin(), played.end());
    }
    EXPECT_EQ(replay.rate(), format.rate_hz);
    EXPECT_EQ(replay.channels(), format.channels);
    EXPECT_EQ(replay.bytes_per_sample(), format.bytes_per_sample);
    EXPECT_FALSE(replay.refused());
    EXPECT_FALSE(replay.module_mismatch());
    const std::size_t frame = static_cast<std::size_t>(format.channels * format.bytes_per_sample);
    ASSERT_GE(got.size(), want.size() - static_cast<std::size_t>(format.rate_hz) / 100 * frame)
        << "within 10 ms of the same length";
    const std::size_t n = std::min(got.size(), want.size());
    EXPECT_FALSE(all_silent(want, format.bytes_per_sample));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0u) << "of " << n << " bytes";
  }
}

// A stream that is not the kit's calls of this version is refused whole;
// a module other than the one the calls loaded is not played.
TEST_F(RemoteTest, ReplayRefusesAnotherStreamAndAnotherModule) {
  kit::Replay replay;
  replay.start();
  std::uint8_t hello[16];
  kit::encode({kit::kHello, kit::kCallsVersion + 1, 16, 1193182, kit::kCallsMagic}, hello);
  replay.feed(hello, sizeof hello);
  EXPECT_TRUE(replay.refused());

  use_issue_music();
  ASSERT_EQ(InitSong(), 0);
  const std::vector<std::uint8_t> stream = (records(), bytes_);
  kit::testing::reset();
  replay.start();
  std::vector<std::uint8_t> other = read_bytes(*dir_ / "KEL1.DAT");
  other.back() ^= 1;
  replay.set_module(other);
  replay.feed(stream.data(), stream.size());
  replay.advance_to(7 * 1193182);
  EXPECT_TRUE(replay.module_mismatch());
  EXPECT_TRUE(all_silent(replay.take_played(), 2));
}

// In real time the kit starts no timer thread, opens no device and mixes
// nothing; the calls carry the real clock.
TEST_F(RemoteTest, InRealTimeNothingIsMixedAndNoThreadRuns) {
  use_issue_music();
  kit::testing::set_manual_clock(false);
  class Sleeping : public console::HeadlessFrontend {
   public:
    void sleep_ms(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  };
  console::install(console::make_console(std::make_unique<Sleeping>()));
  const int threads = threads_of_process();
  const auto started = Clock::now();
  ASSERT_EQ(InitSong(), 0);
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_EQ(threads_of_process(), threads);
  const kit::testing::OutputInfo out = kit::testing::output_info();
  EXPECT_TRUE(out.open);
  EXPECT_EQ(out.device, 0u);
  EXPECT_EQ(out.frames_played, 0u);
  const auto fade = of_kind(records(), kit::kVolume);
  ASSERT_EQ(fade.size(), 64u);
  const double span = static_cast<double>(fade.back().ticks - fade.front().ticks) / 1193182;
  EXPECT_GE(span, 6.3);
  EXPECT_LE(span, took);
}

struct BadDescriptor {
  const char* name;
  std::function<std::string(int read_end, int write_end)> value;
};

void PrintTo(const BadDescriptor& d, std::ostream* os) { *os << d.name; }

class RemoteBadDescriptor : public RemoteTest, public ::testing::WithParamInterface<BadDescriptor> {};

// A descriptor that cannot take the calls: no device is found (a silent
// run), and the log says why.
TEST_P(RemoteBadDescriptor, IsSilentAndSaidInTheLog) {
  setenv("KEL_SOUND_FD", GetParam().value(pipe_[0], pipe_[1]).c_str(), 1);
  use_issue_music();
  int result = 0;
  const std::string log = stderr_of(*dir_ / "err.txt", [&] { result = InitSong(); });
  EXPECT_EQ(result, 1) << "no sound device";
  EXPECT_NE(log.find("is not a descriptor open for writing; the music stays silent"), std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RemoteBadDescriptor,
    ::testing::Values(BadDescriptor{"NotANumber", [](int, int) { return std::string("pipe"); }},
                      BadDescriptor{"Empty", [](int, int) { return std::string(); }},
                      BadDescriptor{"Closed", [](int, int) { return std::string("987"); }},
                      BadDescriptor{"ReadEnd", [](int r, int) { return std::to_string(r); }},
                      BadDescriptor{"TheTerminalsOwn", [](int, int) { return std::string("1"); }},
                      BadDescriptor{"Trailing", [](int, int w) { return std::to_string(w) + "x"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader goes away during the run, or takes nothing while the pipe is
// full: the magazine goes on at once, silent, and says so once.
TEST_F(RemoteTest, AReaderThatGoesOrStallsSilencesTheCallsWithoutBlocking) {
  use_issue_music();
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "gone" : "stalled");
    kit::testing::reset();
    scard = {};
    mcpstrc = {};
    for (int& fd : pipe_)
      if (fd >= 0) close(fd);
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    setenv("KEL_SOUND_FD", std::to_string(pipe_[1]).c_str(), 1);
    if (!gone) {
      // A pipe filled up to its last byte, which nobody reads.
      fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
      const std::vector<std::uint8_t> junk(4096, 0);
      while (write(pipe_[1], junk.data(), junk.size()) > 0) {
      }
      while (write(pipe_[1], junk.data(), 1) > 0) {
      }
    }
    int up = -1, down = -1;
    const auto started = Clock::now();
    const std::string log = stderr_of(*dir_ / "err.txt", [&] {
      up = InitSong();
      if (gone) {
        close(pipe_[0]);
        pipe_[0] = -1;
      }
      down = EndSong();
    });
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "never waits on the descriptor";
    EXPECT_EQ(up, 0) << "the music's start-up goes on";
    EXPECT_EQ(down, 0);
    const char* said = gone ? "the reader of the sound descriptor went away; the music goes on silent"
                            : "the reader of the sound descriptor takes nothing; the music goes on silent";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find("kelmarith:"), log.rfind("kelmarith:")) << "said once: " << log;
  }
}

}  // namespace
}  // namespace sound_test
