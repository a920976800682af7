// The pty harness: the child process, the libvterm screen it draws on, and
// the mapping of terminal colours back to DOS colour numbers (keys are in
// keys.cpp).
#include "tests/support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "console/screen.h"

namespace harness {

// --- colours ---------------------------------------------------------------

namespace {

// Signed channels let compute_nearest take differences that go below zero.
struct Rgb {
  int r, g, b;
};

// The sixteen text colours as a VGA card shows them, in DOS order.
// clang-format off
constexpr std::array<Rgb, 16> kVga{{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};
// clang-format on

// ANSI colour n (black red green yellow blue magenta cyan white) as DOS.
constexpr std::array<int, 8> kAnsiToDos{0, 4, 2, 6, 1, 5, 3, 7};

// Takes indexes 16 to 255; the first sixteen have no fixed colour and are handled by the callers.
// Up to 231 it is a 6x6x6 cube: 196 gives i = 180, levels 5, 0, 0 and so (255, 0, 0). From 232 on
// it is a grey ramp, from 8 up to 238 at index 255.
Rgb xterm_rgb(int index) {
  if (index < 232) {
    static constexpr std::array<int, 6> kLevels{0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return {kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
  }
  const int v = 8 + 10 * (index - 232);
  return {v, v, v};
}

// Finds the closest cube or ramp entry for each DOS colour by squared distance. DOS 4, (170, 0,
// 0), lands on 124, (175, 0, 0), at distance 25. On a tie the lower index stays, because the
// comparison is strict.
std::array<int, 16> compute_nearest() {
  std::array<int, 16> nearest{};
  for (int dos = 0; dos < 16; ++dos) {
    int best = -1;
    long best_distance = 0;
    for (int index = 16; index < 256; ++index) {
      const Rgb c = xterm_rgb(index);
      const long dr = c.r - kVga[dos].r, dg = c.g - kVga[dos].g, db = c.b - kVga[dos].b;
      const long distance = dr * dr + dg * dg + db * db;
      if (best < 0 || distance < best_distance) {
        best = index;
        best_distance = distance;
      }
    }
    nearest[dos] = best;
  }
  return nearest;
}

// Built on the first call and shared by both directions of the mapping, so an index chosen by
// nearest_xterm_index is recognised by dos_color_from_index.
const std::array<int, 16>& nearest_table() {
  static const std::array<int, 16> table = compute_nearest();
  return table;
}

}  // namespace

// at() throws std::out_of_range for a number outside 0 to 15.
int nearest_xterm_index(int dos) { return nearest_table().at(dos); }

// Gives -1 for an index that stands for no DOS colour. Bold lifts the low eight alone: index 1
// with bold is 4 + 8 = 12, the same as index 9. From 16 up, an index counts only if it is the
// nearest one of some DOS colour, so 124 gives 4 while 125 gives -1.
int dos_color_from_index(int index, bool bold_foreground) {
  if (index < 0 || index > 255) return -1;
  if (index < 8) return kAnsiToDos[index] + (bold_foreground ? 8 : 0);
  if (index < 16) return kAnsiToDos[index - 8] + 8;
  const auto& table = nearest_table();
  for (int dos = 0; dos < 16; ++dos) {
    if (table[dos] == index) return dos;
  }
  return -1;
}

// Exact matches only; a colour one step off gives -1, so an approximation shows up in a test.
int dos_color_from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (int dos = 0; dos < 16; ++dos) {
    if (kVga[dos].r == r && kVga[dos].g == g && kVga[dos].b == b) return dos;
  }
  return -1;
}

// --- the emulated terminal -------------------------------------------------

struct PtyTerminal::Vt {
  VTerm* vt = nullptr;
  // The screen and the state belong to `vt` and are freed with it.
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  // libvterm keeps a pointer to this table, so it has to live as long as the screen.
  VTermScreenCallbacks callbacks{};
  std::string osc;  // an OSC string whose fragments are still arriving (libvterm 0.2 and later)
  ~Vt() {
    if (vt != nullptr) vterm_free(vt);
  }
};

// xterm's own sixteen colours.
constexpr std::array<std::uint32_t, 16> kXtermPalette{
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};

// Static functions for libvterm's C interface; `user` is the PtyTerminal that registered them.
// They run inside vterm_input_write, while a chunk of output is being parsed. A result of 1 tells
// libvterm the event was handled.
struct VtCallbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean != 0;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtyTerminal*>(user)->bells_;
    return 1;
  }
  static void output(const char* s, std::size_t len, void* user) {
    // Replies are only collected here; answer_terminal sends them once the chunk has been parsed.
    static_cast<PtyTerminal*>(user)->answers_.append(s, len);
  }
#if VTERM_VERSION_MAJOR > 0 || VTERM_VERSION_MINOR >= 2
  // The whole string, as libvterm 0.1 gives it, once its last fragment is in.
  static int osc_fragment(int command, VTermStringFragment frag, void* user) {
    std::string& text = static_cast<PtyTerminal*>(user)->vt_->osc;
    // Command 4 with the fragments "1;rgb:" and "ff/00/00" is rebuilt as "4;1;rgb:ff/00/00", the
    // form osc() parses.
    if (frag.initial) text = std::to_string(command) + ";";
    if (frag.len > 0) text.append(frag.str, frag.len);
    if (!frag.final) return 1;
    const std::string whole = std::move(text);
    text.clear();
    return osc(whole.data(), whole.size(), user);
  }
#endif
  // OSC 4 ; n ; colour|? ... and OSC 104, as xterm takes them.
  static int osc(const char* command, std::size_t len, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    // Without a palette the sequence stays unhandled and a colour query gets no reply.
    if (!self->has_palette_) return 0;
    const std::string text(command, len);
    if (text == "104" || text.starts_with("104;")) {
      self->palette_ = kXtermPalette;
      ++self->palette_changes_;
      return 1;
    }
    if (!text.starts_with("4;")) return 0;
    std::vector<std::string> fields;
    // Splits what follows "4;" at the semicolons: "4;1;?;2;?" gives the fields 1, ?, 2, ?.
    for (std::size_t at = 2;;) {
      const std::size_t end = text.find(';', at);
      fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    // Fields are taken as pairs of slot and colour; a last field without a partner is ignored.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
      const int slot = std::atoi(fields[i].c_str());
      // The palette has sixteen slots. A pair outside them is passed over and the pairs after it
      // still count.
      if (slot < 0 || slot > 15) continue;
      const std::string& colour = fields[i + 1];
      if (colour == "?") {
        const std::uint32_t rgb = self->palette_[static_cast<std::size_t>(slot)];
        char answer[64];
        // Replies carry 16 bits a channel, made by writing each byte twice. Slot 1 of the starting
        // palette, 0xcd0000, is reported as rgb:cdcd/0000/0000.
        std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\", slot,
                      rgb >> 16, rgb >> 16, (rgb >> 8) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, rgb & 0xFF);
        self->answers_ += answer;
        continue;
      }
      unsigned channel[3]{};
      // Only the rgb:r/g/b form is accepted; other spellings leave the slot as it was.
      std::size_t at = colour.rfind("rgb:", 0) == 0 ? 4 : std::string::npos;
      bool ok = at != std::string::npos;
      for (int c = 0; c < 3 && ok; ++c) {
        const std::size_t end = c < 2 ? colour.find('/', at) : colour.size();
        const std::string hex = end == std::string::npos ? "" : colour.substr(at, end - at);
        // Checking for one to four hex digits first keeps std::stoul from throwing or stopping
        // halfway.
        ok = !hex.empty() && hex.size() <= 4 &&
             hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (ok) {
          const unsigned v = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
          // Scales one to four digits to 8 bits: "f" is 15 * 17 = 255, "fff" is 4095 >> 4 = 255,
          // and "cdcd" becomes 0xcd.
          channel[c] = hex.size() == 1 ? v * 17 : hex.size() == 2 ? v : hex.size() == 3 ? v >> 4 : v >> 8;
        }
        at = end + 1;
      }
      if (!ok) continue;
      self->palette_[static_cast<std::size_t>(slot)] = channel[0] << 16 | channel[1] << 8 | channel[2];
      ++self->palette_changes_;
    }
    return 1;
  }
};

