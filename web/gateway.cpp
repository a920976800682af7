// One process, many readers. libwebsockets runs the event loop: the HTTP
// requests for the page, the websockets, and each reader's pseudo-terminal
// and sound pipe as adopted file descriptors. A reader's magazine output is
// queued for its socket; while the queue is past its high mark the terminal
// is not read, so a slow or stuck page slows only its own magazine, and one
// that takes nothing for the stall time is closed. A page that closes ends
// its magazine at once (SIGHUP, then SIGKILL for its whole session after
// 1 s); a link that drops keeps the magazine, paused, for the grace period
// so the page can come back to it with its token.
#include "web/gateway.h"

#include <dirent.h>
#include <ev.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace web {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kKillAfter = std::chrono::milliseconds(1000);
constexpr lws_usec_t kSweepUs = 250 * 1000;
constexpr lws_usec_t kIdleSweepUs = 5000 * 1000;
constexpr int kTokenChars = 32;
constexpr const char* kProtocol = "kelmarith";
constexpr const char* kFileProtocol = "kelmarith-pty";

std::atomic<bool> g_stop{false};
lws_context* g_context = nullptr;
// The event loop: libev on epoll, so a wake-up costs the same with one
// reader as with hundreds (poll() would look at every descriptor each time).
struct ev_loop* g_loop = nullptr;

struct Reader;

// One websocket (or one HTTP request: then only `body` is used).
struct Conn {
  lws* wsi = nullptr;
  Reader* reader = nullptr;
  std::deque<std::string> out;  // each message with LWS_PRE bytes in front
  std::size_t queued = 0;
  std::string message;  // a message from the page arriving in fragments
  bool too_long = false;
  bool hello = false;
  int peer_code = 0;        // the close code the page sent, 0 when none came
  bool end_reader = false;  // closed by us for a fault: no grace
  int close_code = 0;       // close with this once the queue is sent
  std::string close_reason;
  Clock::time_point progress;  // the last time the socket took output, or output began waiting
  std::string peer;
};

struct Reader {
  unsigned long id = 0;
  pid_t pid = -1;
  int master = -1, sound = -1;
  lws* pty = nullptr;
  lws* snd = nullptr;
  Conn* conn = nullptr;
  enum State { kRunning, kDetached, kEnding } state = kRunning;
  bool reaped = false;
  bool paused = false;
  bool input_blocked = false;
  std::string input;  // keys the terminal has not taken yet
  std::string token;
  // Every sound record since the first, for a page that comes back.
  std::string sound_log;
  bool sound_log_lost = false;  // past kSoundKept: no longer kept
  bool sound_cut = false;       // this page came back without them: no sound for it
  Clock::time_point sound_at;   // when the newest sound bytes were read
  Clock::time_point detached_at, hung_up_at;
  winsize size{};
};

struct Asset {
  std::string file, type;
};

struct Pss {
  Conn* conn;
  char body[192];
  int body_len;
  bool body_sent;
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern bool g_quiet;

class Gateway {
 public:
  explicit Gateway(const Options& options) : options_(options) {}

  int run();

  // The callbacks of the two protocols.
  int on_socket(lws* wsi, lws_callback_reasons reason, Pss* pss, void* in, std::size_t len);
  int on_file(lws* wsi, lws_callback_reasons reason, void* in, std::size_t len);

 private:
  int on_http(lws* wsi, Pss* pss, const char* path);
  bool origin_allowed(lws* wsi);
  int on_message(Conn& conn, std::string_view message);
  bool read_size(std::string_view bytes, winsize& size, std::string& why);
  void begin(Conn& conn, const winsize& size, std::string_view token);
  bool start_magazine(Reader& r);
  void queue(Conn& conn, unsigned char kind, std::string_view bytes);
  void close_with(Conn& conn, int code, std::string reason, bool end_reader);
  void pause(Reader& r, bool on);
  void write_input(Reader& r);
  void resize(Reader& r, const winsize& size, bool redraw);
  void hang_up(Reader& r);
  void detach(Reader& r);
  void keep_sound(Reader& r, std::string_view bytes);
  void magazine_gone(Reader& r);
  void sweep();
  void shut_down();
  std::size_t live_readers() const;
  void scan_assets();
  std::string new_token();

  static void sweep_cb(lws_sorted_usec_list_t* sul);
  // Brings the next sweep within its short period.
  void soon() {
    if (!sweep_soon_) lws_sul_schedule(g_context, 0, &sul_, sweep_cb, kSweepUs);
    sweep_soon_ = true;
  }

