// The sound kit: device detectors, a timer service, a software mixer with
// device drivers, a wave-table card driver, a channel interface, an allocator
// and a player of AMF modules. This is the interface the sound module
// (modcode.cpp) talks to; the records and operations keep the kit's names.
//
// Underneath, libxmp plays the modules and SDL2's audio subsystem is the
// card: every device family comes out of the system's sound output in that
// family's format (an 8-bit mono card sounds 8-bit mono). The timer service
// is a real thread that calls each added routine at 1193182/count Hz; the
// player's tick (ampInterrupt) renders module ticks into the output buffer of
// the device that serves the channels, and SDL drains that buffer.
//
// Detection follows KEL_SOUNDCARD: a device ID 1 to 10 makes the detectors
// report that family, "none" makes them report nothing, anything else (or
// unset) lets the Sound Blaster detector report the system's own output as a
// Sound Blaster 16 when SDL can open one.
//
// Integer results are 0 for success. Every close does nothing when its
// component never started or is already closed, so they can be registered
// with atexit as often as one likes. No operation writes to the terminal:
// SDL's and ALSA's own messages are silenced.
#pragma once

#include <cstdint>

// --- records ----------------------------------------------------------------

struct SOUNDCARD {
  std::uint8_t ID;  // device family, 1 to 10
  std::uint16_t version;
  char name[32];
  std::uint16_t ioPort;
  std::uint8_t dmaIRQ;
  std::uint8_t dmaChannel;
  std::uint16_t minRate;  // Hz
  std::uint16_t maxRate;  // Hz
  std::uint8_t stereo;    // 0 or 1
  std::uint8_t mixer;
  std::uint8_t sampleSize;  // bytes: 1 or 2
  std::uint8_t extraField[8];
};

struct MCPSTRUCT {
  std::uint16_t samplingRate;
  std::uint16_t options;         // bit 0: larger work area, finer volume steps
  std::uint16_t bufferSeg;       // paragraph of the mixing area (low 16 bits)
  std::uint32_t bufferPhysical;  // address of the mixing area, as DMA sees it
  std::uint16_t bufferSize;      // bytes of the output buffer behind the work area
  std::uint16_t reqSize;
};

struct DDS {
  std::uint32_t size;
  std::uint32_t offset;
  std::uint16_t segment;
  std::uint16_t ID;
  std::uint32_t address;
};

struct SAMPLEINFO {
  void* sample;
  std::uint32_t length;
  std::uint32_t loopstart;
  std::uint32_t loopend;
  std::uint8_t mode;
  std::uint16_t sampleID;
};

namespace kit {
struct LoadedModule;
class ChannelDevice;
}  // namespace kit

struct MODULE {
  std::uint8_t channelCount;
  kit::LoadedModule* loaded;  // the kit's own: the player's copy of the module
};

// A device driver's entry point for the mixer.
using SDI_INIT = int (*)(const SOUNDCARD* card);

// A device the channel interface can route channels to.
struct CDIDEVICE {
  const char* name;
  kit::ChannelDevice* device;
};

// --- detectors: 0 and *card filled, else non-zero ---------------------------

int detectGUS(SOUNDCARD* card);   // ID 10
int detectPAS(SOUNDCARD* card);   // ID 3, 4 or 5
int detectAria(SOUNDCARD* card);  // ID 8
int detectSB(SOUNDCARD* card);    // ID 1, 2 or 6 (also 7 and 9 when forced: no other detector has them)

// --- timer service ----------------------------------------------------------

int tsInit();
void tsClose();
// Calls routine from the timer service every `count` ticks of the 1193182 Hz
// timer clock (count 0 means 65536).
int tsAddRoutine(void (*routine)(), std::uint16_t count);
// The timer count in force: the smallest count of the added routines, 0 (for
// 65536, the clock's resting rate) while none.
std::uint16_t tsGetTimerRate();
// Tells the DAC driver the timer count that now drives it.
int setDACTimer(std::uint16_t count);

// --- memory -----------------------------------------------------------------

// Virtual DMA service: present, and locks that give the area's address.
int vdsInit();
int vdsLockDMA(DDS* dds);
// The kit's allocator: blocks in a 512 KiB heap of real-mode memory, each
// with a real-mode address (see kit::real_address). Null for 0 bytes or when
// the heap has no room.
void* D_malloc(std::uint32_t size);
void D_free(void* block);

// --- mixer and its device drivers -------------------------------------------

int SDI_SB(const SOUNDCARD* card);     // ID 1
int SDI_SBPro(const SOUNDCARD* card);  // ID 2
int SDI_PAS(const SOUNDCARD* card);    // ID 3, 4, 5
int SDI_SB16(const SOUNDCARD* card);   // ID 6
int SDI_DAC(const SOUNDCARD* card);    // ID 7
int SDI_ARIA(const SOUNDCARD* card);   // ID 8
int SDI_WSS(const SOUNDCARD* card);    // ID 9

// Starts the card through its driver, from the record's format and limits.
int mcpInitSoundDevice(SDI_INIT driver, SOUNDCARD* card);
// Sets up the mixer: rate kept within the card's limits (written back),
// work area (16384 bytes; options bit 0: 28672 for 8-bit, 41216 for 16-bit
// output) at bufferSeg:0, output buffer of bufferSize bytes behind it.
// 0 only after a started card, with an area the kit's allocator handed out.
int mcpInit(MCPSTRUCT* mcp);
int mcpStartVoice();
// 0 (silent) to 64 (full); does nothing while no mixer runs. A mixer starts
// at 0, so nothing sounds before the program's fade-in.
int mcpSetMasterVolume(int volume);
void mcpClose();

// --- wave-table card --------------------------------------------------------

int gusInit(SOUNDCARD* card);
int gushmInit();
int gusStartVoice();
void gusInterrupt();  // the card's service routine, for tsAddRoutine
void gusClose();

// --- channel interface ------------------------------------------------------

extern CDIDEVICE CDI_MCP;
extern CDIDEVICE CDI_GUS;

int cdiInit();
int cdiRegister(CDIDEVICE* device, int first, int last);
// count channels from `channel` (1 to 32 in all); table: null for the kit's
// own volume steps, or 32 amplitudes, one per volume step (128 = unity).
int cdiSetupChannels(int channel, int count, const std::uint16_t* table);
// Hands a sample (unsigned 8-bit mono) to the device serving `channel`.
int cdiDownloadSample(int channel, const void* sample, const void* sampleID, std::uint32_t length);
void cdiClose();

// --- module player ----------------------------------------------------------

int ampInit(int options);  // 0 only after cdiInit
// Null when the file is missing, is not a DSMI AMF module, or no memory.
MODULE* ampLoadAMF(const char* fileName, int options);
// Plays from the first pattern; options bit 0 loops after the last.
int ampPlayModule(MODULE* module, int options);
int ampStopModule();
void ampFreeModule(MODULE* module);
void ampInterrupt();  // the player's tick, for tsAddRoutine
void ampClose();

// --- the kit's own helpers ---------------------------------------------------

namespace kit {

// A real-mode address: linear = segment * 16 + offset.
struct RealAddress {
  std::uint16_t segment;
  std::uint16_t offset;
};
// The real-mode address of a byte in a block from D_malloc, or {0, 0} for
// any other pointer.
RealAddress real_address(const void* byte);

}  // namespace kit