namespace {

// The pixel fields are for programs that work out the cell size: 80 columns of 8 pixels are
// reported as 640, and a cell size of 0 as 0.
winsize window_size(int cols, int rows, int cell_width_px, int cell_height_px) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_xpixel = static_cast<unsigned short>(cols * cell_width_px);
  size.ws_ypixel = static_cast<unsigned short>(rows * cell_height_px);
  return size;
}

// Apart from HOME, nothing is taken over from the test runner, so its locale or TERM cannot change
// a result. With env_only the child gets launch.env and nothing else. An empty lang or lc_all
// leaves the variable unset instead of setting it to an empty value.
std::vector<std::string> child_environment(const Launch& launch) {
  if (launch.env_only) return launch.env;
  std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin"};
  const char* home = std::getenv("HOME");
  env.push_back(std::string("HOME=") + (home != nullptr ? home : "/tmp"));
  env.push_back("TERM=" + launch.term);
  if (!launch.lang.empty()) env.push_back("LANG=" + launch.lang);
  if (!launch.lc_all.empty()) env.push_back("LC_ALL=" + launch.lc_all);
  env.insert(env.end(), launch.env.begin(), launch.env.end());
  return env;
}

// Builds the null-terminated array execve expects. The pointers lead into `strings`, which must
// stay alive and unchanged until the program has been started.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// In a forked child: go to the folder and run the program; never returns.
[[noreturn]] void exec_child(const std::string& cwd, char* const* argv, char* const* envp) {
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
    // write and _exit are used here because a forked child should not touch the stdio buffers or
    // exit handlers it shares in copy with the parent.
    const char msg[] = "harness: cannot enter the working folder\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(127);
  }
  // The test runner may have signals ignored or blocked; the program should
  // start as from a shell.
  sigset_t none;
  // A signal mask survives execve, so it has to be cleared in the child.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // execve resets caught signals but leaves ignored ones ignored; setting SIG_DFL covers those.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
  ::execve(argv[0], argv, envp);
  // Reached only if execve failed, since on success it does not return. 127 is also the status a
  // shell gives for a command it cannot find.
  const char msg[] = "harness: cannot execute the program\n";
  (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
  ::_exit(127);
}