  const Options& options_;
  lws_vhost* vhost_ = nullptr;
  std::list<Reader> readers_;
  std::map<std::string, Asset> assets_;
  unsigned long next_id_ = 1;
  lws_sorted_usec_list_t sul_{};
  bool sweep_soon_ = false;
  std::string page_headers_, asset_headers_, music_headers_;
};

Gateway* g_gateway = nullptr;

bool g_quiet = false;

void say(const char* format, ...) {
  if (g_quiet) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "kelmarith-web: %s\n", line);
}

unsigned get_u16(std::string_view bytes, std::size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

std::string header_value(lws* wsi, lws_token_indexes token) {
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > 1024) return {};
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return {};
  value.resize(static_cast<std::size_t>(length));
  return value;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Ends every process of the session `sid` (the magazine made its own
// session on its terminal, the viewer is in it).
void kill_session(pid_t sid, int signo) {
  ::kill(-sid, signo);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) continue;
    char text[512];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    const char* paren = std::strrchr(text, ')');
    int session = 0;
    if (paren != nullptr && std::sscanf(paren + 2, "%*c %*d %*d %d", &session) == 1 && session == sid)
      ::kill(pid, signo);
  }
  ::closedir(proc);
}

const char* content_type(const fs::path& file) {
  static const std::map<std::string, const char*> kTypes = {{".html", "text/html; charset=utf-8"},
                                                            {".js", "text/javascript; charset=utf-8"},
                                                            {".mjs", "text/javascript; charset=utf-8"},
                                                            {".css", "text/css; charset=utf-8"},
                                                            {".wasm", "application/wasm"},
                                                            {".png", "image/png"},
                                                            {".svg", "image/svg+xml"},
                                                            {".ico", "image/x-icon"},
                                                            {".json", "application/json"},
                                                            {".map", "application/json"},
                                                            {".txt", "text/plain; charset=utf-8"}};
  const auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// --- the event loop -------------------------------------------------------------

int socket_cb(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  if (g_gateway == nullptr) return lws_callback_http_dummy(wsi, reason, user, in, len);
  return g_gateway->on_socket(wsi, reason, static_cast<Pss*>(user), in, len);
}

int file_cb(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  if (g_gateway == nullptr) return 0;
  (void)user;
  return g_gateway->on_file(wsi, reason, in, len);
}

const lws_protocols kProtocols[] = {
    {kProtocol, socket_cb, sizeof(Pss), kMaxMessage, 0, nullptr, kReadChunk + 64},
    {kFileProtocol, file_cb, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

// A websocket idle this long gets a ping; one that answers nothing for the
// second figure is closed (a dropped link, found without any output). Not
// more often: 200 idle readers' pings through a TLS proxy every 15 s cost
// the proxy 0.3 % of a core.
const lws_retry_bo_t kPing = {nullptr, 0, 0, 30, 75, 0};

void on_signal(int) {
  g_stop = true;
  if (g_context != nullptr) lws_cancel_service(g_context);
}

void log_line(int level, const char* line) {
  if (level & (LLL_ERR | LLL_WARN)) std::fprintf(stderr, "kelmarith-web: lws: %s", line);
}

int Gateway::run() {
  scan_assets();
  if (assets_.find("/") == assets_.end()) {
    std::fprintf(stderr, "kelmarith-web: no index.html in %s (see --assets)\n", options_.assets.c_str());
    return 1;
  }
  if (::access(options_.magazine.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kelmarith-web: %s: not a program to run (see --magazine)\n",
                 options_.magazine.c_str());
    return 1;
  }
  // The page's own headers: nothing but its own scripts run, nothing frames it.
  page_headers_ =
      "Cache-Control: no-cache\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; "
      "worker-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";
  asset_headers_ = "Cache-Control: public, max-age=3600\r\nX-Content-Type-Options: nosniff\r\n";
  music_headers_ = "Cache-Control: public, max-age=2592000\r\nX-Content-Type-Options: nosniff\r\n";

  lws_set_log_level(LLL_ERR | LLL_WARN, log_line);
  lws_context_creation_info info{};
  info.port = options_.port;
  info.iface = options_.host.c_str();
  info.protocols = kProtocols;
  info.vhost_name = "kelmarith";
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
  if (options_.host.find(':') != std::string::npos) info.options = 0;
  info.timeout_secs = 10;
  info.retry_and_idle_policy = &kPing;
  info.pt_serv_buf_size = 32 * 1024;
  info.max_http_header_pool = 64;
  g_loop = ev_loop_new(EVBACKEND_EPOLL);
  if (g_loop == nullptr) g_loop = ev_loop_new(EVFLAG_AUTO);
  void* loops[] = {g_loop};
  info.options |= LWS_SERVER_OPTION_LIBEV;
  info.foreign_loops = loops;
  g_gateway = this;
  lws_context* context = lws_create_context(&info);
  if (context == nullptr) {
    std::fprintf(stderr,
                 "kelmarith-web: cannot serve on %s:%d (the address is in use or not this host's, or "
                 "libwebsockets' libev plugin is missing: libwebsockets-evlib-ev)\n",
                 options_.host.c_str(), options_.port);
    g_gateway = nullptr;
    ev_loop_destroy(g_loop);
    g_loop = nullptr;
    return 1;
  }
  g_context = context;
  vhost_ = lws_get_vhost_by_name(context, "kelmarith");
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Viewers left by a magazine come back to us to be reaped.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  lws_sul_schedule(context, 0, &sul_, sweep_cb, kSweepUs);
  say("serving %s on http://%s%s%s:%d/ (%d readers at most)", options_.magazine.c_str(),
      options_.host.find(':') != std::string::npos ? "[" : "", options_.host.c_str(),
      options_.host.find(':') != std::string::npos ? "]" : "", options_.port, options_.max_readers);
  if (!g_stop) ev_run(g_loop, 0);
  shut_down();
  lws_sul_cancel(&sul_);
  lws_context_destroy(context);
  // What lws closes on the loop finishes on it.
  ev_run(g_loop, EVRUN_NOWAIT);
  ev_loop_destroy(g_loop);
  g_loop = nullptr;
  g_context = nullptr;
  g_gateway = nullptr;
  // What lws closed as it went is gone; the magazines are reaped.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return 0;
}

// Often while something waits on a deadline (a magazine ending, a dropped
// link, output queued), seldom when every reader just reads: idle readers
// cost no wake-ups.
void Gateway::sweep_cb(lws_sorted_usec_list_t* sul) {
  if (g_gateway == nullptr) return;
  g_gateway->sweep();
  const bool waiting =
      std::any_of(g_gateway->readers_.begin(), g_gateway->readers_.end(), [](const Reader& r) {
        return r.state != Reader::kRunning || (r.conn != nullptr && r.conn->queued > 0);
      });
  g_gateway->sweep_soon_ = waiting;
  lws_sul_schedule(g_context, 0, sul, sweep_cb, waiting ? kSweepUs : kIdleSweepUs);
}

// Only the files the page folder held at start are served, each by its own
// name: no request path reaches the file system.
void Gateway::scan_assets() {
  std::error_code error;
  const fs::path root = options_.assets;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it.depth() > 3) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(error)) continue;
    const std::string name = fs::relative(it->path(), root, error).generic_string();
    if (error || name.empty() || name.find("..") != std::string::npos || name[0] == '.') continue;
    assets_["/" + name] = {it->path().string(), content_type(it->path())};
    if (name == "index.html") assets_["/"] = {it->path().string(), content_type(it->path())};
  }
  const fs::path music = fs::path(options_.issue) / "KEL1.DAT";
  if (fs::is_regular_file(music, error))
    assets_["/issue/KEL1.DAT"] = {music.string(), "application/octet-stream"};
}

