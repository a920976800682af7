// The magazine served over ssh by OpenSSH, as readers meet it: real `ssh`
// clients in pseudo-terminals against a private sshd set up by
// scripts/serve-ssh (see room.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ssh/room.h"
#include "tests/support/magazine.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

RunOptions slow() {
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  return options;
}

class Ssh : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = room_unavailable(); !why.empty()) GTEST_SKIP() << why;
    room_ = std::make_unique<Room>();
  }
  void TearDown() override {
    if (room_ == nullptr) return;
    // Whatever the test did, none of its readers' processes outlive it.
    std::vector<Process> left;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!(left = room_->account_processes()).empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front().name;
    room_.reset();
  }

  std::set<pid_t> pids() const {
    std::set<pid_t> found;
    for (const Process& p : room_->account_processes()) found.insert(p.pid);
    return found;
  }

  // Answers the dialogue and waits for the main menu.
  static void to_main_menu(PtyTerminal& t, char pictures = 'n', char sound = 'n') {
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
    t.type(std::string(1, pictures));
    ASSERT_TRUE(t.wait_until([&] { return t.screen_contains("Do you have a soundcard"); }, kStep))
        << t.dump();
    t.type(std::string(1, sound));
    if (pictures == 'n') {
      ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
    }
  }

  std::unique_ptr<Room> room_;
};

