// The scripted magazine run: a headless frontend that paces the script's
// keys and keeps every screen, the private issue folder, and kmain::main().
#include "shot/magazine_run.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "console/headless.h"
#include "shell/kmain.h"

namespace shot {
namespace fs = std::filesystem;
namespace {

// The file the magazine runs as the picture viewer.
constexpr std::string_view kViewerFile = "KEL0.DAT";

class PacedFrontend : public console::HeadlessFrontend {
 public:
  PacedFrontend(unsigned key_ms, std::vector<Shot>& shots) : key_ms_(key_ms), shots_(shots) {}

  void present(const console::Screen& screen) override {
    HeadlessFrontend::present(screen);
    shots_.push_back(Shot{screen.memory, now_ms, keys_read_});
  }

  int read_key(int timeout_ms) override {
    // The next key of the script is typed now, after the reader looked at
    // the screen; the second byte of an extended key comes with its first.
    if (keys.empty() && !keys_on_wait.empty()) {
      now_ms += key_ms_;
      ++keys_read_;
    }
    return HeadlessFrontend::read_key(timeout_ms);
  }

 private:
  unsigned key_ms_;
  std::vector<Shot>& shots_;
  int keys_read_ = 0;
};

// A temporary folder holding links to the issue's files, removed with the
// object (links only; the issue is untouched). The working directory is set
// to it and given back.
class PrivateIssue {
 public:
  explicit PrivateIssue(const fs::path& issue_dir) {
    std::error_code ec;
    const fs::path source = fs::absolute(issue_dir, ec);
    if (ec || !fs::is_directory(source)) {
      throw std::runtime_error("issue folder " + issue_dir.string() +
                               " not found (build the magazine first)");
    }
    std::string pattern = (fs::temp_directory_path() / "kelmarith-shot-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    }
    dir_ = pattern;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
      if (!entry.is_regular_file() || entry.path().filename() == kViewerFile) continue;
      fs::create_symlink(entry.path(), dir_ / entry.path().filename());
    }
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~PrivateIssue() {
    std::error_code ignored;
    if (!saved_cwd_.empty()) fs::current_path(saved_cwd_, ignored);
    fs::remove_all(dir_, ignored);
  }
  PrivateIssue(const PrivateIssue&) = delete;
  PrivateIssue& operator=(const PrivateIssue&) = delete;

 private:
  fs::path dir_;
  fs::path saved_cwd_;
};

}  // namespace

std::string unknown_key_name(const std::string& keys) {
  std::istringstream names(keys);
  std::string name;
  while (names >> name) {
    console::HeadlessFrontend probe;
    if (!probe.push_named(name)) return name;
  }
  return "";
}

RunResult run_magazine(const RunOptions& options) {
  if (const std::string bad = unknown_key_name(options.keys); !bad.empty()) {
    throw std::runtime_error("unknown key name '" + bad + "'");
  }

  RunResult result;
  PrivateIssue issue(options.issue_dir);
  // No sound: a picture tool should not play the music, and a forced "no
  // card" keeps the start-up the same on every machine.
  setenv("KEL_SOUNDCARD", "none", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  auto owned = std::make_unique<PacedFrontend>(options.key_ms, result.shots);
  PacedFrontend& frontend = *owned;
  frontend.push_named_on_wait(options.keys);
  // The console (and with it the frontend that writes into `result`) goes
  // away on every way out.
  struct Reinstall {
    std::unique_ptr<console::Console> previous;
    ~Reinstall() { console::install(std::move(previous)); }
  } reinstall{console::install(console::make_console(std::move(owned)))};

  try {
    kmain::main();
    console::sync();  // the farewell screen, as the terminal is left
  } catch (const console::ScriptEnded&) {
    result.script_ended = true;
  }
  result.end_ms = frontend.now_ms;
  return result;
}

}  // namespace shot
