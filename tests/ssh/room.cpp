/*
 * Builds the reading room in the constructor, then answers questions about it from /proc and by
 * running serve-ssh again. The order of the set-up counts: the install supplies the serve-ssh
 * program, that program works on an sshd_config already written, and sshd starts last, on the
 * finished configuration. The account name, port and scratch folder fixed at the start go into the
 * later command lines. A set-up step that fails throws, while later serve-ssh runs hand back their
 * ProgramRun for the caller to judge.
 */
#include "tests/ssh/room.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace harness {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// /proc separates the arguments in cmdline with NUL bytes and ends comm with a newline. Both
// become plain text here: "sshd\0-D\0" gives "sshd -D".
std::string proc_text(const fs::path& file) {
  std::string text = read_proc(file);
  for (char& c : text)
    if (c == '\0') c = ' ';
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed struct leaves the port at 0, so bind lets the kernel choose one, and getsockname
  // writes the choice back into the same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// OpenSSH 9.8 and later hold back a source address whose connections failed
// or misbehaved (PerSourcePenalties); every reader here comes from 127.0.0.1
// and some are refused on purpose.
bool has_penalties() {
  const ProgramRun version = run_program({kSshd, "-V"});
  // The version is read from stderr: "OpenSSH_9.8p1" gives 9 and 8, so true; 9.2 gives false; 10.0
  // passes on its major number alone. Text that does not parse counts as false, which leaves the
  // option out, because sshd refuses to start on a keyword it does not know.
  int major = 0, minor = 0;
  if (std::sscanf(version.err.c_str(), "OpenSSH_%d.%d", &major, &minor) != 2) return false;
  return major > 9 || (major == 9 && minor >= 8);
}

void must(const ProgramRun& run, const std::string& what) {
  if (run.exit_code != 0) throw std::runtime_error(what + " failed: " + run.out + run.err);
}

}  // namespace

