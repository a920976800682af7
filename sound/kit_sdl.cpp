// SDL for the kit: the audio and event subsystems started once and counted,
// with every library message kept off the terminal, and the device-removal
// events SDL queues when an output goes away.
//
// SDL logs through its log function and ALSA prints through its error
// handler, both to stderr by default; a terminal program must not let either
// reach the screen, so both are replaced before SDL touches a driver. SDL's
// own SIGINT/SIGTERM handlers are refused: the console owns those signals.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <mutex>
#include <set>

#include "sound/kit_internal.h"

namespace kit::sdl {
namespace {

std::mutex g_mutex;
int g_users = 0;
std::set<SDL_AudioDeviceID> g_removed;

void quiet_sdl_log(void*, int, SDL_LogPriority, const char*) {}

extern "C" void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void silence_libraries() {
  SDL_LogSetOutputFunction(quiet_sdl_log, nullptr);
  snd_lib_error_set_handler(quiet_alsa_error);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "KELMARITH Magazine");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
}

}  // namespace

bool acquire() {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) {
    silence_libraries();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) return false;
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
  if (device != 0) SDL_CloseAudioDevice(device);
  release();
  return device != 0;
}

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
