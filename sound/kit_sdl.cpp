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
//
// SDL is loaded here, at the kit's first start, not when the program starts
// (and ALSA, only to set its handler; SDL's own ALSA driver loads the same
// library): a silent reader does without both.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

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

constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";
constexpr const char* kAlsaLibrary = "libasound.so.2";

Library g_library{};

template <class Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) std::fprintf(stderr, "SDL: %s has no %s\n", kSdlLibrary, name);
  return function != nullptr;
}

// Loads SDL once; false (and a line on standard error) when it cannot.
bool load_sdl() {
  static const bool loaded = []() -> bool {
    void* library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "SDL: cannot load %s: %s\n", kSdlLibrary, dlerror());
      return false;
    }
    Library& l = g_library;
    bool found = find(library, "SDL_InitSubSystem", l.InitSubSystem);
    found = find(library, "SDL_QuitSubSystem", l.QuitSubSystem) && found;
    found = find(library, "SDL_SetHint", l.SetHint) && found;
    found = find(library, "SDL_LogSetOutputFunction", l.LogSetOutputFunction) && found;
    found = find(library, "SDL_LogSetPriority", l.LogSetPriority) && found;
    found = find(library, "SDL_GetError", l.GetError) && found;
    found = find(library, "SDL_PeepEvents", l.PeepEvents) && found;
    found = find(library, "SDL_OpenAudioDevice", l.OpenAudioDevice) && found;
    found = find(library, "SDL_CloseAudioDevice", l.CloseAudioDevice) && found;
    found = find(library, "SDL_PauseAudioDevice", l.PauseAudioDevice) && found;
    found = find(library, "SDL_GetAudioDeviceStatus", l.GetAudioDeviceStatus) && found;
    return found;
  }();
  return loaded;
}

using AlsaStrerror = const char* (*)(int);
AlsaStrerror g_alsa_strerror = nullptr;

void log_sdl(void*, int, SDL_LogPriority, const char* message) { std::fprintf(stderr, "SDL: %s\n", message); }

// ALSA's own default handler's layout, on one line.
extern "C" void log_alsa(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (err != 0)
    std::fprintf(stderr, "ALSA lib %s:%d:(%s) %s: %s\n", file, line, function, text,
                 g_alsa_strerror != nullptr ? g_alsa_strerror(err) : "error");
  else
    std::fprintf(stderr, "ALSA lib %s:%d:(%s) %s\n", file, line, function, text);
}

// ALSA's handler, when there is an ALSA to load (SDL then finds the same
// library, with the handler set).
void route_alsa_messages() {
  static const bool routed = []() -> bool {
    void* alsa = dlopen(kAlsaLibrary, RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return false;
    using SetHandler = int (*)(snd_lib_error_handler_t);
    const auto set_handler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    g_alsa_strerror = reinterpret_cast<AlsaStrerror>(dlsym(alsa, "snd_strerror"));
    return set_handler != nullptr && set_handler(log_alsa) == 0;
  }();
  (void)routed;
}

void route_library_messages() {
  const Library& l = g_library;
  l.LogSetOutputFunction(log_sdl, nullptr);
  l.LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_INFO);
  route_alsa_messages();
  l.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  l.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "KELMARITH Magazine");
  l.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
}

}  // namespace

const Library& lib() { return g_library; }

bool acquire() {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) {
    if (!load_sdl()) return false;
    route_library_messages();
    if (g_library.InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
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
    g_library.QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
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
  const SDL_AudioDeviceID device =
      g_library.OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (device != 0)
    g_library.CloseAudioDevice(device);
  else
    log_error("no sound output");
  release();
  return device != 0;
}

void log_error(const char* what) {
  std::fprintf(stderr, "SDL: %s: %s\n", what,
               g_library.GetError != nullptr ? g_library.GetError() : "not loaded");
}

bool take_removed(SDL_AudioDeviceID device) {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) return false;
  SDL_Event events[16];
  int got = 0;
  while ((got = g_library.PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED,
                                     SDL_AUDIODEVICEREMOVED)) > 0) {
    for (int i = 0; i < got; ++i)
      if (events[i].type == SDL_AUDIODEVICEREMOVED && events[i].adevice.iscapture == 0)
        g_removed.insert(events[i].adevice.which);
  }
  return g_removed.erase(device) > 0;
}

}  // namespace kit::sdl
