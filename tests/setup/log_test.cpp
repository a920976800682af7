// What the audio libraries say goes to KEL_LOG, never to the screen; a
// KEL_SOUNDCARD value that names no card is said there too, and the
// magazine goes on as if it were unset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/helpers.h"
#include "tests/support/magazine.h"

namespace harness {
namespace {

class Log : public testing::Test {
 protected:
  // The magazine with SDL on ALSA and an ALSA with no configuration at all:
  // no sound device, whatever the machine has. Answers no pictures, yes
  // sound, and waits for the main menu.
  void read_with_sound(const std::string& soundcard) {
    Launch launch = magazine();
    launch.env = {"SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=" + (dir_ / "no-such.conf").string(),
                  "KEL_LOG=kel.log"};  // relative: where the reader started
    launch.cwd = dir_.str();
    if (!soundcard.empty()) launch.env.push_back("KEL_SOUNDCARD=" + soundcard);
    PtyTerminal t(launch);
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
    t.type("n");
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
    t.type("y");
    ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
    screen_ = t.dump();
    log_ = read_file(dir_ / "kel.log");
  }

  TempDir dir_{"kel-log"};
  std::string log_;
  std::string screen_;
};

TEST_F(Log, NoSoundDeviceLeavesTheLibrariesLinesInTheLogAndNoneOnTheScreen) {
  read_with_sound("");
  EXPECT_NE(log_.find("ALSA lib "), std::string::npos) << log_;
  EXPECT_NE(log_.find("SDL: no sound output: "), std::string::npos) << log_;
  EXPECT_EQ(screen_.find("ALSA"), std::string::npos) << screen_;
  EXPECT_EQ(screen_.find("SDL"), std::string::npos) << screen_;
}

TEST_F(Log, ASoundCardValueThatIsNoCardIsNamedAndCountsAsUnset) {
  for (const char* value : {"foo", "11", "0"}) {
    SCOPED_TRACE(value);
    read_with_sound(value);
    EXPECT_NE(log_.find(std::string("KEL_SOUNDCARD=") + value + " is not a sound card"), std::string::npos)
        << log_;
    // As unset: the system's output is looked for, and found missing here.
    EXPECT_NE(log_.find("SDL: no sound output: "), std::string::npos) << log_;
    fs::remove(dir_ / "kel.log");
  }
}

}  // namespace
}  // namespace harness