// Writes until everything is taken or the descriptor fails. The master is non-blocking, so a
// program that is slow to read its input shows as EAGAIN, and the loop waits for room in steps of
// 100 ms.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the program is gone; its input does not matter any more
    }
  }
}

// Follows the shell's convention: exit status as it is, death by signal as 128 plus its number, so
// SIGKILL gives 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Bold matters for indexed colours alone; a direct RGB colour already says how bright it is.
int dos_color(const VTermColor& color, bool bold_foreground) {
  if (VTERM_COLOR_IS_INDEXED(&color)) return dos_color_from_index(color.indexed.idx, bold_foreground);
  return dos_color_from_rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

}  // namespace

// Sets up the emulator completely before forking, so the first byte of the program already finds a
// working screen.
PtyTerminal::PtyTerminal(const Launch& launch)
    : vt_(std::make_unique<Vt>()), term_(launch.term), cols_(launch.cols), rows_(launch.rows) {
  if (launch.argv.empty()) throw std::invalid_argument("harness: no program to run");

  // libvterm takes rows before columns.
  vt_->vt = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_->vt, 1);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vt_->state = vterm_obtain_state(vt_->vt);
  // Without this the screen layer keeps no separate alternate buffer, and leaving a full-screen
  // program would not bring back the earlier text.
  vterm_screen_enable_altscreen(vt_->screen, 1);
  vt_->callbacks.settermprop = &VtCallbacks::settermprop;
  vt_->callbacks.bell = &VtCallbacks::bell;
  // `this` is handed to libvterm as the callbacks' user pointer, so the object must stay at its
  // address.
  vterm_screen_set_callbacks(vt_->screen, &vt_->callbacks, this);
  vterm_output_set_callback(vt_->vt, &VtCallbacks::output, this);
