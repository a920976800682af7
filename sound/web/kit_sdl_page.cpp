// The page has no SDL: its kit runs only under the manual clock, where the
// output device plays into a capture and SDL is never asked for a device.
// Starting "SDL" succeeds so the drivers come up; nothing else is called.
#include "sound/kit_internal.h"

namespace kit::sdl {

const Library& lib() {
  static const Library none{};
  return none;
}
bool acquire() { return true; }
void release() {}
bool probe_output() { return false; }
bool take_removed(SDL_AudioDeviceID) { return false; }
void log_error(const char*) {}

}  // namespace kit::sdl
