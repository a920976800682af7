// The pty side of the viewer's end-to-end tests.
#include "tests/viewer/vterm_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <stdexcept>

namespace kel::viewer::testing {

// Runs a program on a pseudo-terminal and keeps a libvterm screen model in step with what it
// writes. Bytes read from the master go two ways, raw into output_ and parsed into the model,
// while libvterm's replies to queries are written back to the master as if typed. No thread runs
// in the background: the program's output is read only inside pump_until and wait_exit, so a test
// has to pump before it looks at the screen. preload belongs before start; its bytes reach the
// model but not output_.
VtermPty::VtermPty(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  callbacks_.settermprop = &VtermPty::on_settermprop;
  // Registered before the reset, so that properties the reset reports already arrive in this
  // object.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
  vterm_output_set_callback(vt_, &VtermPty::on_output, this);
}

VtermPty::~VtermPty() {
  // A child not yet reaped is killed and waited for, so a test that stops early leaves no running
  // program and no zombie. Once exited_ is set the pid may belong to another process and must not
  // be signalled.
  if (child_ > 0 && !exited_) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  vterm_free(vt_);
}

int VtermPty::on_settermprop(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<VtermPty*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean;
  if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean;
  return 1;
}

void VtermPty::on_output(const char* bytes, size_t len, void* user) {
  auto* self = static_cast<VtermPty*>(user);
  // During preload master_ is still -1, so answers to queries in the preloaded bytes are dropped.
  if (self->master_ >= 0) {
    [[maybe_unused]] ssize_t n = ::write(self->master_, bytes, len);
  }
}

void VtermPty::preload(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void VtermPty::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& dir) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // Both arrays borrow their strings from argv and env and are filled before the fork, so the
  // child has nothing to allocate before execve.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  child_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (child_ < 0) throw std::runtime_error("forkpty failed");
  if (child_ == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the test process. Status 126
    // means dir could not be entered, 127 that the program could not be executed.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
}

void VtermPty::type(const std::string& keys) {
  [[maybe_unused]] ssize_t n = ::write(master_, keys.data(), keys.size());
}

void VtermPty::resize(int rows, int cols) {
  // These bound the cell scans below, so they have to change together with the model.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void VtermPty::signal(int sig) { ::kill(child_, sig); }

void VtermPty::read_available(int wait_ms) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return;
  char buf[8192];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  // On Linux the read fails with EIO once the program's side is closed; that counts as no more
  // output, not as an error.
  if (n > 0) {
    output_.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
  }
}

bool VtermPty::pump_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    read_available(10);
  }
  return true;
}

bool VtermPty::wait_exit(int timeout_ms, int& status) {
  const bool ended = pump_until(
      [&] {
        // A child can be reaped only once; exited_ lets a later call return the stored status
        // without another waitpid.
        if (exited_) return true;
        if (::waitpid(child_, &exit_status_, WNOHANG) == child_) exited_ = true;
        return exited_;
      },
      timeout_ms);
  // Whatever the program wrote last is still in the pty.
  for (int i = 0; i < 20; ++i) read_available(5);
  // After a timeout no status has been collected, so this means something only when true is
  // returned.
  status = exit_status_;
  return ended;
}

std::string VtermPty::row_text(int row) const {
  char buf[1024];
  // End row and end column are exclusive, so this covers one whole row.
  VTermRect rect{row, row + 1, 0, cols_};
  const size_t n = vterm_screen_get_text(screen_, buf, sizeof buf, rect);
  return std::string(buf, n);
}

std::string VtermPty::screen_text() const {
  std::string all;
  for (int r = 0; r < rows_; ++r) all += row_text(r) + "\n";
  return all;
}

int VtermPty::painted_cells() const {
  int painted = 0;
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      // Palette entry 0 counts as unpainted, just like the default background.
      if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !(VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == 0))
        ++painted;
    }
  return painted;
}

int VtermPty::distinct_colours() const {
  std::set<long> colours;
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      for (VTermColor col : {cell.fg, cell.bg}) {
        vterm_screen_convert_color_to_rgb(screen_, &col);
        // The key is 0xRRGGBB, so 255,128,0 becomes 0xFF8000, and an indexed and a direct colour
        // with equal RGB count once.
        colours.insert((long{col.rgb.red} << 16) | (col.rgb.green << 8) | col.rgb.blue);
      }
    }
  return static_cast<int>(colours.size());
}

}  // namespace kel::viewer::testing