#if VTERM_VERSION_MAJOR > 0 || VTERM_VERSION_MINOR >= 2
  // Since libvterm 0.2 the fallbacks are the state's own, and an OSC comes
  // as its number and fragments of the rest.
  static const VTermStateFallbacks kFallbacks{nullptr, nullptr, &VtCallbacks::osc_fragment, nullptr, nullptr,
                                              nullptr, nullptr};
#else
  static const VTermParserCallbacks kFallbacks{nullptr,           nullptr, nullptr, nullptr,
                                               &VtCallbacks::osc, nullptr, nullptr};
#endif
  vterm_screen_set_unrecognised_fallbacks(vt_->screen, &kFallbacks, this);
  has_palette_ = launch.palette;
  palette_ = kXtermPalette;
  vterm_screen_reset(vt_->screen, 1);
  // The reset announces the modes of a fresh terminal.
  cursor_visible_ = true;
  alt_screen_ = false;

  // Arguments and environment are put together before the fork, so the child has no memory to
  // allocate between fork and execve.
  std::vector<std::string> args = launch.argv;
  std::vector<std::string> env = child_environment(launch);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  device_attributes_ = launch.device_attributes;
  cell_width_px_ = launch.cell_width_px;
  cell_height_px_ = launch.cell_height_px;
  winsize size = window_size(cols_, rows_, cell_width_px_, cell_height_px_);
  // The child gets a session of its own with the pty as controlling terminal. The size is set
  // along with it, so the program sees the right one from its first query.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("harness: forkpty: ") + std::strerror(errno));
  if (pid_ == 0) exec_child(launch.cwd, argv.data(), envp.data());

  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

// Puts bytes on the screen as if they had been there before the program. They bypass feed(), so
// they do not appear in the transcript.
void PtyTerminal::preload(std::string_view bytes) {
  vterm_input_write(vt_->vt, bytes.data(), bytes.size());
  answers_.clear();  // the program did not ask
}

// Kills a program that is still running and then waits for it, so no zombie remains. SIGKILL
// cannot be caught, which is why the blocking wait is acceptable.
PtyTerminal::~PtyTerminal() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
}

// Sends the bytes and returns without reading; output caused by them shows up with the next pump.
void PtyTerminal::type(std::string_view text) { write_all(master_, text); }

void PtyTerminal::press(std::string_view key) {
  // The same key sends different bytes on different terminals, so the lookup takes TERM into
  // account. An unknown name throws instead of quietly typing nothing.
  const std::string bytes = key_bytes(term_, key);
  if (bytes.empty()) throw std::invalid_argument("harness: unknown key " + std::string(key));
  type(bytes);
}

void PtyTerminal::send_signal(int sig) {
  // Once reaped, the pid may belong to another process, so nothing is sent any more.
  if (!reaped_) ::kill(pid_, sig);
}

void PtyTerminal::signal_group(int sig) {
  // forkpty made the program the leader of the terminal's session and group.
  if (!reaped_) ::kill(-pid_, sig);
}

// Closing the master is what a dropped connection looks like: the kernel sends SIGHUP to the
// session. Setting master_ to -1 keeps the destructor from closing the number again, and eof_
// stops further reading.
void PtyTerminal::hang_up() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  eof_ = true;
}

// On Linux the master reports the modes the program has set on its side. After hang_up() the
// result is all zeros.
termios PtyTerminal::tty_modes() const {
  termios t{};
  if (master_ >= 0) ::tcgetattr(master_, &t);
  return t;
}

