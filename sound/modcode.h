// The sound module: sound start-up, music fades and stop, sound effects.
//
// Plain functions over the module's file-scope state, which is declared here
// so the tests can read what the start-up computed.
#pragma once

#include <cstdint>

#include "sound/kit.h"

// Detects the device, starts the kit, loads KEL1.DAT, plays it looping and
// fades it in. 0 when the music plays, 1 to 4 on failure.
int InitSong();
// Fades the music out, stops and frees it, arranges the kit's shut-down.
int EndSong();

// 0 when a detector found a device and filled *scard, -1 when none did.
int getSoundHardware(SOUNDCARD* scard);
// Master volume 1 up to 64, then 64 down to 1, 100 ms a step.
void FadeUP();
void FadeDOWN();

struct SEFFECT {
  const char* name;
  std::int32_t loopStart;
  std::int32_t loopEnd;
};

struct SC_TYPE {
  const char* name;
  std::int16_t ID;
};

// Loads an effect file (at most its first 65520 bytes) and hands it to the
// device of channel 0. 0, or -1 when the file cannot be opened or no memory
// can be had.
int loadSample(SEFFECT* sef, SAMPLEINFO* sinfo);

extern SEFFECT effects[6];  // five effect files, then an end entry
extern SAMPLEINFO sample[16];
extern SC_TYPE soundcards[14];  // the kit's device families, then an end entry

extern SOUNDCARD scard;
extern SDI_INIT sdi;
extern MCPSTRUCT mcpstrc;
extern DDS dds;
extern std::uint32_t rate;
extern std::uint32_t a;
extern std::uint16_t bufsize;
extern void* temp;
extern std::uint32_t tempSeg;
extern std::int16_t vdsOK;
extern std::uint16_t volTable[32];
extern MODULE* module;