// Fifty readers at once, each through the whole visit; afterwards nothing
// of theirs runs, neither magazine nor sshd session.
TEST_F(Ssh, FiftyReadersAtOnceEachReadToTheFarewell) {
  constexpr int kReaders = 50;
  std::vector<std::unique_ptr<PtyTerminal>> readers;
  for (int i = 0; i < kReaders; ++i) readers.push_back(std::make_unique<PtyTerminal>(room_->reader()));
  const auto each = [&](const auto& step) {
    for (int i = 0; i < kReaders; ++i) {
      SCOPED_TRACE("reader " + std::to_string(i));
      step(*readers[i]);
      if (HasFatalFailure()) return;
    }
  };
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(30000))) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  each([](PtyTerminal& t) { t.type("n"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  each([](PtyTerminal& t) { t.type("n"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(room_->sshd_sessions().size(), 2u * kReaders) << "a monitor and a session process per reader";
  each([](PtyTerminal& t) { t.press("Enter"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_for_text(15, 22, first_title(), kStep)) << t.dump();
    ASSERT_TRUE(t.wait_for_text(71, 23, "  0", kStep)) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  each([](PtyTerminal& t) { t.press("PgDn"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_until([&] { return t.text_at(71, 23, 3) != "  0"; }, kStep)) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  each([](PtyTerminal& t) { t.press("Esc"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  each([](PtyTerminal& t) { t.press("Esc"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  });
  ASSERT_FALSE(HasFatalFailure());
  each([](PtyTerminal& t) { t.press("Esc"); });
  each([](PtyTerminal& t) {
    ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(t.row_text(1), kFarewell);
  });
  ASSERT_FALSE(HasFatalFailure());
  std::vector<Process> sessions;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!(sessions = room_->sshd_sessions()).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sessions.empty()) << sessions.size() << " sshd sessions left, first " << sessions.front().name;
}

// A reader whose connection is cut (the client killed, as a closed window
// or a lost link ends it) loses the magazine and the viewer within 2 s;
// the reader beside them reads on.
TEST_F(Ssh, ACutReaderIsGoneWithinTwoSecondsAndTheOthersReadOn) {
  enum class Where { kMainMenu, kArticle, kPicture };
  const struct {
    const char* what;
    Where where;
  } rows[] = {{"at the main menu", Where::kMainMenu},
              {"in an article", Where::kArticle},
              {"during a picture", Where::kPicture}};
  PtyTerminal other(room_->reader());
  to_main_menu(other);
  ASSERT_FALSE(HasFatalFailure());
  std::set<pid_t> others = pids();
  for (const Process& p : room_->sshd_sessions()) others.insert(p.pid);
  int entry = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PtyTerminal cut(room_->reader());
    to_main_menu(cut, row.where == Where::kPicture ? 'y' : 'n');
    ASSERT_FALSE(HasFatalFailure());
    if (row.where == Where::kArticle) {
      cut.press("Enter");
      ASSERT_TRUE(cut.wait_for_text(15, 22, first_title(), kStep)) << cut.dump();
    }
    if (row.where == Where::kPicture) {
      // The opening picture: the viewer has the terminal.
      ASSERT_TRUE(cut.wait_until([&] { return count(cut.transcript(), kViewerEnters) >= 1; }, kScreen))
          << cut.dump();
      ASSERT_TRUE(cut.settle(Millis(300), kScreen));
    }
    // The magazine, the viewer, and the reader's sshd session processes.
    std::set<pid_t> theirs;
    std::vector<std::string> names;
    std::vector<Process> all = room_->account_processes();
    for (const Process& p : room_->sshd_sessions()) all.push_back(p);
    for (const Process& p : all)
      if (others.count(p.pid) == 0) {
        theirs.insert(p.pid);
        names.push_back(p.name);
      }
    if (row.where == Where::kPicture) {
      EXPECT_NE(std::find(names.begin(), names.end(), "KEL0.DAT"), names.end());
    }
    ASSERT_FALSE(theirs.empty());
    cut.send_signal(SIGKILL);
    const auto at = Clock::now();
    const auto all_ended = [&] {
      return std::all_of(theirs.begin(), theirs.end(), [](pid_t pid) { return ended(pid); });
    };
    while (!all_ended() && Clock::now() - at < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double took = std::chrono::duration<double>(Clock::now() - at).count();
    EXPECT_TRUE(all_ended());
    EXPECT_LE(took, 2.0);
    std::printf("cut %s: its %zu processes ended in %.2f s\n", row.what, theirs.size(), took);
    // The other reader's magazine answers as before.
    entry = entry % 5 + 1;
    other.press("Down");
    ASSERT_TRUE(other.wait_until([&] { return menu_state_is(other, 1, entry); }, kStep)) << other.dump();
  }
  other.press("Esc");
  ASSERT_TRUE(other.wait_until([&] { return closing_prompt_shown(other); }, kStep)) << other.dump();
  other.press("Esc");
  ASSERT_TRUE(other.wait_for_exit(kStep)) << other.dump();
}

// What a reader may try instead of reading: the magazine answers, or
// nothing does.
TEST_F(Ssh, NothingButTheMagazineIsReachable) {
  // A command asked for: the magazine runs in its place.
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"/bin/sh"}, {"/bin/sh", "-c", "'touch /tmp/kel-room-escaped'"}, {"id"}}) {
    SCOPED_TRACE(command.front());
    PtyTerminal t(room_->reader("xterm-256color", {}, command));
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
    EXPECT_FALSE(t.screen_contains("uid=")) << t.dump();
  }
  EXPECT_FALSE(fs::exists("/tmp/kel-room-escaped"));

  // No terminal, so no magazine either: a command, a subsystem (sftp).
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{}, {"-s"}}) {
    SCOPED_TRACE(options.empty() ? "ssh -T id" : "ssh -s sftp");
    const ProgramRun run = run_program(room_->ssh(options, {options.empty() ? "id" : "sftp"}, false), slow());
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.out.find("uid="), std::string::npos) << run.out;
    if (options.empty()) {
      EXPECT_NE(run.err.find("needs a terminal"), std::string::npos) << run.err;
    }
  }

  // Forwarding of every kind is refused.
  const std::string port = std::to_string(room_->port());
  const std::vector<std::vector<std::string>> forwards = {
      {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:" + port},
      {"-N", "-o", "ExitOnForwardFailure=yes", "-R",
       (room_->dir() / "remote.sock").string() + ":127.0.0.1:" + port},
      {"-W", "127.0.0.1:" + port},
  };
  for (const auto& options : forwards) {
    SCOPED_TRACE(options[options.size() - 2] + " " + options.back());
    const ProgramRun run = run_program(room_->ssh(options, {}, false), slow());
    EXPECT_NE(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("SSH-2.0"), std::string::npos) << "reached the server through the room";
  }
  EXPECT_FALSE(fs::exists(room_->dir() / "remote.sock"));

  // Variables the client sends, and odd TERMs, never reach the magazine:
  // its environment is the forced command's and nothing else.
  const struct {
    const char* what;
    std::string term;
    std::vector<std::string> options;
    const char* expected_term;
  } sessions[] = {
      {"SetEnv",
       "xterm-256color",
       {"-o",
        "SetEnv=LD_PRELOAD=/tmp/kel-evil.so LANG=../../x LC_ALL=C KEL_ISSUE_DIR=/tmp "
        "KEL_LOG=/tmp/kel-room.log"},
       "TERM=xterm-256color"},
      {"a TERM that is a path", "../../../tmp/evil", {}, "TERM=xterm-256color"},
      {"a TERM with control bytes", "xterm\x1b]0;owned\x07\x01", {}, "TERM=xterm-256color"},
      {"xterm-kitty with no entry here", "xterm-kitty", {}, "TERM=xterm-kitty"},
  };
  for (const auto& s : sessions) {
    SCOPED_TRACE(s.what);
    const std::set<pid_t> before = pids();
    PtyTerminal t(room_->reader(s.term, s.options));
    to_main_menu(t);
    ASSERT_FALSE(HasFatalFailure());
    std::string environment;
    for (const Process& p : room_->account_processes())
      if (before.count(p.pid) == 0 && p.name == "kelmarith")
        environment = read_proc("/proc/" + std::to_string(p.pid) + "/environ");
    std::vector<std::string> vars;
    std::istringstream in(environment);
    for (std::string var; std::getline(in, var, '\0');) vars.push_back(var.substr(0, var.find('=')));
    std::sort(vars.begin(), vars.end());
    EXPECT_EQ(vars, (std::vector<std::string>{"HOME", "KEL_SOUNDCARD", "LANG", "PATH", "TERM"}))
        << environment;
    EXPECT_NE(environment.find("KEL_SOUNDCARD=none"), std::string::npos);
    if (s.expected_term != nullptr) {
      EXPECT_NE(environment.find(s.expected_term), std::string::npos) << environment;
    }
    t.type("\x1b");
    ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
    t.type("\x1b");
    ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
    EXPECT_EQ(t.exit_code(), 0);
  }
  EXPECT_FALSE(fs::exists("/tmp/kel-room.log"));
}

// A BBS terminal's TERM gives its output; a reader forces it either way,
// whatever TERM says, by sending KEL_CHARSET: only cp437 or utf-8 reach the
// magazine, nothing else of it.
TEST_F(Ssh, AReaderForcesTheCharacterSetWithKelCharset) {
  const struct {
    const char* term;
    const char* sent;     // null: nothing sent
    const char* reaches;  // null: nothing of KEL_CHARSET reaches the magazine
    bool cp437;
  } cases[] = {
      {"syncterm", nullptr, nullptr, true},
      {"xterm-256color", "KEL_CHARSET=cp437", "KEL_CHARSET=cp437", true},
      {"syncterm", "KEL_CHARSET=utf-8", "KEL_CHARSET=utf-8", false},
      {"xterm-256color", "KEL_CHARSET=cp437;id", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + (c.sent != nullptr ? c.sent : "-"));
    const std::set<pid_t> before = pids();
    std::vector<std::string> options;
    if (c.sent != nullptr) options = {"-o", std::string("SetEnv=") + c.sent};
    PtyTerminal t(room_->reader(c.term, options));
    ASSERT_TRUE(
        t.wait_until([&] { return t.transcript().find("Issue Number Nine") != std::string::npos; }, kStart))
        << t.dump();
    std::string environment;
    for (const Process& p : room_->account_processes())
      if (before.count(p.pid) == 0 && p.name == "kelmarith")
        environment = read_proc("/proc/" + std::to_string(p.pid) + "/environ");
    if (c.reaches != nullptr) {
      EXPECT_NE(environment.find(c.reaches), std::string::npos) << environment;
    } else {
      EXPECT_EQ(environment.find("KEL_CHARSET"), std::string::npos) << environment;
    }
    // The dialogue's rule is CP437 0xC4 on a BBS terminal, U+2500 in UTF-8.
    EXPECT_EQ(t.transcript().find("\xE2\x94\x80") == std::string::npos, c.cp437);
  }
}

// The other way in: an empty password, asked through PAM. serve-ssh
// switches the running room over (reloading its sshd) and back.
TEST_F(Ssh, AnEmptyPasswordLetsAReaderIn) {
  const ProgramRun open = room_->serve_ssh_and_wait({"--empty-password"});
  ASSERT_EQ(open.exit_code, 0) << open.err;
  EXPECT_NE(open.out.find("emptied the password"), std::string::npos) << open.out;
  EXPECT_NE(open.out.find("reloaded sshd"), std::string::npos) << open.out;
  // ssh asks its askpass program for the password: an empty line.
  const fs::path askpass = room_->dir() / "askpass";
  write_file(askpass, "#!/bin/sh\necho\n");
  fs::permissions(askpass, fs::perms::owner_all);
  Launch launch = room_->reader("xterm-256color", {"-o", "PubkeyAuthentication=no", "-o", "BatchMode=no"});
  launch.env = {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force"};
  {
    PtyTerminal t(launch);
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
  }
  const ProgramRun closed = room_->serve_ssh_and_wait({});
  ASSERT_EQ(closed.exit_code, 0) << closed.err;
  EXPECT_NE(closed.out.find("keys only"), std::string::npos) << closed.out;
  PtyTerminal refused(launch);
  ASSERT_TRUE(refused.wait_for_exit(Millis(20000))) << refused.dump();
  EXPECT_NE(refused.exit_code(), 0);
  EXPECT_FALSE(dialogue_at(refused, 1));
}

// serve-ssh against the private sshd's configuration: idempotent, and
// --remove leaves sshd's effective configuration as it was before.
TEST_F(Ssh, ServeSshIsIdempotentAndRemovesWhatItMade) {
  const auto effective = [&] {
    return run_program({"/usr/sbin/sshd", "-T", "-f", room_->sshd_config().string(), "-C",
                        "user=" + room_->account() + ",host=localhost,addr=127.0.0.1"});
  };
  const ProgramRun again = room_->serve_ssh({"--program", room_->program().string()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
  const ProgramRun served = effective();
  EXPECT_NE(served.out.find("\nforcecommand " + room_->program().string()), std::string::npos) << served.out;
  EXPECT_NE(served.out.find("\npermittty yes"), std::string::npos);
  EXPECT_NE(served.out.find("\ndisableforwarding yes"), std::string::npos);
  EXPECT_NE(served.out.find("\npermituserrc no"), std::string::npos);
  EXPECT_NE(served.out.find("\nx11forwarding no"), std::string::npos);

  // A real session as the room's account reaches the dialogue.
  {
    PtyTerminal t(room_->reader());
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
  }
  const ProgramRun removed = room_->serve_ssh({"--remove"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_NE(removed.out.find("removed account " + room_->account()), std::string::npos) << removed.out;
  EXPECT_EQ(run_program({"/usr/bin/getent", "passwd", room_->account()}).exit_code, 2)
      << "the account is gone";
  EXPECT_FALSE(fs::exists("/var/lib/" + room_->account()));
  // sshd's view of the account now: as for any user the room never had.
  const ProgramRun after = effective();
  const ProgramRun stranger = run_program({"/usr/sbin/sshd", "-T", "-f", room_->sshd_config().string(), "-C",
                                           "user=" + room_->account() + "x,host=localhost,addr=127.0.0.1"});
  EXPECT_EQ(after.out, stranger.out);
  EXPECT_NE(room_->serve_ssh({"--remove"}).out.find("nothing to remove"), std::string::npos);
  // Set up and taken away once more, from that state: sshd -T as it was.
  EXPECT_EQ(room_->serve_ssh({"--program", room_->program().string()}).exit_code, 0);
  EXPECT_NE(effective().out, after.out);
  EXPECT_EQ(room_->serve_ssh({"--remove"}).exit_code, 0);
  EXPECT_EQ(effective().out, after.out);
  // Set up again for the room's own clean-up.
  EXPECT_EQ(room_->serve_ssh({"--program", room_->program().string()}).exit_code, 0);
}

// The room's account is a way into the magazine for ssh and nothing else:
// su and login to it, from root or from another user, get no shell and no
// magazine, even with the empty password on.
TEST_F(Ssh, SuAndLoginToTheAccountAreRefused) {
  ASSERT_EQ(room_->serve_ssh_and_wait({"--empty-password"}).exit_code, 0);
  const std::string& account = room_->account();
  const std::string escape = "/bin/sh -c 'echo escaped-$((6*7))'";
  const std::vector<std::string> nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", "--"};
  const struct {
    const char* what;
    std::vector<std::string> argv;
  } ways[] = {
      {"su", {"/usr/bin/su", account}},
      {"su -l", {"/usr/bin/su", "-l", account}},
      {"su -c", {"/usr/bin/su", account, "-c", escape}},
      {"login -f", {"/bin/login", "-f", account}},
      {"another user's su", {}},
      {"another user's su -c", {}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    Launch launch;
    launch.argv = way.argv;
    if (launch.argv.empty()) {
      launch.argv = nobody;
      for (const std::string& arg : std::string(way.what).ends_with("-c")
                                        ? std::vector<std::string>{"/usr/bin/su", account, "-c", escape}
                                        : std::vector<std::string>{"/usr/bin/su", account})
        launch.argv.push_back(arg);
    }
    PtyTerminal t(launch);
    // su asks for the password on some systems: the empty one.
    if (t.wait_until([&] { return t.exited() || t.screen_contains("assword"); }, Millis(10000)) &&
        !t.exited())
      t.type("\r");
    ASSERT_TRUE(t.wait_for_exit(Millis(10000))) << t.dump();
    // The account's shell says what the account is (login's own status is
    // 0 whatever its shell did), or su refused the password.
    EXPECT_TRUE(t.transcript().find("This account is the KELMARITH reading room") != std::string::npos ||
                t.transcript().find("Authentication failure") != std::string::npos)
        << t.transcript();
    EXPECT_EQ(t.transcript().find("escaped-42"), std::string::npos) << t.dump();
    EXPECT_FALSE(dialogue_at(t, 1)) << t.dump();
    EXPECT_TRUE(room_->account_processes().empty());
  }
  // ssh itself still lets a reader in with the empty password.
  const fs::path askpass = room_->dir() / "askpass";
  write_file(askpass, "#!/bin/sh\necho\n");
  fs::permissions(askpass, fs::perms::owner_all);
  Launch reader = room_->reader("xterm-256color", {"-o", "PubkeyAuthentication=no", "-o", "BatchMode=no"});
  reader.env = {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force"};
  PtyTerminal t(reader);
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
}

// Connections that hold a place without reading: one that opens no session
// (ssh -N) is closed after the idle time or 30 s, whichever is shorter. The
// drop-in sets ChannelTimeout for idle sessions too, but OpenSSH (9.2 and
// 10.0, measured) applies it only outside a Match block: only the
// configuration is checked for that.
TEST_F(Ssh, ConnectionsWithoutASessionAreClosed) {
  ASSERT_EQ(room_->serve_ssh_and_wait({"--idle-timeout", "3"}).exit_code, 0);
  const ProgramRun effective = run_program({"/usr/sbin/sshd", "-T", "-f", room_->sshd_config().string(), "-C",
                                            "user=" + room_->account() + ",host=localhost,addr=127.0.0.1"});
  EXPECT_NE(effective.out.find("\nchanneltimeout *=3s"), std::string::npos) << effective.out;
  EXPECT_NE(effective.out.find("\nunusedconnectiontimeout 3"), std::string::npos) << effective.out;
  const auto started = Clock::now();
  const ProgramRun held = run_program(room_->ssh({"-N"}, {}, false), slow());
  const double held_s = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_FALSE(held.timed_out) << "ssh -N still connected after 20 s";
  EXPECT_GE(held_s, 2.5);
  EXPECT_LT(held_s, 10.0) << held.err;
  std::printf("ssh -N closed after %.1f s (idle time 3 s)\n", held_s);
}

// Each reader's magazine, and the viewer it starts, run within the room's
// limits, and a reading with pictures works within them.
TEST_F(Ssh, EachReaderRunsWithinTheRoomsLimits) {
  PtyTerminal t(room_->reader());
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_until([&] { return t.screen_contains("Do you have a soundcard"); }, kStep)) << t.dump();
  t.type("n");
  // The opening picture: the viewer runs.
  Process viewer;
  ASSERT_TRUE(t.wait_until(
      [&] {
        for (const Process& p : room_->account_processes())
          if (p.name == "KEL0.DAT") viewer = p;
        return viewer.pid != 0;
      },
      kStart))
      << t.dump();
  for (const Process& p : room_->account_processes()) {
    if (p.name != "kelmarith" && p.name != "KEL0.DAT") continue;
    SCOPED_TRACE(p.name);
    const std::string limits = read_proc("/proc/" + std::to_string(p.pid) + "/limits");
    const auto limit = [&](const std::string& name) {
      const std::size_t at = limits.find(name);
      if (at == std::string::npos) return std::string();
      std::istringstream line(limits.substr(at + name.size()));
      std::string soft;
      line >> soft;
      return soft;
    };
    EXPECT_EQ(limit("Max address space"), "536870912") << limits;
    EXPECT_EQ(limit("Max cpu time"), "900") << limits;
    EXPECT_EQ(limit("Max processes"), "4096") << limits;
  }
  t.settle(Millis(300), kStep);
  t.type(" ");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text(71, 23, "  0", kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();
  // The closing picture, then the closing screen.
  const auto viewer_up = [&] {
    for (const Process& p : room_->account_processes())
      if (p.name == "KEL0.DAT") return true;
    return false;
  };
  t.press("Esc");
  ASSERT_TRUE(t.wait_until(viewer_up, kStart)) << t.dump();
  t.settle(Millis(300), kStep);
  t.type(" ");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStart)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
}

// --remove ends the room's readers (their terminals given back) and
// nothing of anyone else's.
TEST_F(Ssh, RemoveEndsTheRoomsSessionsAndNothingElse) {
  Launch other;
  other.argv = {
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sleep", "60"};
  PtyTerminal bystander(other);
  PtyTerminal t(room_->reader());
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, Millis(20000))) << t.dump();
  const ProgramRun removed = room_->serve_ssh({"--remove"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  ASSERT_TRUE(t.wait_for_exit(Millis(10000))) << t.dump();
  EXPECT_TRUE(room_->account_processes().empty());
  EXPECT_FALSE(bystander.exited()) << "another user's process was ended";
  bystander.send_signal(SIGTERM);
  EXPECT_TRUE(bystander.wait_for_exit(kStep));
  EXPECT_EQ(room_->serve_ssh({}).exit_code, 0);  // for the room's own clean-up
}

// serve-ssh finds the magazine installed beside it (the Room's own set-up
// shows that), else the one on PATH, else says how to name it.
TEST_F(Ssh, ServeSshSaysWhenItFindsNoMagazine) {
  const fs::path lone = room_->dir() / "lone" / "sbin" / "serve-ssh";
  fs::create_directories(lone.parent_path());
  fs::copy_file(KEL_SERVE_SSH, lone);
  const std::string path = "/usr/sbin:/usr/bin:/sbin:/bin";
  for (const std::string folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (fs::exists(folder + "/kelmarith")) GTEST_SKIP() << "a magazine is installed in " << folder;
  const ProgramRun run = run_program({"/usr/bin/env", "PATH=" + path, "/bin/bash", lone.string(), "--account",
                                      room_->account() + "x", "--config-dir", room_->config_dir().string(),
                                      "--sshd-config", room_->sshd_config().string()});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("no installed magazine"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--program PATH"), std::string::npos) << run.err;
  EXPECT_EQ(run_program({"/usr/bin/getent", "passwd", room_->account() + "x"}).exit_code, 2)
      << "an account was made";
}

}  // namespace
}  // namespace harness
