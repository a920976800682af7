// kelmarith-web's server: the page over HTTP and, per websocket, one
// magazine on its own pseudo-terminal.
//
// Messages on the websocket are binary; the first byte says what follows.
// Page to gateway:
//   0x00 keys: bytes for the magazine's terminal
//   0x01 size: cols, rows (u16 each), cell width and height in 1/100 px (u16
//        each), all big-endian
//   0x02 hello: as size, then optionally the 32-character token of a
//        magazine to return to; the first message, and only the first
// Gateway to page:
//   0x00 terminal output, 0x01 the magazine's sound-kit records
//   0x02 session: one byte (1 when back in the same magazine, else 0), then
//        the token that returns this reader to it after a dropped link
//   0x03 the magazine has ended (the socket closes next)
//   0x04 the room is full (the socket closes next)
//   0x05 sound from the start: sent when a reader comes back to its
//        magazine, before all of that magazine's sound-kit records from the
//        first (one 0x01 message); a u32, big-endian, the milliseconds since
//        the newest of them was read, so the page's player, started afresh,
//        can catch up to where the magazine's music is now
#pragma once

#include <cstddef>

#include "web/options.h"

namespace web {

inline constexpr unsigned char kKeys = 0x00, kSize = 0x01, kHello = 0x02;
inline constexpr unsigned char kOutput = 0x00, kSound = 0x01, kSession = 0x02, kEnded = 0x03, kFull = 0x04,
                               kSoundFromStart = 0x05;

// A message from the page is at most this long; a longer one closes the socket (1009).
inline constexpr std::size_t kMaxMessage = 4096;
// Output waiting for one reader's socket: past the high mark the magazine's
// terminal is not read until the queue is back under the low mark.
inline constexpr std::size_t kHighWater = 128 * 1024;
inline constexpr std::size_t kLowWater = 32 * 1024;
// Keys waiting for a magazine that does not read them: past this the socket
// is not read.
inline constexpr std::size_t kMaxInput = 64 * 1024;
// A magazine's sound-kit records kept for a page that comes back (a few
// kilobytes in a whole reading). Past this they are no longer kept: a page
// that comes back after that plays no music.
inline constexpr std::size_t kSoundKept = 64 * 1024;
// The largest screen a page may ask for.
inline constexpr int kMaxCols = 1000, kMaxRows = 1000;

// Serves until SIGTERM or SIGINT; every magazine is ended before it returns.
// Returns the exit status.
int serve(const Options& options);

}  // namespace web
