// The sound kit's inner parts, shared by the kit_*.cpp files: the heap, the
// timer service, the output device over SDL, the two channel devices (the
// software mixer and the wave-table card), the channel interface and the
// module player. The kit's operations (kit.h) are thin calls into these.
//
// Threads: the program's thread calls the operations; the timer thread runs
// the added routines (ampInterrupt, gusInterrupt); SDL's audio thread drains
// the output buffers. Each part guards its own state. Locks nest in one
// order only: player, then channel device (mixer or card), then output
// device, then output buffer; SDL's thread takes the output buffer's alone.
// The channel interface, the heap and SDL's event queue are never held while
// another lock is taken. SDL's thread takes the timer's lock alone too, to
// wake the timer thread after a callback (TimerService::poke), and may wait
// on the output buffer for a moment (Output::wait_for_sound).
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sound/kit.h"
#include "sound/kit_calls.h"

namespace kit {

constexpr std::uint32_t kTimerClockHz = 1193182;

// --- SDL: quiet start-up, device-removal events ------------------------------

namespace sdl {
// SDL's functions the kit calls, from the library as the kit's start-up
// loads it (acquire): a reader who says no to sound never maps SDL nor the
// fifty libraries it needs.
struct Library {
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_LogSetOutputFunction) LogSetOutputFunction;
  decltype(&SDL_LogSetPriority) LogSetPriority;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_PeepEvents) PeepEvents;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
};
// Valid once acquire() has succeeded.
const Library& lib();
// Starts SDL's audio and event subsystems (counted), sending SDL's and
// ALSA's messages to standard error first. False when SDL cannot be loaded
// or no audio driver starts.
bool acquire();
void release();
// True when SDL can open the system's default output.
bool probe_output();
// True (once) when SDL reported `device` removed since the last call.
bool take_removed(SDL_AudioDeviceID device);
// Writes "SDL: what: SDL's last error" to standard error.
void log_error(const char* what);
}  // namespace sdl

// --- heap of real-mode memory ------------------------------------------------

class Heap {
 public:
  static constexpr std::uint32_t kStart = 0x20000;  // first linear address handed out
  static constexpr std::uint32_t kEnd = 0xA0000;    // end of real-mode memory

  ~Heap();
  void* allocate(std::uint32_t size);
  void release(void* block);
  RealAddress real_address(const void* byte) const;
  // The host bytes at [linear, linear + size) when one block holds them all.
  std::uint8_t* resolve(std::uint32_t linear, std::uint32_t size) const;
  std::size_t free_bytes() const;
  void reset();

 private:
  struct Block {
    std::uint32_t linear = 0;      // address of the first byte
    std::uint32_t span_start = 0;  // paragraph-aligned span, header included
    std::uint32_t span_bytes = 0;
    std::uint32_t size = 0;
    std::uint8_t* host = nullptr;
  };
  const Block* block_holding(const void* byte) const;

  mutable std::mutex mutex_;
  std::map<std::uint32_t, Block> by_span_;                // keyed by span_start
  std::map<const std::uint8_t*, std::uint32_t> by_host_;  // host start -> span_start
};

// --- timer service ---------------------------------------------------------------

class TimerService {
 public:
  ~TimerService();
  int init();
  void close();
  int add(void (*routine)(), std::uint16_t count);
  std::uint16_t rate() const;
  bool running() const;
  // An output device took a callback's worth of sound from its buffer: the
  // thread wakes and runs every tick that is due, so the buffer is topped up
  // right after each callback and the thread need not wake for every tick.
  // Called from SDL's audio thread.
  void poke();

  // Tests drive a manual clock instead of the thread.
  void set_manual(bool on);
  bool manual() const { return manual_.load(); }
  void advance_ms(unsigned ms);
  std::uint64_t manual_now() const { return manual_now_.load(); }  // timer clock ticks
  // Manual clock: moves time on to `ticks` (nothing when that has passed).
  void advance_to(std::uint64_t ticks);
  // The clock the kit's calls are stamped with: ticks since init, on the
  // manual clock when that runs, 0 while the service is down.
  std::uint64_t clock() const;

 private:
  struct Routine {
    void (*fn)();
    std::uint32_t count;
    std::uint64_t next_due;  // in timer clock ticks since start
  };
  void run();
  std::uint64_t now_ticks() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Routine> routines_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  bool poked_ = false;
  std::chrono::steady_clock::time_point poked_at_{};  // the last poke
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> manual_{false};
  std::atomic<std::uint64_t> manual_now_{0};
  std::uint64_t manual_ms_ = 0;
  bool threadless_ = false;  // playing remotely: the calls are stamped, nothing runs
};

// --- output device ---------------------------------------------------------------

