// A program run in a pty whose output is read through libvterm, as a
// reader's terminal would show it. libvterm's own answers (device
// attributes, mode reports) go back to the program, so it meets a terminal
// that talks.
#pragma once

#include <sys/types.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <vector>

namespace kel::viewer::testing {

class VtermPty {
 public:
  VtermPty(int rows, int cols);
  ~VtermPty();
  VtermPty(const VtermPty&) = delete;
  VtermPty& operator=(const VtermPty&) = delete;

  // What was on the screen before the program started.
  void preload(const std::string& bytes);
  // Starts `argv` in `dir` with exactly `env`; stdin, stdout and stderr are the pty.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& dir);
  void type(const std::string& keys);
  // Resizes the pty (the program gets SIGWINCH) and the screen model.
  void resize(int rows, int cols);
  void signal(int sig);

  // Feeds the program's output to libvterm until `done` holds or the
  // deadline passes; returns whether it held.
  bool pump_until(const std::function<bool()>& done, int timeout_ms);
  // Waits for the program to end (pumping output meanwhile); the raw wait status.
  bool wait_exit(int timeout_ms, int& status);

  std::string row_text(int row) const;
  std::string screen_text() const;
  int painted_cells() const;     // cells with a colour other than the default background
  int distinct_colours() const;  // background and foreground colours of painted cells
  bool cursor_visible() const { return cursor_visible_; }
  bool alt_screen() const { return alt_screen_; }
  const std::string& output() const { return output_; }

 private:
  static int on_settermprop(VTermProp prop, VTermValue* val, void* user);
  static void on_output(const char* bytes, size_t len, void* user);
  void read_available(int wait_ms);

  int rows_, cols_;
  int master_ = -1;
  pid_t child_ = -1;
  bool exited_ = false;
  int exit_status_ = 0;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  std::string output_;
};

}  // namespace kel::viewer::testing