std::size_t Gateway::live_readers() const {
  return static_cast<std::size_t>(std::count_if(readers_.begin(), readers_.end(),
                                                [](const Reader& r) { return r.state != Reader::kEnding; }));
}

std::string Gateway::new_token() {
  unsigned char bytes[kTokenChars / 2];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n > 0)
      have += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      break;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// --- HTTP -------------------------------------------------------------------------

int Gateway::on_http(lws* wsi, Pss* pss, const char* path) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    if (lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  const std::string_view route = path == nullptr ? "/" : path;
  if (route == "/healthz") {
    const std::size_t live = live_readers();
    const bool full = live >= static_cast<std::size_t>(options_.max_readers);
    const int status = g_stop ? 503 : full ? 503 : 200;
    pss->body_len = std::snprintf(pss->body, sizeof pss->body, "%s %zu of %d readers\n",
                                  g_stop ? "stopping,"
                                  : full ? "full,"
                                         : "ok,",
                                  live, options_.max_readers);
    pss->body_sent = false;
    unsigned char buffer[LWS_PRE + 512];
    unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
    if (lws_add_http_common_headers(wsi, static_cast<unsigned>(status), "text/plain; charset=utf-8",
                                    static_cast<lws_filepos_t>(pss->body_len), &p, end) ||
        lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("cache-control:"),
                                    reinterpret_cast<const unsigned char*>("no-store"), 8, &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
      return 1;
    lws_callback_on_writable(wsi);
    return 0;
  }
  const auto it = assets_.find(std::string(route));
  if (it == assets_.end()) {
    if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  const std::string& headers = route == "/" || route == "/index.html" ? page_headers_
                               : route == "/issue/KEL1.DAT"           ? music_headers_
                                                                      : asset_headers_;
  const int n = lws_serve_http_file(wsi, it->second.file.c_str(), it->second.type.c_str(), headers.c_str(),
                                    static_cast<int>(headers.size()));
  if (n < 0 || (n > 0 && lws_http_transaction_completed(wsi))) return -1;
  return 0;
}

// A browser names the page a websocket comes from; another site's page may
// not drive a reader's magazine. Clients that are no browser send no Origin.
bool Gateway::origin_allowed(lws* wsi) {
  if (options_.any_origin) return true;
  const std::string origin = lower(header_value(wsi, WSI_TOKEN_ORIGIN));
  if (origin.empty()) return true;
  if (!options_.origins.empty()) {
    return std::any_of(options_.origins.begin(), options_.origins.end(),
                       [&](const std::string& allowed) { return lower(allowed) == origin; });
  }
  const std::string host = lower(header_value(wsi, WSI_TOKEN_HOST));
  return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
}

// --- the websocket ----------------------------------------------------------------

int Gateway::on_socket(lws* wsi, lws_callback_reasons reason, Pss* pss, void* in, std::size_t len) {
  switch (reason) {
    case LWS_CALLBACK_HTTP: return on_http(wsi, pss, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      if (pss == nullptr || pss->body_sent) break;
      {
        unsigned char buffer[LWS_PRE + sizeof pss->body];
        std::memcpy(buffer + LWS_PRE, pss->body, static_cast<std::size_t>(pss->body_len));
        pss->body_sent = true;
        if (lws_write(wsi, buffer + LWS_PRE, static_cast<std::size_t>(pss->body_len), LWS_WRITE_HTTP_FINAL) <
            0)
          return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
      }
    case LWS_CALLBACK_HTTP_FILE_COMPLETION: return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      const std::string uri = header_value(wsi, WSI_TOKEN_GET_URI);
      if (uri != "/ws") return 1;
      if (!origin_allowed(wsi)) {
        say("refused a websocket from origin %s", header_value(wsi, WSI_TOKEN_ORIGIN).c_str());
        lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, "This page may not open the magazine.");
        return 1;
      }
      return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
      auto* conn = new Conn;
      conn->wsi = wsi;
      pss->conn = conn;
      char peer[64] = "";
      lws_get_peer_simple(wsi, peer, sizeof peer);
      conn->peer = peer;
      const int on = 1;
      ::setsockopt(lws_get_socket_fd(wsi), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // The page says its size first; one that does not is closed.
      lws_set_timeout(wsi, static_cast<pending_timeout>(PENDING_TIMEOUT_USER_REASON_BASE + 1),
                      options_.hello_seconds);
      return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
      Conn* conn = pss->conn;
      if (conn == nullptr) return -1;
      if (conn->close_code != 0) return 0;  // closing: nothing more is taken
      if (!lws_frame_is_binary(wsi)) {
        close_with(*conn, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE, "binary messages only", true);
        return 0;
      }
      if (lws_is_first_fragment(wsi)) {
        conn->message.clear();
        conn->too_long = false;
      }
      if (conn->message.size() + len > kMaxMessage) conn->too_long = true;
      if (conn->too_long) {
        close_with(*conn, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, "message too large", true);
        return 0;
      }
      conn->message.append(static_cast<const char*>(in), len);
      if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
      std::string message;
      message.swap(conn->message);
      return on_message(*conn, message);
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
      Conn* conn = pss->conn;
      if (conn == nullptr) return -1;
      for (int n = 0; n < 16 && !conn->out.empty() && !lws_send_pipe_choked(wsi); ++n) {
        std::string& m = conn->out.front();
        const std::size_t size = m.size() - LWS_PRE;
        if (lws_write(wsi, reinterpret_cast<unsigned char*>(m.data()) + LWS_PRE, size, LWS_WRITE_BINARY) <
            static_cast<int>(size))
          return -1;
        conn->queued -= size;
        conn->out.pop_front();
        conn->progress = Clock::now();
      }
      if (!conn->out.empty()) {
        lws_callback_on_writable(wsi);
      } else if (conn->close_code != 0) {
        lws_close_reason(wsi, static_cast<lws_close_status>(conn->close_code),
                         reinterpret_cast<unsigned char*>(conn->close_reason.data()),
                         conn->close_reason.size());
        return -1;
      }
      if (conn->reader != nullptr && conn->reader->paused && conn->queued < kLowWater)
        pause(*conn->reader, false);
      return 0;
    }
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      if (pss->conn != nullptr && len >= 2) {
        const auto* bytes = static_cast<const unsigned char*>(in);
        pss->conn->peer_code = (bytes[0] << 8) | bytes[1];
      }
      return 0;
    case LWS_CALLBACK_CLOSED: {
      Conn* conn = pss->conn;
      pss->conn = nullptr;
      if (conn == nullptr) return 0;
      if (Reader* r = conn->reader) {
        r->conn = nullptr;
        // The page went (closed, reloaded, left) or we closed it for a fault:
        // the magazine goes too. A link that dropped keeps it a while.
        const bool left = conn->peer_code == 1000 || conn->peer_code == 1001;
        // lws closed it for a protocol fault (bad frames) when it has a
        // close of its own to send; a link that just went has none.
        const bool fault = conn->peer_code == 0 && lws_get_close_length(wsi) >= 2;
        if (r->state == Reader::kRunning) {
          if (left || fault || conn->end_reader || options_.grace_seconds == 0 || r->pty == nullptr)
            hang_up(*r);
          else
            detach(*r);
        }
      }
      delete conn;
      return 0;
    }
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
      if (g_stop && g_loop != nullptr) ev_break(g_loop, EVBREAK_ALL);
      return 0;
    default: break;
  }
  return lws_callback_http_dummy(wsi, reason, pss, in, len);
}

void Gateway::close_with(Conn& conn, int code, std::string reason, bool end_reader) {
  if (conn.close_code != 0) return;
  if (conn.reader != nullptr && end_reader) say("reader %lu: closed: %s", conn.reader->id, reason.c_str());
  conn.close_code = code;
  conn.close_reason = std::move(reason);
  conn.end_reader = end_reader;
  // What waits is not sent: the close goes next.
  if (end_reader) {
    conn.out.clear();
    conn.queued = 0;
  }
  lws_callback_on_writable(conn.wsi);
}

bool Gateway::read_size(std::string_view bytes, winsize& size, std::string& why) {
  const unsigned cols = get_u16(bytes, 0), rows = get_u16(bytes, 2);
  const unsigned cell_w = get_u16(bytes, 4), cell_h = get_u16(bytes, 6);
  if (cols < 1 || rows < 1 || cols > kMaxCols || rows > kMaxRows) {
    why = "screen size " + std::to_string(cols) + "x" + std::to_string(rows) + " out of range";
    return false;
  }
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  // The screen in pixels, from the cell size the page measured (fractional:
  // a 9.63 px cell makes 770 px for 80 columns, not 800), never past what a
  // winsize holds; an unknown cell size reports none.
  const unsigned long width = static_cast<unsigned long>(cols) * cell_w / 100;
  const unsigned long height = static_cast<unsigned long>(rows) * cell_h / 100;
  size.ws_xpixel = static_cast<unsigned short>(std::min(width, 65535ul));
  size.ws_ypixel = static_cast<unsigned short>(std::min(height, 65535ul));
  if (cell_w == 0 || cell_h == 0) size.ws_xpixel = size.ws_ypixel = 0;
  return true;
}

int Gateway::on_message(Conn& conn, std::string_view message) {
  if (message.empty()) {
    close_with(conn, LWS_CLOSE_STATUS_POLICY_VIOLATION, "empty message", true);
    return 0;
  }
  const unsigned char kind = static_cast<unsigned char>(message[0]);
  const std::string_view body = message.substr(1);
  if (!conn.hello) {
    winsize size{};
    std::string why;
    if (kind != kHello || (body.size() != 8 && body.size() != 8 + kTokenChars)) {
      close_with(conn, LWS_CLOSE_STATUS_POLICY_VIOLATION, "the first message must be hello", true);
      return 0;
    }
    if (!read_size(body, size, why)) {
      close_with(conn, LWS_CLOSE_STATUS_POLICY_VIOLATION, why, true);
      return 0;
    }
    conn.hello = true;
    lws_set_timeout(conn.wsi, NO_PENDING_TIMEOUT, 0);
    begin(conn, size, body.substr(8));
    return 0;
  }
  Reader* r = conn.reader;
  switch (kind) {
    case kKeys:
      if (r == nullptr || r->state != Reader::kRunning) return 0;
      r->input.append(body);
      write_input(*r);
      return 0;
    case kSize: {
      winsize size{};
      std::string why;
      if (body.size() != 8) {
        close_with(conn, LWS_CLOSE_STATUS_POLICY_VIOLATION, "a size message is 9 bytes", true);
        return 0;
      }
      if (!read_size(body, size, why)) {
        close_with(conn, LWS_CLOSE_STATUS_POLICY_VIOLATION, why, true);
        return 0;
      }
      if (r != nullptr && r->state == Reader::kRunning) resize(*r, size, false);
      return 0;
    }
    default:
      close_with(conn, LWS_CLOSE_STATUS_POLICY_VIOLATION, "unknown message kind " + std::to_string(kind),
                 true);
      return 0;
  }
}

void Gateway::begin(Conn& conn, const winsize& size, std::string_view token) {
  // Back to the same magazine: a token of one whose link dropped.
  if (token.size() == static_cast<std::size_t>(kTokenChars)) {
    for (Reader& r : readers_) {
      if (r.state != Reader::kDetached || r.token != token) continue;
      r.state = Reader::kRunning;
      r.conn = &conn;
      conn.reader = &r;
      // A fresh token each time: one seen on a dropped link is spent.
      r.token = new_token();
      std::string session(1, '\1');
      session += r.token;
      queue(conn, kSession, session);
      // The page starts its player afresh: the music from the first record.
      if (r.sound_log_lost) {
        r.sound_cut = true;
      } else if (!r.sound_log.empty()) {
        const auto age =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.sound_at).count();
        const auto ms = static_cast<std::uint32_t>(std::min<long long>(age, 0xffffffffLL));
        const char be[4] = {static_cast<char>(ms >> 24), static_cast<char>(ms >> 16),
                            static_cast<char>(ms >> 8), static_cast<char>(ms)};
        queue(conn, kSoundFromStart, std::string_view(be, 4));
        queue(conn, kSound, r.sound_log);
      }
      pause(r, false);
      resize(r, size, true);
      say("reader %lu: back after %.1f s", r.id,
          std::chrono::duration<double>(Clock::now() - r.detached_at).count());
      return;
    }
  }
  if (live_readers() >= static_cast<std::size_t>(options_.max_readers)) {
    queue(conn, kFull, {});
    close_with(conn, static_cast<int>(1013), "the reading room is full", false);
    say("refused a reader from %s: %zu readers already", conn.peer.c_str(), live_readers());
    return;
  }
  Reader& r = readers_.emplace_back();
  r.id = next_id_++;
  r.size = size;
  r.token = new_token();
  if (!start_magazine(r)) {
    readers_.pop_back();
    queue(conn, kEnded, {});
    close_with(conn, LWS_CLOSE_STATUS_UNEXPECTED_CONDITION, "the magazine could not start", false);
    return;
  }
  r.conn = &conn;
  conn.reader = &r;
  std::string session(1, '\0');
  session += r.token;
  queue(conn, kSession, session);
  say("reader %lu from %s: magazine %d at %dx%d", r.id, conn.peer.c_str(), r.pid, size.ws_col, size.ws_row);
}

bool Gateway::start_magazine(Reader& r) {
  int sound[2] = {-1, -1};
  if (options_.sound && ::pipe2(sound, O_CLOEXEC) != 0) return false;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &r.size);
  if (pid < 0) {
    if (sound[0] >= 0) ::close(sound[0]), ::close(sound[1]);
    return false;
  }
  if (pid == 0) {
    // The ssh room's environment, nothing of ours: a cleared one.
    std::vector<std::string> env = {
        "TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=kelmarith-web", "LANG=C.UTF-8", "HOME=/",
        "PATH=/usr/bin:/bin"};
    if (sound[1] >= 0) {
      if (sound[1] == 3)
        ::fcntl(3, F_SETFD, 0);
      else if (::dup2(sound[1], 3) < 0)
        ::_exit(127);
      env.emplace_back("KEL_SOUND_FD=3");
    } else {
      env.emplace_back("KEL_SOUNDCARD=none");
    }
    ::close_range(sound[1] >= 0 ? 4 : 3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signo : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) std::signal(signo, SIG_DFL);
    if (::chdir("/") != 0) ::_exit(127);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(options_.magazine.c_str()), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  r.pid = pid;
  r.master = master;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  lws_sock_file_fd_type fd;
  fd.filefd = master;
  r.pty = lws_adopt_descriptor_vhost(vhost_, LWS_ADOPT_RAW_FILE_DESC, fd, kFileProtocol, nullptr);
  if (r.pty == nullptr) {
    ::close(master);
    r.master = -1;
  } else {
    lws_set_opaque_user_data(r.pty, &r);
  }
  if (sound[0] >= 0) {
    ::close(sound[1]);
    ::fcntl(sound[0], F_SETFL, ::fcntl(sound[0], F_GETFL) | O_NONBLOCK);
    r.sound = sound[0];
    fd.filefd = sound[0];
    r.snd = lws_adopt_descriptor_vhost(vhost_, LWS_ADOPT_RAW_FILE_DESC, fd, kFileProtocol, nullptr);
    if (r.snd == nullptr) {
      ::close(sound[0]);
      r.sound = -1;
    } else {
      lws_set_opaque_user_data(r.snd, &r);
    }
  }
  if (r.pty == nullptr) {
    // No terminal to read: the reader goes, its sound pipe with it.
    if (r.snd != nullptr) {
      lws_set_opaque_user_data(r.snd, nullptr);
      lws_set_timeout(r.snd, static_cast<pending_timeout>(PENDING_TIMEOUT_USER_REASON_BASE + 3),
                      LWS_TO_KILL_ASYNC);
      r.snd = nullptr;
    }
    kill_session(pid, SIGKILL);
    r.state = Reader::kEnding;
    return false;
  }
  return true;
}

void Gateway::queue(Conn& conn, unsigned char kind, std::string_view bytes) {
  std::string m(LWS_PRE, '\0');
  m.reserve(LWS_PRE + 1 + bytes.size());
  m.push_back(static_cast<char>(kind));
  m.append(bytes);
  if (conn.out.empty()) {
    conn.progress = Clock::now();
    soon();
  }
  conn.queued += m.size() - LWS_PRE;
  conn.out.push_back(std::move(m));
  lws_callback_on_writable(conn.wsi);
}

void Gateway::pause(Reader& r, bool on) {
  if (r.paused == on) return;
  r.paused = on;
  if (r.pty != nullptr) lws_rx_flow_control(r.pty, on ? 0 : 1);
  if (r.snd != nullptr) lws_rx_flow_control(r.snd, on ? 0 : 1);
}

void Gateway::write_input(Reader& r) {
  while (!r.input.empty() && r.master >= 0) {
    const ssize_t n = ::write(r.master, r.input.data(), r.input.size());
    if (n > 0) {
      r.input.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!r.input.empty() && r.pty != nullptr) lws_callback_on_writable(r.pty);
  // A page typing faster than the magazine reads is held at its socket.
  const bool block = r.input.size() > kMaxInput;
  if (block != r.input_blocked && r.conn != nullptr) {
    r.input_blocked = block;
    lws_rx_flow_control(r.conn->wsi, block ? 0 : 1);
  }
}

void Gateway::resize(Reader& r, const winsize& size, bool redraw) {
  const bool same = size.ws_col == r.size.ws_col && size.ws_row == r.size.ws_row &&
                    size.ws_xpixel == r.size.ws_xpixel && size.ws_ypixel == r.size.ws_ypixel;
  r.size = size;
  if (r.master < 0) return;
  if (!same) ::ioctl(r.master, TIOCSWINSZ, &r.size);  // the kernel tells the foreground group
  if (same && redraw) {
    // A page back after a dropped link starts blank: a resize's redraw.
    const pid_t group = ::tcgetpgrp(r.master);
    ::kill(group > 0 ? -group : -r.pid, SIGWINCH);
  }
}

void Gateway::hang_up(Reader& r) {
  if (r.state == Reader::kEnding) return;
  r.state = Reader::kEnding;
  r.hung_up_at = Clock::now();
  if (!r.reaped) kill_session(r.pid, SIGHUP);
  // Read on to the end: what is left goes nowhere.
  pause(r, false);
  soon();
  say("reader %lu: magazine %d ended (page gone)", r.id, r.pid);
}

void Gateway::keep_sound(Reader& r, std::string_view bytes) {
  r.sound_at = Clock::now();
  if (r.sound_log_lost) return;
  if (r.sound_log.size() + bytes.size() > kSoundKept) {
    r.sound_log_lost = true;
    std::string().swap(r.sound_log);
    say("reader %lu: more than %zu bytes of sound records; a page that comes back plays no music", r.id,
        kSoundKept);
    return;
  }
  r.sound_log.append(bytes);
}

void Gateway::detach(Reader& r) {
  r.state = Reader::kDetached;
  r.detached_at = Clock::now();
  pause(r, true);
  // The sound pipe is still read: what the music does meanwhile (a fade, a
  // stop) is kept for the page's return, stamped when it happened.
  if (r.snd != nullptr) lws_rx_flow_control(r.snd, 1);
  soon();
  say("reader %lu: link dropped, magazine %d kept for %d s", r.id, r.pid, options_.grace_seconds);
}

void Gateway::magazine_gone(Reader& r) {
  if (r.state == Reader::kDetached) r.state = Reader::kEnding;
  if (r.conn != nullptr && r.state == Reader::kRunning) {
    queue(*r.conn, kEnded, {});
    close_with(*r.conn, LWS_CLOSE_STATUS_NORMAL, "the magazine has ended", false);
  }
  if (r.state != Reader::kEnding) {
    r.state = Reader::kEnding;
    r.hung_up_at = Clock::now();
    say("reader %lu: magazine %d ended", r.id, r.pid);
  }
  soon();
}

int Gateway::on_file(lws* wsi, lws_callback_reasons reason, void*, std::size_t) {
  auto* r = static_cast<Reader*>(lws_get_opaque_user_data(wsi));
  if (r == nullptr) return 0;
  const bool is_pty = wsi == r->pty;
  const int fd = is_pty ? r->master : r->sound;
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      char buffer[kReadChunk];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
      if (n <= 0) return -1;  // the magazine's side is closed
      if (!is_pty) {
        keep_sound(*r, std::string_view(buffer, static_cast<std::size_t>(n)));
        if (r->sound_cut) return 0;
      }
      if (r->conn != nullptr && r->state == Reader::kRunning && r->conn->close_code == 0) {
        queue(*r->conn, is_pty ? kOutput : kSound, std::string_view(buffer, static_cast<std::size_t>(n)));
        if (r->conn->queued > kHighWater) pause(*r, true);
      }
      return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      if (is_pty) write_input(*r);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (is_pty) {
        // The last lines (the farewell) may wait behind the hang-up.
        char buffer[kReadChunk];
        ssize_t n;
        while (r->conn != nullptr && r->state == Reader::kRunning &&
               (n = ::read(fd, buffer, sizeof buffer)) > 0)
          queue(*r->conn, kOutput, std::string_view(buffer, static_cast<std::size_t>(n)));
        r->pty = nullptr;
        r->master = -1;
        magazine_gone(*r);
      } else {
        r->snd = nullptr;
        r->sound = -1;
      }
      lws_set_opaque_user_data(wsi, nullptr);
      return 0;
    default: return 0;
  }
}

void Gateway::sweep() {
  // Every child that ended, the magazines' and orphaned viewers'.
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    for (Reader& r : readers_)
      if (r.pid == pid) r.reaped = true;
  }
  const auto now = Clock::now();
  for (auto it = readers_.begin(); it != readers_.end();) {
    Reader& r = *it;
    if (r.state == Reader::kDetached && now - r.detached_at > std::chrono::seconds(options_.grace_seconds)) {
      say("reader %lu: did not come back", r.id);
      hang_up(r);
    }
    if (r.state == Reader::kEnding && now - r.hung_up_at > kKillAfter && (r.pty != nullptr || !r.reaped)) {
      // The session ends whatever it does with the hang-up.
      kill_session(r.pid, SIGKILL);
    }
    if (Conn* conn = r.conn; conn != nullptr && conn->close_code == 0 && conn->queued > 0 &&
                             now - conn->progress > std::chrono::seconds(options_.stall_seconds)) {
      say("reader %lu: took no output for %d s, closed", r.id, options_.stall_seconds);
      conn->end_reader = true;
      conn->close_code = LWS_CLOSE_STATUS_POLICY_VIOLATION;
      lws_set_timeout(conn->wsi, static_cast<pending_timeout>(PENDING_TIMEOUT_USER_REASON_BASE + 2),
                      LWS_TO_KILL_ASYNC);
      // libwebsockets ends the socket at its next timeout check, up to a
      // second away: the magazine is hung up now, not then.
      hang_up(r);
    }
    if (r.state == Reader::kEnding && r.reaped && r.pty == nullptr && r.snd == nullptr && r.conn == nullptr) {
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Gateway::shut_down() {
  const auto running =
      std::count_if(readers_.begin(), readers_.end(), [](const Reader& r) { return !r.reaped; });
  for (Reader& r : readers_) {
    if (r.conn != nullptr) r.conn->reader = nullptr;
    if (!r.reaped) kill_session(r.pid, SIGHUP);
  }
  const auto deadline = Clock::now() + kKillAfter;
  auto all_reaped = [&] {
    return std::all_of(readers_.begin(), readers_.end(), [](const Reader& r) { return r.reaped; });
  };
  while (!all_reaped() && Clock::now() < deadline) {
    pid_t pid;
    while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0)
      for (Reader& r : readers_)
        if (r.pid == pid) r.reaped = true;
    ::usleep(10000);
  }
  for (Reader& r : readers_) {
    if (r.reaped) continue;
    kill_session(r.pid, SIGKILL);
    ::waitpid(r.pid, nullptr, 0);
    r.reaped = true;
  }
  for (Reader& r : readers_) {
    if (r.pty != nullptr) lws_set_opaque_user_data(r.pty, nullptr);
    if (r.snd != nullptr) lws_set_opaque_user_data(r.snd, nullptr);
  }
  say("stopped: %ld magazines ended", static_cast<long>(running));
}

}  // namespace

int serve(const Options& options) {
  g_quiet = options.quiet;
  Gateway gateway(options);
  return gateway.run();
}

}  // namespace web
