// The web room's settings: what kelmarith-web serves, where it listens and
// the limits it keeps, read from its command line.
#pragma once

#include <string>
#include <vector>

namespace web {

struct Options {
  std::string host = "127.0.0.1";  // the address to listen on (an IPv4 or IPv6 literal)
  int port = 8080;
  std::string magazine;  // the magazine program each reader gets
  std::string assets;    // the page and its scripts
  std::string issue;     // the issue folder (KEL1.DAT for the page's music)
  // Origins a websocket may come from ("https://host[:port]"); empty: the
  // page's own (the Origin must name the Host the request was sent to).
  std::vector<std::string> origins;
  bool any_origin = false;
  int max_readers = 200;
  int grace_seconds = 30;  // a dropped link keeps its magazine this long
  int stall_seconds = 20;  // a socket that takes nothing this long while output waits is closed
  int hello_seconds = 10;  // a socket that does not say its size this soon is closed
  bool sound = true;       // hand each magazine a sound descriptor
  bool quiet = false;      // no line per reader on standard error
};

// Reads the command line into `out`. Returns 0 to go on, otherwise the exit
// status (0 after --help or --version, 2 after a usage error, said on
// standard error).
int parse_options(int argc, char** argv, Options& out, bool& stop);

// Fills in the defaults that depend on where the program is: the installed
// magazine, issue and page next to the gateway, or else the build's.
void default_paths(Options& options);

}  // namespace web