void PtyTerminal::resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  // The emulator changes size before the ioctl, which raises SIGWINCH, so the program's redraw
  // meets a screen of the new size.
  vterm_set_size(vt_->vt, rows, cols);
  winsize size = window_size(cols, rows, cell_width_px_, cell_height_px_);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyTerminal::feed(const char* data, std::size_t size) {
  // The transcript takes the bytes as they came, before anything is filtered out for the emulator.
  transcript_.append(data, size);
  if (term_.starts_with("linux")) {
    // The Linux console's palette sequences, OSC R and OSC P n rrggbb, have
    // no terminator; libvterm 0.3 would take the text after them into the
    // string, so the screen is fed without them (the transcript keeps them).
    std::string screen(data, size);
    // ESC ] R is three bytes. ESC ] P with a slot digit and six colour digits is ten, as in ESC ]
    // P 1 a a 0 0 0 0. After an erase the search goes on from the same offset, where the following
    // text now stands; any other OSC is left in.
    for (std::size_t at = screen.find("\x1b]"); at != std::string::npos; at = screen.find("\x1b]", at)) {
      if (at + 2 < screen.size() && screen[at + 2] == 'R') {
        screen.erase(at, 3);
      } else if (at + 10 <= screen.size() && screen[at + 2] == 'P' &&
                 screen.find_first_not_of("0123456789abcdefABCDEF", at + 3) >= at + 10) {
        screen.erase(at, 10);
      } else {
        at += 2;
      }
    }
    vterm_input_write(vt_->vt, screen.data(), screen.size());
  } else {
    vterm_input_write(vt_->vt, data, size);
  }
  answer_terminal();
}

// Sends on what libvterm wants to reply to the program, after two edits to the bytes.
void PtyTerminal::answer_terminal() {
  if (answers_.empty()) return;
  std::string pending = std::move(answers_);
  answers_.clear();
  // libvterm names itself to XTVERSION (DCS > | libvterm(0.3) ST) since 0.3;
  // the terminal here stays one that does not say who it is, as before, so
  // what a program learns from it is the same with every libvterm (a
  // program that hears a name takes it over TMUX, TERM and the like).
  for (std::size_t at = pending.find("\x1bP>|"); at != std::string::npos; at = pending.find("\x1bP>|", at)) {
    // The cut reaches through the two bytes of the closing ST; without one, the rest is dropped.
    const std::size_t st = pending.find("\x1b\\", at);
    pending.erase(at, st == std::string::npos ? std::string::npos : st + 2 - at);
  }
  if (!device_attributes_.empty()) {
    // libvterm's DA1 answer, CSI ? Ps ; ... c, becomes the one asked for.
    for (std::size_t at = pending.find("\x1b[?"); at != std::string::npos;
         at = pending.find("\x1b[?", at + 1)) {
      // Only a reply ending in 'c' is device attributes: ESC [ ? 1 ; 2 c is replaced, while a
      // report with another final byte stays.
      const std::size_t end = pending.find_first_not_of("0123456789;", at + 3);
      if (end != std::string::npos && pending[end] == 'c') {
        pending.replace(at, end + 1 - at, device_attributes_);
        // Moves to the last byte inserted, so the next search starts behind the replacement and
        // cannot match it again.
        at += device_attributes_.size() - 1;
      }
    }
  }
  if (!eof_) write_all(master_, pending);
}

// Collects the exit status once; later calls do nothing. Without `block` a program that is still
// running leaves everything as it was.
void PtyTerminal::reap(bool block) {
  if (reaped_ || pid_ <= 0) return;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    wait_status_ = status;
  }
}

// One round: wait up to `timeout` for output, read it, and look whether the program has ended.
// False means the output is over. It then returns without waiting, so a caller that loops needs a
// pause of its own.
bool PtyTerminal::pump(Millis timeout) {
  if (eof_) {
    reap(false);
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // A hangup makes poll return too; the read then fails and sets eof_.
  if (ready > 0) read_available();
  reap(false);
  return !eof_;
}

void PtyTerminal::read_available() {
  // Take everything that is there, so one pump sees whole updates.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      feed(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The master is non-blocking, so EAGAIN means the pty is empty for now, not that the program
    // has finished.
    if (n < 0 && errno == EAGAIN) break;
    eof_ = true;  // EIO: every holder of the program's side closed it
    break;
  }
}