// Files in /proc report a size of 0, so the text is gathered in pieces until read gives 0 or
// fails. A file that cannot be opened gives an empty string, which ended() takes to mean that the
// process is gone.
std::string read_proc(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::string room_unavailable() {
  // The room gives each reader 512 MB of address space; a sanitizer
  // reserves terabytes for its shadow memory at start-up.
  if (KEL_SANITIZED) return "a sanitizer build cannot run within the room's address-space limit";
  if (::geteuid() != 0) return "sshd switches to the room's account only when run as root";
  if (::access(kSshd, X_OK) != 0) return "no sshd (openssh-server)";
  if (::access("/usr/bin/ssh", X_OK) != 0) return "no ssh (openssh-client)";
  return "";
}

bool ended(pid_t pid) {
  const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which stands in parentheses and may itself hold
  // spaces or parentheses, so the last ')' is the one to count from. In "812 (a) b) Z 1" the
  // letter two places after it is Z, a zombie.
  const std::size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

Room::Room(const std::string& max_startups) {
  dir_ = std::make_unique<TempDir>("kel-room");
  ::chmod(dir().c_str(), 0755);  // the account reads the installed magazine in it
  // The test's own process id keeps rooms of test programs running side by side from sharing an
  // account.
  account_ = "kelroom" + std::to_string(::getpid());
  port_ = free_port();
  fs::create_directories(config_dir());
  // sshd's privilege separation folder, which its service unit makes.
  ::mkdir("/run/sshd", 0755);

  must(run_program({KEL_CMAKE, "--install", KEL_BUILD_DIR, "--prefix", (dir() / "prefix").string()}),
       "cmake --install");
  must(run_program(
           {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir() / "host_key").string()}),
       "ssh-keygen");
  // As Debian's own configuration has it, the drop-in folder first.
  const std::string q = "\"";
  // sshd keeps the first value it meets for most keywords, so what the drop-ins set globally wins
  // over the lines below the Include. The paths are quoted in case the scratch folder's name holds
  // a space.
  write_file(sshd_config(), "Include " + q + (config_dir() / "*.conf").string() + q + "\n" +
                                "ListenAddress 127.0.0.1\n"
                                "Port " +
                                std::to_string(port_) + "\n" + "HostKey " + q +
                                (dir() / "host_key").string() + q + "\n" + "PidFile " + q +
                                (dir() / "sshd.pid").string() + q + "\n" +
                                "KbdInteractiveAuthentication no\n"
                                "UsePAM yes\n"
                                "X11Forwarding yes\n"
                                "PrintMotd no\n"
                                "PrintLastLog no\n"
                                "AcceptEnv LANG LC_*\n"
                                "Subsystem sftp /usr/lib/openssh/sftp-server\n"
                                "MaxStartups " +
                                max_startups + "\n" + "LoginGraceTime 30\n" +
                                (has_penalties() ? "PerSourcePenalties no\n" : ""));
  must(serve_ssh({}), "serve-ssh");
  served_ = true;
  // The published guest key, copied as a reader would keep it.
  const fs::path key = dir() / "guest-key";
  // ssh refuses a private key file that other users can read, hence the 0600 given to the copy.
  fs::copy_file("/var/lib/" + account_ + "/guest-key", key, fs::copy_options::overwrite_existing);
  ::chmod(key.c_str(), 0600);

  const std::string config = sshd_config().string();
  const std::string log = (dir() / "sshd.log").string();
  std::vector<char*> argv;
  // -D keeps sshd in the foreground, so the pid from posix_spawn remains the server's own, for the
  // destructor to signal and reap. The log named by -E is also what serve_ssh_and_wait counts
  // starts in. argv points into these strings, so args must not change once the pointers are
  // taken.
  std::vector<std::string> args{kSshd, "-D", "-f", config, "-E", log};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&sshd_, kSshd, nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start sshd");
  // Up to 250 tries 20 ms apart, about 5 s; the probe after the loop decides whether the server
  // came up.
  for (int i = 0; i < 250 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!accepts(port_)) throw std::runtime_error("sshd does not listen: " + read_file(log));
}

// The scratch folder has to outlast this body, since serve-ssh runs from the prefix inside it;
// dir_ is destroyed only afterwards, as a member.
Room::~Room() {
  if (sshd_ > 0) {
    ::kill(sshd_, SIGTERM);
    ::waitpid(sshd_, nullptr, 0);
  }
  if (served_) serve_ssh({"--remove"});
}

std::vector<std::string> Room::ssh(const std::vector<std::string>& options,
                                   const std::vector<std::string>& command, bool tty) const {
  // ssh keeps the first value it is given for an option: the caller's come
  // first.
  std::vector<std::string> argv{"/usr/bin/ssh", tty ? "-tt" : "-T"};
  argv.insert(argv.end(), options.begin(), options.end());
  // A caller's BatchMode=no therefore beats the BatchMode=yes here, which otherwise makes ssh fail
  // instead of asking for a password. -F /dev/null keeps the user's own client settings out. The
  // list ends with -i, whose value is the key path pushed next, so nothing may come between them.
  for (const char* option :
       {"-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
        "LogLevel=ERROR", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "ConnectTimeout=20", "-i"})
    argv.push_back(option);
  argv.push_back((dir() / "guest-key").string());
  argv.push_back("-p");
  argv.push_back(std::to_string(port_));
  argv.push_back(account_ + "@127.0.0.1");
  // ssh joins these words with spaces into one command string, so a word that must stay whole
  // needs quotes of its own.
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

Launch Room::reader(const std::string& term, const std::vector<std::string>& options,
                    const std::vector<std::string>& command) const {
  Launch launch;
  launch.argv = ssh(options, command);
  launch.term = term;
  return launch;
}

std::vector<Process> Room::account_processes() const {
  std::vector<Process> found;
  const passwd* entry = ::getpwnam(account_.c_str());
  // No such account, as after --remove, gives the same empty list as an account with nothing
  // running.
  if (entry == nullptr) return found;
  for (const auto& p : fs::directory_iterator("/proc")) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    // A process can end between the listing and this stat; it is then passed over.
    if (::stat(p.path().c_str(), &info) != 0 || info.st_uid != entry->pw_uid) continue;
    const pid_t pid = std::stoi(name);
    if (!ended(pid)) found.push_back({pid, proc_text(p.path() / "comm")});
  }
  return found;
}

std::vector<Process> Room::sshd_sessions() const {
  std::vector<Process> found;
  // OpenSSH 9.8 and later run each session in sshd-session.
  const std::string mark = "sshd: " + account_, session_mark = "sshd-session: " + account_;
  for (const auto& p : fs::directory_iterator("/proc")) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = proc_text(p.path() / "cmdline");
    const pid_t pid = std::stoi(name);
    // Here the name field carries the whole command line instead of comm.
    if ((cmdline.starts_with(mark) || cmdline.starts_with(session_mark)) && !ended(pid))
      found.push_back({pid, cmdline});
  }
  return found;
}

ProgramRun Room::serve_ssh(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{serve_ssh_program().string(),
                                "--account",
                                account_,
                                "--config-dir",
                                config_dir().string(),
                                "--sshd-config",
                                sshd_config().string(),
                                "--pid-file",
                                (dir() / "sshd.pid").string()};
  // The caller's arguments follow the room's own. The exit code is left unchecked, as some callers
  // expect a run that changes nothing or fails.
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

ProgramRun Room::serve_ssh_and_wait(const std::vector<std::string>& args) const {
  // sshd re-executes itself on the reload and says so in its log each time
  // it listens again.
  const fs::path log = dir() / "sshd.log";
  const auto starts = [&] {
    const std::string text = read_file(log);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("Server listening on", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Counted before serve-ssh runs, so that a quick reload is not mistaken for an earlier start.
  const std::size_t before = starts();
  ProgramRun run = serve_ssh(args);
  if (run.out.find("reloaded sshd") == std::string::npos) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both conditions are needed: the old server may still accept just after the reload is asked
  // for, and only a higher count, say from 1 to 2, shows the new start.
  while ((starts() <= before || !accepts(port_)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (starts() <= before || !accepts(port_)) {
    // serve-ssh itself may have succeeded; the code is overwritten so that a caller checking only
    // exit_code sees the failure.
    run.exit_code = -1;
    run.err += "sshd did not listen again after the reload: " + read_file(log);
  }
  return run;
}

}  // namespace harness
