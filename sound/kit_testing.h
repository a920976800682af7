// Hooks for the sound tests and benchmarks: a manual clock for the timer
// service, what the output device played, and a full reset of the kit.
//
// Under the manual clock the timer service has no thread and the output
// device no SDL device: advance_ms moves time on, runs the added routines
// when they are due and plays the output buffer at the device's rate into a
// capture, so a test hears a fade exactly as it would sound, at once.
#pragma once

#include <SDL2/SDL_audio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/kit.h"

namespace kit::testing {

// Before tsInit; stays until changed.
void set_manual_clock(bool on);
void advance_ms(unsigned ms);

struct OutputInfo {
  bool open = false;
  bool started = false;
  int rate_hz = 0;
  int channels = 0;
  int bytes_per_sample = 0;  // 1: unsigned 8-bit, 2: signed 16-bit
  SDL_AudioDeviceID device = 0;
  std::uint64_t underruns = 0;
  std::uint64_t reopens = 0;
  std::uint64_t frames_played = 0;
};
// The output that plays (the mixer's, else the wave-table card's).
OutputInfo output_info();
// Manual clock: the bytes played since the last call.
std::vector<std::uint8_t> take_capture();

// Plays a downloaded sample (slot in download order) on the first effect
// channel of the playing module.
int play_effect(int slot, int note, int volume);

// Makes the detectors report this record, by its ID as KEL_SOUNDCARD would
// (null: back to KEL_SOUNDCARD).
void force_card(const SOUNDCARD* card);

// From now on, the names of the kit's close operations as they are called,
// separated by blanks.
void record_closes(bool on);
std::string closes();

std::size_t heap_free_bytes();
int channels_set_up();

// Closes every part of the kit, frees the heap and forgets downloaded
// samples, as if the program had just started. Keeps the clock setting.
void reset();

}  // namespace kit::testing
