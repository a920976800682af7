// A reading room on a private OpenSSH server, for the tests and benchmarks
// that read the magazine over ssh: the build installed into a scratch
// prefix, a room account set up by the installed kelmarith-serve-ssh (which
// finds the magazine installed beside it) against a private sshd
// configuration, and that sshd on 127.0.0.1 and a free port with its own
// host key. Everything is taken away again when the room goes: the
// server stopped, serve-ssh --remove, the folder removed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/pty_terminal.h"

namespace harness {

// Why no room can be made on this machine (not root, no sshd), or empty.
std::string room_unavailable();

struct Process {
  pid_t pid = 0;
  std::string name;  // /proc/PID/comm
};

class Room {
 public:
  // Throws std::runtime_error with the reason when a step fails.
  explicit Room(const std::string& max_startups = "100:30:300");
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  const std::string& account() const { return account_; }
  int port() const { return port_; }
  const fs::path& dir() const { return dir_->path(); }
  fs::path config_dir() const { return dir() / "sshd_config.d"; }
  fs::path sshd_config() const { return dir() / "sshd_config"; }
  fs::path program() const { return dir() / "prefix" / "bin" / "kelmarith"; }
  fs::path serve_ssh_program() const { return dir() / "prefix" / "sbin" / "kelmarith-serve-ssh"; }

  // `ssh -tt` to the room as its account with the published guest key:
  // client options, then the remote command (empty: none).
  std::vector<std::string> ssh(const std::vector<std::string>& options = {},
                               const std::vector<std::string>& command = {}, bool tty = true) const;
  Launch reader(const std::string& term = "xterm-256color", const std::vector<std::string>& options = {},
                const std::vector<std::string>& command = {}) const;

  // Live (not zombie) processes run by the account, and the sshd session
  // processes serving it (root's and the account's).
  std::vector<Process> account_processes() const;
  std::vector<Process> sshd_sessions() const;
  // serve-ssh with the room's folder options and `args`.
  ProgramRun serve_ssh(const std::vector<std::string>& args) const;
  // serve-ssh as above; when it reloaded sshd, waits (up to 10 s) until the
  // server has started again on the new configuration and accepts.
  ProgramRun serve_ssh_and_wait(const std::vector<std::string>& args) const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::string account_;
  int port_ = 0;
  pid_t sshd_ = -1;
  bool served_ = false;
};

// A /proc file, or as much of it as could be read: the process may end
// while it is read, which is no error.
std::string read_proc(const fs::path& file);

// Whether `pid` is gone or a zombie (ended, not yet reaped).
bool ended(pid_t pid);

}  // namespace harness
