// SDL for the kit: the audio and event subsystems started once and counted,
// with every library message kept off the terminal, and the device-removal
// events SDL queues when an output goes away.
//
// SDL logs through its log function and ALSA prints through its error
// handler; both are pointed at standard error before SDL touches a driver,
// each line marked with the library it came from. The terminal frontend has
// sent standard error to $KEL_LOG (or nowhere), so none of it reaches the
// screen; PulseAudio's client library writes there directly. SDL's own
// SIGINT/SIGTERM handlers are refused: the console owns those signals.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>

#include "sound/kit_internal.h"

namespace kit::sdl {
namespace {

std::mutex g_mutex;
int g_users = 0;
std::set<SDL_AudioDeviceID> g_removed;

void log_sdl(void*, int, SDL_LogPriority, const char* message) { std::fprintf(stderr, "SDL: %s\n", message); }

// ALSA's own default handler's layout, on one line.
extern "C" void log_alsa(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (err != 0)
    std::fprintf(stderr, "ALSA lib %s:%d:(%s) %s: %s\n", file, line, function, text, snd_strerror(err));
  else
    std::fprintf(stderr, "ALSA lib %s:%d:(%s) %s\n", file, line, function, text);
}

void route_library_messages() {
  SDL_LogSetOutputFunction(log_sdl, nullptr);
  SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_INFO);
  snd_lib_error_set_handler(log_alsa);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "KELMARITH Magazine");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
}

}  // namespace

bool acquire() {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) {
    route_library_messages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
      log_error("cannot start the audio subsystem");
      return false;
    }
  }
  ++g_users;
  return true;
}

void release() {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) return;
  if (--g_users == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
    g_removed.clear();
  }
}

bool probe_output() {
  if (!acquire()) return false;
  SDL_AudioSpec want{};
  want.freq = 22050;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = nullptr;  // queued audio: nothing is ever queued, so it stays silent
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (device != 0)
    SDL_CloseAudioDevice(device);
  else
    log_error("no sound output");
  release();
  return device != 0;
}

void log_error(const char* what) { std::fprintf(stderr, "SDL: %s: %s\n", what, SDL_GetError()); }

bool take_removed(SDL_AudioDeviceID device) {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) return false;
  SDL_Event events[16];
  int got = 0;
  while ((got = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) > 0) {
    for (int i = 0; i < got; ++i)
      if (events[i].type == SDL_AUDIODEVICEREMOVED && events[i].adevice.iscapture == 0)
        g_removed.insert(events[i].adevice.which);
  }
  return g_removed.erase(device) > 0;
}

}  // namespace kit::sdl