struct PcmFormat {
  int rate_hz = 0;
  int channels = 0;
  int bytes_per_sample = 0;  // 1: unsigned 8-bit, 2: signed 16-bit native
  int frame_bytes() const { return channels * bytes_per_sample; }
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

struct OutputStats {
  bool open = false;     // set up (SDL device, manual capture, or remote)
  bool started = false;  // playing
  PcmFormat format;
  SDL_AudioDeviceID device = 0;  // 0 while lost or under the manual clock
  std::uint64_t underruns = 0;
  std::uint64_t reopens = 0;
  std::uint64_t frames_played = 0;
};

// An output buffer of whole frames drained by SDL's default device. When the
// device goes away it is reopened within a second; until then the buffer
// simply stays full and the player waits, so the music goes on where it was.
class Output {
 public:
  ~Output();
  // storage: the buffer's bytes (the caller's), at least one frame.
  bool open(const PcmFormat& format, std::uint8_t* storage, std::size_t bytes);
  void start();
  void close();
  PcmFormat format() const;

  std::size_t room_bytes() const;
  void write(const std::uint8_t* data, std::size_t bytes);
  void flush();
  // The player is producing: from its first write on, a short buffer is an underrun.
  void set_playing(bool playing);
  // Upkeep from the timer thread: notices a lost device and reopens one.
  void service();
  OutputStats stats() const;

  // Manual clock: plays the frames due by timer tick `now` into the capture.
  void drain_manual(std::uint64_t now_ticks);
  std::vector<std::uint8_t> take_capture();

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int len);
  void consume(std::uint8_t* out, std::size_t bytes);
  // In SDL's callback: when the buffer holds less than `bytes` while the
  // music plays, wakes the timer and gives its routines a moment to fill it.
  void wait_for_sound(std::size_t bytes);
  bool open_device_locked();
  void close_device_locked();

  // Buffer (guarded by buffer_mutex_; SDL's thread takes only this lock,
  // and the timer's alone).
  mutable std::mutex buffer_mutex_;
  std::condition_variable written_;  // sound was written, or playing stopped
  std::uint8_t* storage_ = nullptr;
  std::size_t capacity_ = 0;
  PcmFormat buffer_format_{1, 1, 1};
  std::uint64_t write_total_ = 0;
  std::uint64_t read_total_ = 0;
  bool playing_ = false;
  bool primed_ = false;
  std::uint64_t underruns_ = 0;
  std::uint64_t frames_played_ = 0;
  std::vector<std::uint8_t> capture_;

  // Device (guarded by device_mutex_).
  mutable std::mutex device_mutex_;
  PcmFormat format_;
  std::size_t capacity_frames_ = 0;  // the buffer's size, for the callback's
  bool open_ = false;
  bool started_ = false;
  bool manual_ = false;
  bool remote_ = false;  // the calls go to KEL_SOUND_FD: no device, nothing plays here
  SDL_AudioDeviceID device_ = 0;
  std::uint64_t reopens_ = 0;
  unsigned service_calls_ = 0;
  std::chrono::steady_clock::time_point retry_at_;
  std::uint64_t progress_frames_ = 0;  // frames played when last seen moving
  std::chrono::steady_clock::time_point progress_at_;
  std::uint64_t manual_open_ticks_ = 0;
  std::uint64_t manual_frames_ = 0;
};

// --- channel devices -------------------------------------------------------------

// What the channel interface routes channels to and the player renders into.
class ChannelDevice {
 public:
  virtual ~ChannelDevice() = default;
  virtual const char* name() const = 0;
  virtual bool running() const = 0;
  virtual PcmFormat format() const = 0;
  virtual std::size_t room_frames() const = 0;
  // Takes up to `frames` of signed 16-bit frames in format().channels; gives
  // how many it took.
  virtual std::size_t write(const std::int16_t* pcm, std::size_t frames) = 0;
  virtual void flush() = 0;
  // The player stopped: what the device still holds of the music.
  virtual void stop_voices() = 0;
  virtual void set_playing(bool playing) = 0;
  virtual int setup_channels(int count, const std::uint16_t* table) = 0;
  virtual int accept_sample(std::uint32_t length) = 0;
  // Upkeep run by the player's tick (the mixer has no routine of its own).
  virtual void tick_service() {}
  virtual Output* output() = 0;
};

// Amplitudes for the 65 master volumes from a table of 32 volume steps.
class VolumeCurve {
 public:
  VolumeCurve();
  void set_table(const std::uint16_t* table);  // null: the kit's own steps
  std::int32_t gain_q16(int volume) const { return gains_[static_cast<std::size_t>(volume)].load(); }

 private:
  std::array<std::atomic<std::int32_t>, 65> gains_;
};

class Mixer final : public ChannelDevice {
 public:
  int init_device(SDI_INIT driver, const SOUNDCARD* card);
  int init(MCPSTRUCT* mcp);
  int start();
  int set_master_volume(int volume);
  void close();