// One poll covers several terminals, so waiting on one does not leave the others' output unread.
// The result is true while at least one of them is open.
bool PtyTerminal::pump_all(const std::vector<PtyTerminal*>& terminals, Millis timeout) {
  std::vector<pollfd> fds;
  // poll skips an entry with a negative descriptor, which keeps the indexes of `fds` and
  // `terminals` in step.
  for (PtyTerminal* t : terminals) fds.push_back({t->eof_ ? -1 : t->master_, POLLIN, 0});
  ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  bool open = false;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    PtyTerminal* t = terminals[i];
    if (fds[i].fd >= 0 && fds[i].revents != 0) t->read_available();
    t->reap(false);
    open = open || !t->eof_;
  }
  return open;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero. It is tested again after each pump, and it should be cheap and free to run many times.
bool PtyTerminal::wait_until(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<Millis>(deadline - now);
    if (eof_) {
      // Nothing more can arrive; a condition about the exit may still come.
      reap(false);
      // With the output ended and the status collected, nothing here can change any more, so this
      // last test decides even if time is left.
      if (reaped_) return done();
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, static_cast<int>(std::min<long>(left.count(), 10)));
      continue;
    }
    // Short slices let the loop notice an exit that comes without output, for instance while
    // another process still holds the pty open.
    pump(std::min(left, Millis(50)));
  }
}

bool PtyTerminal::wait_for_text(int col, int row, std::string_view text, Millis timeout) {
  // The screen holds one character per cell: count characters, not bytes.
  int chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return wait_until([&] { return text_at(col, row, chars) == text; }, timeout);
}

// The text has to stand within a single row; a phrase wrapped over two rows is not found.
bool PtyTerminal::wait_for_screen_text(std::string_view text, Millis timeout) {
  return wait_until([&] { return screen_contains(text); }, timeout);
}

// Waits for a pause in the output. With `quiet` at 300 ms and the last byte at 120 ms, it returns
// true at about 420 ms. It gives false if output keeps coming until the timeout.
bool PtyTerminal::settle(Millis quiet, Millis timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto last_output = Clock::now();
  std::size_t seen = transcript_.size();
  for (;;) {
    const auto now = Clock::now();
    if (now - last_output >= quiet) return true;
    if (now >= deadline) return false;
    if (eof_) return true;  // nothing more can come
    const auto wait = std::min(last_output + quiet - now, deadline - now);
    // Rounding up matters: a remainder of 0.4 ms cut to 0 would turn the loop into a busy wait.
    pump(std::chrono::ceil<Millis>(wait));
    if (transcript_.size() != seen) {
      seen = transcript_.size();
      last_output = Clock::now();
    }
  }
}

bool PtyTerminal::wait_for_exit(Millis timeout) {
  // wait_until pumps while it waits, so a program with much to say cannot block on a full pty
  // before it exits.
  const bool exited = wait_until([&] { return reaped_; }, timeout);
  // Whatever it wrote before going is in the pty already.
  while (exited && !eof_) {
    const std::size_t before = transcript_.size();
    pump(Millis(0));
    // A process left behind may keep the pty open, and then eof_ does not come; a round without
    // new bytes ends the draining instead.
    if (transcript_.size() == before) break;
  }
  return exited;
}

// Waits for the end without taking any output, so a program blocked on a full pty stays blocked.
// pump() cannot be used here because it reads.
bool PtyTerminal::wait_for_exit_unread(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    reap(false);
    if (reaped_) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A child's end has no descriptor to wait on that leaves the pty unread.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);
  }
}

// -1 also means the program has not been reaped yet.
int PtyTerminal::exit_code() const { return reaped_ ? exit_code_of(wait_status_) : -1; }

// Columns and rows count from 1, libvterm's from 0. A position off the screen gives a default
// Cell.
Cell PtyTerminal::cell(int col, int row) const {
  Cell out;
  if (col < 1 || row < 1 || col > cols_ || row > rows_) return out;
  VTermScreenCell c{};
  vterm_screen_get_cell(vt_->screen, VTermPos{row - 1, col - 1}, &c);
  // libvterm marks a cell nothing was written to with 0; it is reported as a blank.
  out.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.cp437 = console::unicode_to_cp437(out.ch);
  out.bold = c.attrs.bold != 0;
  out.blink = c.attrs.blink != 0;
  out.default_fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  out.default_bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  // Default colours count as light grey on black, with bold turning the grey into white, 15. A
  // colour with no DOS number gives -1.
  out.fg = out.default_fg ? (out.bold ? 15 : 7) : dos_color(c.fg, out.bold);
  out.bg = out.default_bg ? 0 : dos_color(c.bg, false);
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg_index = c.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg_index = c.bg.indexed.idx;
  // The conversion overwrites its argument, so it works on copies.
  VTermColor fg = c.fg, bg = c.bg;
  vterm_screen_convert_color_to_rgb(vt_->screen, &fg);
  vterm_screen_convert_color_to_rgb(vt_->screen, &bg);
  out.fg_rgb = (std::uint32_t{fg.rgb.red} << 16) | (std::uint32_t{fg.rgb.green} << 8) | fg.rgb.blue;
  out.bg_rgb = (std::uint32_t{bg.rgb.red} << 16) | (std::uint32_t{bg.rgb.green} << 8) | bg.rgb.blue;
  // Reverse video swaps the DOS numbers; the index and RGB fields stay as the cell stores them.
  if (c.attrs.reverse) std::swap(out.fg, out.bg);
  return out;
}

// `len` counts cells, so the returned UTF-8 string can be longer in bytes.
std::string PtyTerminal::text_at(int col, int row, int len) const {
  std::string out;
  for (int i = 0; i < len; ++i) out += console::utf8_of(cell(col + i, row).ch);
  return out;
}

// Trailing blanks are cut, so expected rows can be written without padding.
std::string PtyTerminal::row_text(int row) const {
  std::string out = text_at(1, row, cols_);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool PtyTerminal::screen_contains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (text_at(1, row, cols_).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string PtyTerminal::screen_text() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) out += row_text(row) + "\n";
  return out;
}

int PtyTerminal::cursor_col() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vt_->state, &pos);
  return pos.col + 1;
}

int PtyTerminal::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vt_->state, &pos);
  return pos.row + 1;
}

// Checks what the next character would look like, not what is on the screen: no bold, blink,
// reverse, italic or underline, and both colours the terminal's default.
bool PtyTerminal::pen_is_default() const {
  VTermValue v{};
  for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE, VTERM_ATTR_ITALIC}) {
    vterm_state_get_penattr(vt_->state, attr, &v);
    if (v.boolean != 0) return false;
  }
  // Underline is a number in libvterm, as it has several styles, so another member of the union is
  // read.
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_UNDERLINE, &v);
  if (v.number != 0) return false;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(vt_->state, VTERM_ATTR_BACKGROUND, &v);
  return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
}

std::string PtyTerminal::dump() const {
  std::ostringstream out;
  out << "screen " << cols_ << "x" << rows_ << ", cursor (" << cursor_col() << "," << cursor_row() << ") "
      << (cursor_visible_ ? "visible" : "hidden") << ", " << (alt_screen_ ? "alternate" : "normal")
      << " screen, " << bytes_read() << " bytes read";
  if (reaped_) out << ", exited " << exit_code();
  out << "\n    +" << std::string(static_cast<std::size_t>(cols_), '-') << "+\n";
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%3d ", row);
    // Rows are printed at full width between bars, so trailing blanks can be seen; "<" marks the
    // cursor's row.
    out << label << '|' << text_at(1, row, cols_) << '|' << (row == cursor_row() ? " <" : "") << '\n';
  }
  out << "    +" << std::string(static_cast<std::size_t>(cols_), '-') << "+\n";
  return out.str();
}