  const char* name() const override { return "mixer"; }
  bool running() const override;
  PcmFormat format() const override;
  std::size_t room_frames() const override;
  std::size_t write(const std::int16_t* pcm, std::size_t frames) override;
  void flush() override { output_.flush(); }
  // Already mixed sound plays out of the buffer; only mixing stops.
  void stop_voices() override {}
  void set_playing(bool playing) override { output_.set_playing(playing); }
  int setup_channels(int count, const std::uint16_t* table) override;
  int accept_sample(std::uint32_t length) override;
  void tick_service() override { output_.service(); }
  Output* output() override { return &output_; }

 private:
  mutable std::mutex mutex_;
  bool device_started_ = false;
  bool sdl_held_ = false;
  SOUNDCARD card_{};
  bool initialised_ = false;
  PcmFormat format_;
  std::uint8_t* work_ = nullptr;  // in the program's mixing area
  std::size_t work_bytes_ = 0;
  std::atomic<int> master_volume_{64};
  VolumeCurve curve_;
  Output output_;
};

class WaveCard final : public ChannelDevice {
 public:
  static constexpr std::uint32_t kCardMemoryBytes = 1024 * 1024;
  int init(SOUNDCARD* card);
  int init_heap();
  int start();
  void service() { output_.service(); }
  void close();

  const char* name() const override { return "wave-table card"; }
  bool running() const override;
  PcmFormat format() const override;
  std::size_t room_frames() const override;
  std::size_t write(const std::int16_t* pcm, std::size_t frames) override;
  void flush() override { output_.flush(); }
  // The card's voices stop at once.
  void stop_voices() override { output_.flush(); }
  void set_playing(bool playing) override { output_.set_playing(playing); }
  int setup_channels(int count, const std::uint16_t* table) override;
  int accept_sample(std::uint32_t length) override;
  Output* output() override { return &output_; }

 private:
  mutable std::mutex mutex_;
  bool card_ready_ = false;
  bool sdl_held_ = false;
  bool heap_ready_ = false;
  std::uint32_t heap_used_ = 0;
  bool started_ = false;
  VolumeCurve curve_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> scratch_;
  Output output_;
};

// --- channel interface and downloaded samples ---------------------------------

struct DownloadedSample {
  const void* id = nullptr;
  std::vector<std::uint8_t> bytes;  // unsigned 8-bit mono
};

class ChannelInterface {
 public:
  static constexpr int kChannels = 32;
  static constexpr int kSampleSlots = 16;
  int init();
  int add(CDIDEVICE* device, int first, int last);
  ChannelDevice* device_for(int channel) const;
  int setup(int channel, int count, const std::uint16_t* table);
  int download(int channel, const void* data, const void* id, std::uint32_t length);
  void close();
  bool initialised() const;
  int channels_set_up() const;
  std::vector<DownloadedSample> samples() const;

 private:
  mutable std::mutex mutex_;
  bool initialised_ = false;
  std::array<ChannelDevice*, kChannels> routes_{};
  int set_up_ = 0;
  std::vector<DownloadedSample> samples_;
};

// --- module player ----------------------------------------------------------------

struct LoadedModule {
  void* context = nullptr;  // libxmp's player context, holding the module
  int channels = 0;
  std::uint32_t fnv = 0;  // of the file's bytes, for the remote calls
};

class Player {
 public:
  int init();
  MODULE* load(const char* file_name);
  // A module from its file's bytes.
  MODULE* load_bytes(const std::vector<std::uint8_t>& bytes);
  int play(MODULE* module, int options);
  int stop();
  void free(MODULE* module);
  void tick();
  void close();
  // Frees every module still loaded (a reset of the kit).
  void free_all();
  // A sample just downloaded: the playing module's effect mixer gets it too.
  void add_effect_sample(int slot, const DownloadedSample& sample);
  int play_effect(int slot, int note, int volume);
  bool playing() const;

 private:
  void stop_locked();

  mutable std::mutex mutex_;
  bool initialised_ = false;
  std::set<MODULE*> live_;
  MODULE* playing_ = nullptr;
  ChannelDevice* device_ = nullptr;
  bool loop_ = false;
  const std::int16_t* pending_ = nullptr;
  std::size_t pending_frames_ = 0;
  int effect_channels_ = 0;
};

// --- the kit ------------------------------------------------------------------------

struct KitState {
  ~KitState();
  RemoteCalls calls;  // first: the others may still send while they go
  Heap heap;
  ChannelInterface cdi;
  Player player;
  Mixer mixer;
  WaveCard card;
  std::uint16_t dac_timer = 0;
  TimerService timer;  // last: stopped first when the kit goes away
};

KitState& state();

// Test hooks shared with the parts (kit_testing.h).
void note_close(const char* name);
bool forced_card(SOUNDCARD* card);  // the record force_card set, if any

}  // namespace kit