std::string PtyTerminal::dump_colors() const {
  std::ostringstream out;
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%3d ", row);
    out << label << '|';
    for (int col = 1; col <= cols_; ++col) {
      const int fg = cell(col, row).fg;
      // One hex digit a cell: light red, 12, prints as c, and a colour with no DOS number as a
      // question mark.
      out << (fg < 0 ? '?' : "0123456789abcdef"[fg]);
    }
    out << "|\n";
  }
  return out.str();
}

// --- runs without a terminal -----------------------------------------------

CapturedRun run_captured(const Launch& launch, bool stdin_tty, bool stdout_tty, Millis timeout) {
  CapturedRun result;
  int tty_master = -1, tty_slave = -1;
  // stdin and stdout share one pty when both are terminals. With neither, none is opened and its
  // descriptors stay -1.
  if (stdin_tty || stdout_tty) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(launch.cols);
    size.ws_row = static_cast<unsigned short>(launch.rows);
    if (::openpty(&tty_master, &tty_slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("harness: openpty failed");
    ::fcntl(tty_master, F_SETFD, FD_CLOEXEC);
  }
  // -1 marks an end that was not opened; the closing and polling code below relies on it.
  // Close-on-exec leaves the program just the copies dup2 makes.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if ((!stdout_tty && ::pipe2(out_pipe, O_CLOEXEC) != 0) || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("harness: pipe failed");

  std::vector<std::string> args = launch.argv;
  std::vector<std::string> env = child_environment(launch);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("harness: fork failed");
  if (pid == 0) {
    // A session of its own: the pty, if any, is its controlling terminal
    // (so /dev/tty is that), and never the test runner's terminal.
    ::setsid();
    // A terminal can be claimed only by a session leader that has none yet, hence after setsid.
    if (tty_slave >= 0) ::ioctl(tty_slave, TIOCSCTTY, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(stdin_tty ? tty_slave : null_in, STDIN_FILENO);
    ::dup2(stdout_tty ? tty_slave : out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Numbers up to 2 are the program's own streams by now and must stay open.
    if (tty_slave > STDERR_FILENO) ::close(tty_slave);
    if (null_in > STDERR_FILENO) ::close(null_in);
    exec_child(launch.cwd, argv.data(), envp.data());
  }

  // The parent gives up its copies of the child's ends. While it held them, the reads below would
  // not see the end of the output.
  if (tty_slave >= 0) ::close(tty_slave);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // Read until every source has ended (EOF on a pipe, EIO on a pty whose
  // other side is closed) and the child is reaped.
  struct Source {
    int fd;
    std::string* sink;
  };
  Source sources[3] = {{tty_master, &result.tty}, {out_pipe[0], &result.out}, {err_pipe[0], &result.err}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool reaped = false;
  for (;;) {
    // The flag keeps waitpid from being called again for a pid that is already collected.
    if (!reaped && ::waitpid(pid, &result.wait_status, WNOHANG) == pid) reaped = true;
    const bool open = sources[0].fd >= 0 || sources[1].fd >= 0 || sources[2].fd >= 0;
    if (reaped && !open) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Also reached when the child has ended but a process it started still holds a pipe or the
      // pty. The status collected earlier is then kept.
      result.timed_out = true;
      if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &result.wait_status, 0);
      }
      break;
    }
    pollfd fds[3];
    // Ended sources have the descriptor -1, which poll ignores. Its 20 ms limit also bounds how
    // late the child's exit is noticed.
    for (int i = 0; i < 3; ++i) fds[i] = {sources[i].fd, POLLIN, 0};
    ::poll(fds, 3, 20);
    for (int i = 0; i < 3; ++i) {
      // Any event counts, a hangup included, since that is how an ended source without data shows
      // up.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sources[i].sink->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(sources[i].fd);
        // Retires the source, so neither the next poll nor the final clean-up touches the closed
        // descriptor.
        sources[i].fd = -1;
      }
    }
  }
  // After a timeout some sources may still be open.
  for (const Source& source : sources) {
    if (source.fd >= 0) ::close(source.fd);
  }
  result.exit_code = exit_code_of(result.wait_status);
  return result;
}

}  // namespace harness
